/*
 * Builds one error from a shared sentinel and a failure's text; errors::Is then matches the
 * sentinel.
 */
#include "pkg/plugin/exec/command.h"

namespace kivo::plugin::exec {

const errors::Error ErrNonZeroExitCode = errors::New("command exited with a non-zero exit code");

errors::Error ExitCodeError(const errors::Error& failure) {
  return errors::WithText(ErrNonZeroExitCode, errors::Text(failure));
}

}  // namespace kivo::plugin::exec
