// A small dictionary of typed values, in the manner of XPC dictionaries: keys keep the order
// in which they were first set, and setting a key again replaces its value in place.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/uuid.h"

struct xpc_object;
typedef xpc_object *xpc_object_t;

enum xpc_type { XPC_TYPE_DICTIONARY, XPC_TYPE_UINT64, XPC_TYPE_INT64, XPC_TYPE_STRING,
                XPC_TYPE_UUID, XPC_TYPE_BOOL };

xpc_object_t xpc_dictionary_create();
void xpc_release(xpc_object_t object);

void xpc_dictionary_set_uint64(xpc_object_t dictionary, const char *key, uint64_t value);
void xpc_dictionary_set_int64(xpc_object_t dictionary, const char *key, int64_t value);
void xpc_dictionary_set_string(xpc_object_t dictionary, const char *key, const char *value);
void xpc_dictionary_set_uuid(xpc_object_t dictionary, const char *key, const uuid_bytes value);
void xpc_dictionary_set_bool(xpc_object_t dictionary, const char *key, bool value);

// The value under key, or nullptr; it stays owned by the dictionary.
xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char *key);
// Typed getters: 0, nullptr or false when the key is absent or holds another type.
uint64_t xpc_dictionary_get_uint64(xpc_object_t dictionary, const char *key);
int64_t xpc_dictionary_get_int64(xpc_object_t dictionary, const char *key);
const char *xpc_dictionary_get_string(xpc_object_t dictionary, const char *key);
const unsigned char *xpc_dictionary_get_uuid(xpc_object_t dictionary, const char *key);

// Calls visit for every entry in insertion order until it returns false; returns whether
// every entry was visited.
bool xpc_dictionary_apply(xpc_object_t dictionary,
                          const std::function<bool(const char *key, xpc_object_t value)> &visit);
size_t xpc_dictionary_get_count(xpc_object_t dictionary);

xpc_type xpc_get_type(xpc_object_t object);
uint64_t xpc_uint64_get_value(xpc_object_t object);
int64_t xpc_int64_get_value(xpc_object_t object);
const char *xpc_string_get_string_ptr(xpc_object_t object);
const unsigned char *xpc_uuid_get_bytes(xpc_object_t object);
bool xpc_bool_get_value(xpc_object_t object);
