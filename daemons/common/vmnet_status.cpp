/*
 * Holds the debug switch and the diagnostic printers used around the vmnet calls. Debug lines and
 * status reports go to standard error, while the start parameters go to standard output as part of
 * the normal progress text.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/daemon.h"

bool debug = false;

void debug_printf(const char *format, ...) {
  if (!debug) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void report_errno(const char *context) {
  // perror may itself change errno, so the value is put back for the caller's next report.
  int saved = errno;
  perror(context);
  errno = saved;
}

void print_vmnet_status(const char *context, vmnet_return_t status) {
  // Stays null for a code the switch does not know, which is then printed as a number: 1234 gives
  // "vmnet_return_t 1234".
  const char *name = nullptr;
  switch (status) {
    case VMNET_SUCCESS:
      // Success is silent unless debug is on; failures are printed either way.
      debug_printf("DEBUG| %s(): vmnet_return_t VMNET_SUCCESS\n", context);
      return;
    case VMNET_FAILURE: name = "VMNET_FAILURE"; break;
    case VMNET_MEM_FAILURE: name = "VMNET_MEM_FAILURE"; break;
    case VMNET_INVALID_ARGUMENT: name = "VMNET_INVALID_ARGUMENT"; break;
    case VMNET_SETUP_INCOMPLETE: name = "VMNET_SETUP_INCOMPLETE"; break;
    case VMNET_INVALID_ACCESS: name = "VMNET_INVALID_ACCESS"; break;
    case VMNET_PACKET_TOO_BIG: name = "VMNET_PACKET_TOO_BIG"; break;
    case VMNET_BUFFER_EXHAUSTED: name = "VMNET_BUFFER_EXHAUSTED"; break;
    case VMNET_TOO_MANY_PACKETS: name = "VMNET_TOO_MANY_PACKETS"; break;
  }
  if (name != nullptr) {
    fprintf(stderr, "%s(): vmnet_return_t %s\n", context, name);
  } else {
    fprintf(stderr, "%s(): vmnet_return_t %d\n", context, static_cast<int>(status));
  }
}

void print_vmnet_start_param(xpc_object_t params) {
  xpc_dictionary_apply(params, [](const char *key, xpc_object_t value) {
    switch (xpc_get_type(value)) {
      case XPC_TYPE_UINT64:
        printf("* %s: %lld\n", key, static_cast<long long>(xpc_uint64_get_value(value)));
        break;
      case XPC_TYPE_INT64:
        printf("* %s: %lld\n", key, static_cast<long long>(xpc_int64_get_value(value)));
        break;
      case XPC_TYPE_STRING:
        printf("* %s: %s\n", key, xpc_string_get_string_ptr(value));
        break;
      case XPC_TYPE_UUID: {
        // One byte more than the text, for the terminating null.
        char text[UUID_TEXT_LENGTH + 1];
        uuid_format_text(xpc_uuid_get_bytes(value), text);
        printf("* %s: %s\n", key, text);
        break;
      }
      default:
        printf("* %s: (unknown type)\n", key);
        break;
    }
    // True tells xpc_dictionary_apply to go on, so an entry of unknown type does not hide those
    // after it.
    return true;
  });
}
