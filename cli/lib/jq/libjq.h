// The C interface of libjq, loaded on first use.
//
// kivo starts for every command and every completion request, and most never filter:
// linking libjq (and the regular-expression library it brings) would have each start load
// and relocate both. So kivo takes the library's functions from the system's libjq.so.1
// when a filter first needs them. Each is typed from the library's own headers, so that a
// signature that does not match them fails to compile, and every call spelled with the
// library's own name goes through the loaded table (the defines at the end of this file).
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
extern "C" {
// jv.h defines jv_is_valid, which calls the library's own jv_get_kind. kivo never calls it, but
// a build without optimisation keeps it; a weak reference links without the library.
#pragma weak jv_get_kind
#include <jq.h>
#include <jv.h>
}
#pragma GCC diagnostic pop

#include <atomic>

#include "lib/errors/errors.h"

namespace kivo::jq::lib {

#define KIVO_JQ_FUNCTIONS(X) \
  X(jq_compile)                  \
  X(jq_compile_args)             \
  X(jq_format_error)             \
  X(jq_get_error_message)        \
  X(jq_get_exit_code)            \
  X(jq_halted)                   \
  X(jq_init)                     \
  X(jq_next)                     \
  X(jq_set_attr)                 \
  X(jq_set_colors)               \
  X(jq_set_debug_cb)             \
  X(jq_set_error_cb)             \
  X(jq_set_input_cb)             \
  X(jq_start)                    \
  X(jq_teardown)                 \
  X(jq_util_input_add_input)     \
  X(jq_util_input_errors)        \
  X(jq_util_input_free)          \
  X(jq_util_input_get_position)  \
  X(jq_util_input_init)          \
  X(jq_util_input_next_input)    \
  X(jq_util_input_next_input_cb) \
  X(jq_util_input_set_parser)    \
  X(jv_array)                    \
  X(jv_array_append)             \
  X(jv_array_get)                \
  X(jv_array_length)             \
  X(jv_array_set)                \
  X(jv_array_sized)              \
  X(jv_bool)                     \
  X(jv_copy)                     \
  X(jv_dump_string)              \
  X(jv_equal)                    \
  X(jv_free)                     \
  X(jv_get_kind)                 \
  X(jv_invalid)                  \
  X(jv_invalid_get_msg)          \
  X(jv_invalid_has_msg)          \
  X(jv_invalid_with_msg)         \
  X(jv_load_file)                \
  X(jv_null)                     \
  X(jv_number)                   \
  X(jv_number_value)             \
  X(jv_object)                   \
  X(jv_object_has)               \
  X(jv_object_iter)              \
  X(jv_object_iter_key)          \
  X(jv_object_iter_next)         \
  X(jv_object_iter_valid)        \
  X(jv_object_iter_value)        \
  X(jv_object_set)               \
  X(jv_parse)                    \
  X(jv_parse_sized)              \
  X(jv_parser_free)              \
  X(jv_parser_new)               \
  X(jv_parser_next)              \
  X(jv_parser_set_buf)           \
  X(jv_string)                   \
  X(jv_string_length_bytes)      \
  X(jv_string_sized)             \
  X(jv_string_value)

struct Functions {
#define KIVO_JQ_MEMBER(name) decltype(&::name) name = nullptr;
  KIVO_JQ_FUNCTIONS(KIVO_JQ_MEMBER)
#undef KIVO_JQ_MEMBER
};

// Loads the library once per process (thread-safe): the functions, or "cannot load the
// jq library: <reason>". Entry points call it first, so that a missing library is an
// error of the run.
errors::Result<const Functions*> Load();

// Set once the library is loaded. Every call goes through Get, so it stays one load.
extern std::atomic<const Functions*> loaded;
const Functions& LoadOrExit();

// The loaded functions. Loads them if no entry point did; a process that cannot load
// them then ends with the reason on standard error.
inline const Functions& Get() {
  const Functions* functions = loaded.load(std::memory_order_acquire);
  return functions != nullptr ? *functions : LoadOrExit();
}

}  // namespace kivo::jq::lib

// The loader itself (libjq.cpp) names the functions as the library's symbols.
#ifndef KIVO_JQ_LOADER
#define KIVO_JQ(name) (::kivo::jq::lib::Get().name)
#define jq_compile KIVO_JQ(jq_compile)
#define jq_compile_args KIVO_JQ(jq_compile_args)
#define jq_format_error KIVO_JQ(jq_format_error)
#define jq_get_error_message KIVO_JQ(jq_get_error_message)
#define jq_get_exit_code KIVO_JQ(jq_get_exit_code)
#define jq_halted KIVO_JQ(jq_halted)
#define jq_init KIVO_JQ(jq_init)
#define jq_next KIVO_JQ(jq_next)
#define jq_set_attr KIVO_JQ(jq_set_attr)
#define jq_set_colors KIVO_JQ(jq_set_colors)
#define jq_set_debug_cb KIVO_JQ(jq_set_debug_cb)
#define jq_set_error_cb KIVO_JQ(jq_set_error_cb)
#define jq_set_input_cb KIVO_JQ(jq_set_input_cb)
#define jq_start KIVO_JQ(jq_start)
#define jq_teardown KIVO_JQ(jq_teardown)
#define jq_util_input_add_input KIVO_JQ(jq_util_input_add_input)
#define jq_util_input_errors KIVO_JQ(jq_util_input_errors)
#define jq_util_input_free KIVO_JQ(jq_util_input_free)
#define jq_util_input_get_position KIVO_JQ(jq_util_input_get_position)
#define jq_util_input_init KIVO_JQ(jq_util_input_init)
#define jq_util_input_next_input KIVO_JQ(jq_util_input_next_input)
#define jq_util_input_next_input_cb KIVO_JQ(jq_util_input_next_input_cb)
#define jq_util_input_set_parser KIVO_JQ(jq_util_input_set_parser)
#define jv_array KIVO_JQ(jv_array)
#define jv_array_append KIVO_JQ(jv_array_append)
#define jv_array_get KIVO_JQ(jv_array_get)
#define jv_array_length KIVO_JQ(jv_array_length)
#define jv_array_set KIVO_JQ(jv_array_set)
#define jv_array_sized KIVO_JQ(jv_array_sized)
#define jv_bool KIVO_JQ(jv_bool)
#define jv_copy KIVO_JQ(jv_copy)
#define jv_dump_string KIVO_JQ(jv_dump_string)
#define jv_equal KIVO_JQ(jv_equal)
#define jv_free KIVO_JQ(jv_free)
#define jv_get_kind KIVO_JQ(jv_get_kind)
#define jv_invalid KIVO_JQ(jv_invalid)
#define jv_invalid_get_msg KIVO_JQ(jv_invalid_get_msg)
#define jv_invalid_has_msg KIVO_JQ(jv_invalid_has_msg)
#define jv_invalid_with_msg KIVO_JQ(jv_invalid_with_msg)
#define jv_load_file KIVO_JQ(jv_load_file)
#define jv_null KIVO_JQ(jv_null)
#define jv_number KIVO_JQ(jv_number)
#define jv_number_value KIVO_JQ(jv_number_value)
#define jv_object KIVO_JQ(jv_object)
#define jv_object_has KIVO_JQ(jv_object_has)
#define jv_object_iter KIVO_JQ(jv_object_iter)
#define jv_object_iter_key KIVO_JQ(jv_object_iter_key)
#define jv_object_iter_next KIVO_JQ(jv_object_iter_next)
#define jv_object_iter_valid KIVO_JQ(jv_object_iter_valid)
#define jv_object_iter_value KIVO_JQ(jv_object_iter_value)
#define jv_object_set KIVO_JQ(jv_object_set)
#define jv_parse KIVO_JQ(jv_parse)
#define jv_parse_sized KIVO_JQ(jv_parse_sized)
#define jv_parser_free KIVO_JQ(jv_parser_free)
#define jv_parser_new KIVO_JQ(jv_parser_new)
#define jv_parser_next KIVO_JQ(jv_parser_next)
#define jv_parser_set_buf KIVO_JQ(jv_parser_set_buf)
#define jv_string KIVO_JQ(jv_string)
#define jv_string_length_bytes KIVO_JQ(jv_string_length_bytes)
#define jv_string_sized KIVO_JQ(jv_string_sized)
#define jv_string_value KIVO_JQ(jv_string_value)
#endif
