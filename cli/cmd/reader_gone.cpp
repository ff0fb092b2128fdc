#include "cmd/reader_gone.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "lib/io/io.h"
#include "pkg/api/telemetry.h"
#include "pkg/telemetry/reporter.h"

namespace kivo::cmd {

namespace {

// Nobody is left to tell, so nothing is said: the status (128 + SIGPIPE to a shell) is the
// one a pipeline's writer has always had when its reader stops early.
void EndForGoneReader() {
  // Another thread that finds the reader gone waits here until the process has ended.
  static std::mutex ending;
  ending.lock();
  telemetry::Reporter& reporter = telemetry::Get();
  reporter.End(false);
  api::SendTelemetry(reporter.payload());
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // not reached: the signal's default action ends the process
}

}  // namespace

void EndQuietlyWhenReaderGoes() {
  std::signal(SIGPIPE, SIG_IGN);
  io::Stdout().OnReaderGone(EndForGoneReader);
}

}  // namespace kivo::cmd
