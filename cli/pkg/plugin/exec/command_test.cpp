/*
 * Checks the exact text of ExitCodeError, and that errors::Is still finds the sentinel after a
 * further Wrap.
 */
#include "pkg/plugin/exec/command.h"

#include <gtest/gtest.h>

namespace kivo::plugin::exec {
namespace {

TEST(ExitCodeError, CarriesTheFailureAndStaysRecognisable) {
  errors::Error e = ExitCodeError(errors::New("exit status 3"));
  EXPECT_EQ(e.Message(), "command exited with a non-zero exit code: exit status 3");
  EXPECT_TRUE(errors::Is(errors::Wrap("outer", e), ErrNonZeroExitCode));
}

}  // namespace
}  // namespace kivo::plugin::exec
