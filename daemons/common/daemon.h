// The skeleton shared by both daemons: debug switch, privilege warnings, termination signals,
// pid file, the vmnet interface's start, batched packet reading, and the one shutdown sequence.
// Each program plugs its endpoint in through a daemon_endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/cli_options.h"
#include "platform/vmnet.h"

constexpr int MAX_PACKET_COUNT_AT_ONCE = 32;

// Set at start when the environment variable DEBUG exists, whatever its value.
extern bool debug;

// Prints on standard error, only when debug is on; the format begins with "DEBUG| ".
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// perror that leaves errno as it was, for reports followed by further ones.
void report_errno(const char *context);

void print_vmnet_status(const char *context, vmnet_return_t status);
void print_vmnet_start_param(xpc_object_t params);

// Delivers one packet read from vmnet; answers whether to go on with the rest of the batch.
typedef bool (*deliver_packet_fn)(void *context, int index, size_t size, unsigned char *buffer);

// Reads up to count packets of at most max_bytes each and delivers them in order.
void _on_vmnet_packets_available(interface_ref interface, int64_t count, int64_t max_bytes,
                                 deliver_packet_fn deliver, void *context);

// Splits one packets-available event into batches of at most MAX_PACKET_COUNT_AT_ONCE.
void handle_vmnet_event(interface_ref interface, xpc_object_t event, int64_t max_bytes,
                        deliver_packet_fn deliver, void *context);

struct daemon_endpoint {
  // The program's own options.
  const program_options *command_line;
  // Reverse-DNS prefix of the dispatch queue labels.
  const char *label_prefix;
  dispatch_queue_kind events_queue_kind;
  // Whether a write to a vanished peer may raise SIGPIPE (else it is ignored).
  bool default_sigpipe;
  // Before the command line is parsed; may be null.
  void (*prepare)(const char *label_prefix);
  // Opens the endpoint; false leads to the shutdown sequence.
  bool (*open)(cli_options *options);
  // Once vmnet has started; false leads to the shutdown sequence; may be null.
  bool (*after_start)();
  // The program's loop on the main thread; returning leads to the shutdown sequence.
  void (*run)(interface_ref interface);
  // First step of the shutdown sequence; may be null.
  void (*shutdown_begin)();
  // Closes the endpoint when it was opened.
  void (*close)();
  // Last release of the shutdown sequence, before the options; may be null.
  void (*shutdown_end)();
  deliver_packet_fn deliver;
  void *deliver_context;
};

// Runs the daemon; never returns. The exit status is 1 except for --help and --version.
[[noreturn]] void daemon_main(int argc, char *argv[], const daemon_endpoint &endpoint);

// Held by the main line around work that touches what the shutdown sequence releases. Once the
// shutdown sequence has begun on another thread, taking it blocks until the process ends, so
// the main line is abandoned where it stands.
std::unique_lock<std::mutex> lifecycle_lock();
