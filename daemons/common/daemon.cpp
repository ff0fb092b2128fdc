#include "common/daemon.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Guards what start-up acquires and the shutdown sequence releases. The shutdown sequence takes
// it and never gives it back, so at most one thread runs it and the main line stops at its next
// step.
std::mutex lifecycle;

const daemon_endpoint *program = nullptr;
cli_options *options = nullptr;
int pidfile_fd = -1;
bool endpoint_opened = false;
// The interface from its start until the process ends; cleared only when the start failed.
interface_ref interface = nullptr;
uint64_t max_packet_size = 0;

std::string queue_label(const char *suffix) { return std::string(program->label_prefix) + suffix; }

void stop(interface_ref started) {
  dispatch_queue_t queue = dispatch_queue_create(queue_label(".stop").c_str(), DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  vmnet_return_t status = VMNET_FAILURE;
  vmnet_return_t requested =
      vmnet_stop_interface(started, queue, [&status, done](vmnet_return_t stop_status) {
        status = stop_status;
        dispatch_semaphore_signal(done);
      });
  if (requested == VMNET_SUCCESS) {
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
  } else {
    status = requested;
  }
  print_vmnet_status("stop", status);
  dispatch_release(queue);
  dispatch_release(done);
}

[[noreturn]] void shutdown_sequence(std::unique_lock<std::mutex> held) {
  (void)held.release();  // kept locked until the process ends
  const int rc = 1;
  debug_printf("DEBUG| shutting down with rc=%d\n", rc);
  if (program->shutdown_begin != nullptr) program->shutdown_begin();
  if (interface != nullptr) stop(interface);
  if (endpoint_opened) program->close();
  if (pidfile_fd >= 0) {
    unlink(options->pidfile);
    close(pidfile_fd);
  }
  if (program->shutdown_end != nullptr) program->shutdown_end();
  cli_options_destroy(options);
  exit(rc);
}

// Waits for the termination signals, which every other thread keeps blocked, and hands the
// first one to the shutdown sequence.
void wait_for_termination(sigset_t signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  printf("\nReceived signal %d\n", received);
  shutdown_sequence(std::unique_lock(lifecycle));
}

void arm_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (!program->default_sigpipe) signal(SIGPIPE, SIG_IGN);
  std::thread(wait_for_termination, signals).detach();
}

// Opens and locks the pid file without truncating it first, so that a second instance leaves
// the first one's file alone. A link is not followed and only a regular file is taken: a
// daemon running as root must not write its pid over whatever a link points at. Reports a
// failure itself.
int open_pidfile(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0644);
  struct stat info = {};
  if (fd < 0 && errno != ELOOP) {
    perror("pidfile_open");
    return -1;
  }
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    fprintf(stderr, "pidfile_open: \"%s\" is not a regular file\n", path);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    perror("pidfile_open");
    close(fd);
    return -1;
  }
  return fd;
}

bool write_pidfile(int fd) {
  char pid[20];
  int length = snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  return write(fd, pid, static_cast<size_t>(length)) == length;
}

xpc_object_t start_keys(const cli_options *res) {
  xpc_object_t dict = xpc_dictionary_create();
  xpc_dictionary_set_uint64(dict, vmnet_operation_mode_key, res->vmnet_mode);
  if (res->vmnet_interface != nullptr) {
    printf("Using network interface \"%s\"\n", res->vmnet_interface);
    xpc_dictionary_set_string(dict, vmnet_shared_interface_name_key, res->vmnet_interface);
  }
  if (res->vmnet_gateway != nullptr) {
    xpc_dictionary_set_string(dict, vmnet_start_address_key, res->vmnet_gateway);
    xpc_dictionary_set_string(dict, vmnet_end_address_key, res->vmnet_dhcp_end);
    xpc_dictionary_set_string(dict, vmnet_subnet_mask_key, res->vmnet_mask);
  }
  xpc_dictionary_set_uuid(dict, vmnet_interface_id_key, res->vmnet_interface_id);
  if (res->vmnet_nat66_prefix != nullptr) {
    xpc_dictionary_set_string(dict, vmnet_nat66_prefix_key, res->vmnet_nat66_prefix);
  }
  return dict;
}

// Starts the interface and registers for its packet events. The lifecycle lock is held on
// entry and on return, and given up only while the start completes.
void start(const cli_options *res, std::unique_lock<std::mutex> &held) {
  printf("Initializing vmnet.framework (mode %d)\n", static_cast<int>(res->vmnet_mode));
  xpc_object_t dict = start_keys(res);
  dispatch_queue_t queue = dispatch_queue_create(queue_label(".start").c_str(), DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  vmnet_return_t status = VMNET_FAILURE;
  int start_errno = 0;
  uint64_t started_max_packet_size = 0;
  interface_ref started = vmnet_start_interface(
      dict, queue, [&status, &start_errno, &started_max_packet_size, done](vmnet_return_t result, xpc_object_t params) {
        start_errno = errno;
        status = result;
        if (result == VMNET_SUCCESS && params != nullptr) {
          print_vmnet_start_param(params);
          started_max_packet_size = xpc_dictionary_get_uint64(params, vmnet_max_packet_size_key);
        }
        dispatch_semaphore_signal(done);
      });
  interface = started;  // from here on the shutdown sequence stops it
  held.unlock();
  dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
  held.lock();
  print_vmnet_status("start", status);
  dispatch_release(queue);
  dispatch_release(done);
  xpc_release(dict);
  errno = start_errno;
  if (status != VMNET_SUCCESS) {
    interface = nullptr;
    return;
  }
  max_packet_size = started_max_packet_size;
  dispatch_queue_t events = dispatch_queue_create(queue_label(".events").c_str(), program->events_queue_kind);
  vmnet_return_t registered = vmnet_interface_set_event_callback(
      started, VMNET_INTERFACE_PACKETS_AVAILABLE, events,
      [started](interface_event_t, xpc_object_t event) {
        handle_vmnet_event(started, event, static_cast<int64_t>(max_packet_size), program->deliver,
                           program->deliver_context);
      });
  if (registered != VMNET_SUCCESS) {
    // The interface runs but would never deliver: treat it as a failed start.
    print_vmnet_status("vmnet_interface_set_event_callback", registered);
    errno = EIO;
    stop(started);
    interface = nullptr;
  }
}

void print_privilege_warnings() {
  if (geteuid() != 0) {
    fprintf(stderr, "WARNING: Running without root. This is very unlikely to work. See README.md .\n");
  }
  if (geteuid() != getuid()) {
    fprintf(stderr, "WARNING: Seems running with SETUID. This is insecure and highly discouraged. See README.md .\n");
  }
}

}  // namespace

std::unique_lock<std::mutex> lifecycle_lock() { return std::unique_lock(lifecycle); }

void daemon_main(int argc, char *argv[], const daemon_endpoint &endpoint) {
  program = &endpoint;
  debug = getenv("DEBUG") != nullptr;
  setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines reach a log file as they happen
  std::unique_lock held(lifecycle);
  if (program->prepare != nullptr) program->prepare(program->label_prefix);
  options = cli_options_parse(argc, argv, *program->command_line);
  print_privilege_warnings();
  arm_signals();

  if (options->pidfile != nullptr) {
    pidfile_fd = open_pidfile(options->pidfile);
    if (pidfile_fd < 0) shutdown_sequence(std::move(held));
  }
  if (!program->open(options)) shutdown_sequence(std::move(held));
  endpoint_opened = true;

  start(options, held);
  if (interface == nullptr) {
    perror("start");
    shutdown_sequence(std::move(held));
  }
  if (program->after_start != nullptr && !program->after_start()) shutdown_sequence(std::move(held));
  if (pidfile_fd >= 0 && !write_pidfile(pidfile_fd)) {
    perror("pidfile_write");
    shutdown_sequence(std::move(held));
  }

  held.unlock();
  program->run(interface);
  held.lock();
  shutdown_sequence(std::move(held));
}
