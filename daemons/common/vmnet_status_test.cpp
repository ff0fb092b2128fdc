/*
 * Pins the exact text of the status and start parameter printers by capturing the standard
 * streams. The expected strings include the line ends, so a change of wording or stream in the
 * printers fails here.
 */
#include <gtest/gtest.h>

#include "common/daemon.h"

namespace {

// A status and the complete line it must produce for the context "ctx".
struct status_case {
  vmnet_return_t status;
  const char *line;
};

TEST(PrintVmnetStatus, NamesEveryCodeAndPrintsOthersAsNumbers) {
  const status_case cases[] = {
      {VMNET_FAILURE, "ctx(): vmnet_return_t VMNET_FAILURE\n"},
      {VMNET_MEM_FAILURE, "ctx(): vmnet_return_t VMNET_MEM_FAILURE\n"},
      {VMNET_INVALID_ARGUMENT, "ctx(): vmnet_return_t VMNET_INVALID_ARGUMENT\n"},
      {VMNET_SETUP_INCOMPLETE, "ctx(): vmnet_return_t VMNET_SETUP_INCOMPLETE\n"},
      {VMNET_INVALID_ACCESS, "ctx(): vmnet_return_t VMNET_INVALID_ACCESS\n"},
      {VMNET_PACKET_TOO_BIG, "ctx(): vmnet_return_t VMNET_PACKET_TOO_BIG\n"},
      {VMNET_BUFFER_EXHAUSTED, "ctx(): vmnet_return_t VMNET_BUFFER_EXHAUSTED\n"},
      {VMNET_TOO_MANY_PACKETS, "ctx(): vmnet_return_t VMNET_TOO_MANY_PACKETS\n"},
      {static_cast<vmnet_return_t>(1234), "ctx(): vmnet_return_t 1234\n"},
  };
  // Failure lines must be the same with debug off and on; only the success line may depend on the
  // switch.
  for (bool with_debug : {false, true}) {
    debug = with_debug;
    for (const status_case &c : cases) {
      // Capturing anew for each case keeps one status's output out of the next comparison.
      testing::internal::CaptureStderr();
      print_vmnet_status("ctx", c.status);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    testing::internal::CaptureStderr();
    print_vmnet_status("ctx", VMNET_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              with_debug ? "DEBUG| ctx(): vmnet_return_t VMNET_SUCCESS\n" : "");
  }
  // The switch is a global shared with other tests in the process, so it is set back to its
  // initial value.
  debug = false;
}

// The keys are deliberately not in alphabetical order, so sorted output would fail.
TEST(PrintVmnetStartParam, OneLinePerEntryInOrder) {
  xpc_object_t params = xpc_dictionary_create();
  const uuid_bytes id = {0x6e, 0x1a, 0x9c, 0x2b, 0x3d, 0x4f, 0x4a, 0x5b,
                         0x8c, 0x6d, 0x7e, 0x8f, 0x9a, 0x0b, 0x1c, 0x2d};
  xpc_dictionary_set_uint64(params, "size", 1514);
  xpc_dictionary_set_string(params, "address", "192.168.105.1");
  xpc_dictionary_set_int64(params, "offset", -3);
  // The printer has no case for booleans, so this entry exercises its fallback, and the id after
  // it shows that the walk continues.
  xpc_dictionary_set_bool(params, "flag", true);
  xpc_dictionary_set_uuid(params, "id", id);
  testing::internal::CaptureStdout();
  print_vmnet_start_param(params);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "* size: 1514\n"
            "* address: 192.168.105.1\n"
            "* offset: -3\n"
            "* flag: (unknown type)\n"
            "* id: 6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c2d\n");
  xpc_release(params);
}

}  // namespace
