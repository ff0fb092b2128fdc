/*
 * Keeps each dictionary as a vector of key and value pairs that is searched from the front, which
 * preserves insertion order at the price of linear lookups. The setters go through slot, which
 * finds or appends the entry and gives it a type, and then fill the one field that matches. The
 * typed getters go through typed_value, which hides values of another type. There is no locking,
 * so callers sharing a dictionary between threads must serialize access themselves.
 */
#include "platform/xpc.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct xpc_object {
  xpc_type type = XPC_TYPE_DICTIONARY;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  bool bool_value = false;
  std::string text;
  uuid_bytes uuid = {};
  // Values sit behind unique_ptr, so growing the vector moves only the pointers and a value handed
  // out earlier keeps its address. Deleting the dictionary frees them all.
  std::vector<std::pair<std::string, std::unique_ptr<xpc_object>>> entries;
};

namespace {

xpc_object &slot(xpc_object_t dictionary, const char *key, xpc_type type) {
  for (auto &[name, value] : dictionary->entries) {
    if (name == key) {
      *value = xpc_object{};
      // The object was just reset as a whole, so nothing of the former type lingers, while its
      // address and place in the order stay the same.
      value->type = type;
      return *value;
    }
  }
  auto value = std::make_unique<xpc_object>();
  value->type = type;
  dictionary->entries.emplace_back(key, std::move(value));
  return *dictionary->entries.back().second;
}

xpc_object_t typed_value(xpc_object_t dictionary, const char *key, xpc_type type) {
  xpc_object_t value = xpc_dictionary_get_value(dictionary, key);
  return value != nullptr && value->type == type ? value : nullptr;
}

}  // namespace

xpc_object_t xpc_dictionary_create() { return new xpc_object; }

// Only for objects the caller created; a value obtained from a dictionary is freed with that
// dictionary.
void xpc_release(xpc_object_t object) { delete object; }

void xpc_dictionary_set_uint64(xpc_object_t dictionary, const char *key, uint64_t value) {
  slot(dictionary, key, XPC_TYPE_UINT64).unsigned_value = value;
}

void xpc_dictionary_set_int64(xpc_object_t dictionary, const char *key, int64_t value) {
  slot(dictionary, key, XPC_TYPE_INT64).signed_value = value;
}

void xpc_dictionary_set_string(xpc_object_t dictionary, const char *key, const char *value) {
  slot(dictionary, key, XPC_TYPE_STRING).text = value;
}

void xpc_dictionary_set_uuid(xpc_object_t dictionary, const char *key, const uuid_bytes value) {
  memcpy(slot(dictionary, key, XPC_TYPE_UUID).uuid, value, sizeof(uuid_bytes));
}

void xpc_dictionary_set_bool(xpc_object_t dictionary, const char *key, bool value) {
  slot(dictionary, key, XPC_TYPE_BOOL).bool_value = value;
}

xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char *key) {
  for (auto &[name, value] : dictionary->entries) {
    if (name == key) return value.get();
  }
  return nullptr;
}

uint64_t xpc_dictionary_get_uint64(xpc_object_t dictionary, const char *key) {
  xpc_object_t value = typed_value(dictionary, key, XPC_TYPE_UINT64);
  return value != nullptr ? value->unsigned_value : 0;
}

int64_t xpc_dictionary_get_int64(xpc_object_t dictionary, const char *key) {
  xpc_object_t value = typed_value(dictionary, key, XPC_TYPE_INT64);
  return value != nullptr ? value->signed_value : 0;
}

const char *xpc_dictionary_get_string(xpc_object_t dictionary, const char *key) {
  xpc_object_t value = typed_value(dictionary, key, XPC_TYPE_STRING);
  return value != nullptr ? value->text.c_str() : nullptr;
}

const unsigned char *xpc_dictionary_get_uuid(xpc_object_t dictionary, const char *key) {
  xpc_object_t value = typed_value(dictionary, key, XPC_TYPE_UUID);
  return value != nullptr ? value->uuid : nullptr;
}

// The visitor must not add keys, since growing entries would invalidate this loop. A refusal at
// the last entry also returns false.
bool xpc_dictionary_apply(xpc_object_t dictionary,
                          const std::function<bool(const char *key, xpc_object_t value)> &visit) {
  for (auto &[name, value] : dictionary->entries) {
    if (!visit(name.c_str(), value.get())) return false;
  }
  return true;
}

size_t xpc_dictionary_get_count(xpc_object_t dictionary) { return dictionary->entries.size(); }

xpc_type xpc_get_type(xpc_object_t object) { return object->type; }
// These accessors do not check the type: a value of another type yields its unused field's
// default, such as 0 or an empty string.
uint64_t xpc_uint64_get_value(xpc_object_t object) { return object->unsigned_value; }
int64_t xpc_int64_get_value(xpc_object_t object) { return object->signed_value; }
const char *xpc_string_get_string_ptr(xpc_object_t object) { return object->text.c_str(); }
const unsigned char *xpc_uuid_get_bytes(xpc_object_t object) { return object->uuid; }
bool xpc_bool_get_value(xpc_object_t object) { return object->bool_value; }
