// A run whose reader went away: `kivo completion bash | head -1` once head has what it wants.
#pragma once

namespace kivo::cmd {

// From here on, a write to standard output that finds its reader gone ends the process
// quietly, as SIGPIPE ends any writer in a pipeline, but first uploads the run's usage
// record (a failure). SIGPIPE itself is ignored for that, so that the write can report it.
// Called once at start, before any thread or child process is started.
void EndQuietlyWhenReaderGoes();

}  // namespace kivo::cmd
