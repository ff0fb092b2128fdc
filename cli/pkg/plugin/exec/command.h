// The error of a local extension command that failed: it could not start, it ended with a
// non-zero status, or waiting for it failed.
#pragma once

#include "lib/errors/errors.h"

namespace kivo::plugin::exec {

extern const errors::Error ErrNonZeroExitCode;  // "command exited with a non-zero exit code"

// "command exited with a non-zero exit code: <failure>", recognisable as ErrNonZeroExitCode.
errors::Error ExitCodeError(const errors::Error& failure);

}  // namespace kivo::plugin::exec
