// quaybridge short of descriptors or of room for threads: the connected clients go on, the
// daemon says so and serves new clients again once there is room.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"

using namespace daemon_test;

namespace {

// The virtual memory size of a process, in bytes, from /proc/PID/status; 0 when unreadable.
uint64_t virtual_size(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

class ResourceLimits : public testing::Test {
 protected:
  void start(const std::vector<std::string> &prefix) {
    std::vector<std::string> argv = prefix;
    for (const std::string &word : {program("quaybridge"), std::string("--vmnet-gateway=192.168.105.1"), socket_path()}) {
      argv.push_back(word);
    }
    network_ = std::make_unique<sim_network>(dir_.file("net"));
    daemon_ = std::make_unique<daemon_process>(argv, std::map<std::string, std::string>{{"VMNET_BACKEND", network_->backend()}}, dir_);
    ASSERT_TRUE(network_->wait_for_interface()) << daemon_->err();
    ASSERT_TRUE(daemon_->wait_for_out("* vmnet_max_packet_size_key")) << daemon_->err();
  }
  size_t accepted() const { return lines_with(daemon_->out(), "Accepted a connection").size(); }
  size_t closed() const { return lines_with(daemon_->out(), "Closing a connection").size(); }
  std::string socket_path() const { return dir_.file("sock"); }

  // A packet from the network reaches every client in clients.
  void expect_packet_reaches(const std::vector<std::unique_ptr<switch_client>> &clients, unsigned char marker) {
    ASSERT_TRUE(network_->send(make_frame(60, marker)));
    for (const auto &client : clients) EXPECT_EQ(client->receive_frame(), make_frame(60, marker)) << daemon_->err();
  }

  temp_dir dir_;
  std::unique_ptr<sim_network> network_;
  std::unique_ptr<daemon_process> daemon_;
};

TEST_F(ResourceLimits, RunningOutOfDescriptorsIsWaitedOut) {
#ifdef DAEMON_TESTS_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to check memory";
#endif
  constexpr size_t CLIENTS = 50;  // more than 40 descriptors hold
  start({"/usr/bin/prlimit", "--nofile=40:40"});
  std::vector<std::unique_ptr<switch_client>> clients;
  for (size_t i = 0; i < CLIENTS; i++) {
    clients.push_back(std::make_unique<switch_client>(socket_path()));
    ASSERT_TRUE(clients.back()->connected()) << "client " << i << " waits in the backlog";
    // The first two are served before the others come, so that they are the ones checked.
    if (i == 1) {
      ASSERT_TRUE(eventually([&] { return accepted() == 2; }));
    }
  }
  ASSERT_TRUE(daemon_->wait_for_err("accept: Too many open files\n")) << daemon_->err();
  // The daemon tries again every 50 ms; several tries later it has still said it once.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(lines_with(daemon_->err(), "accept: Too many open files").size(), 1u) << "said once, not per try";
  // Its "Accepted" lines may lag behind its accepts, so the count is a lower bound here.
  ASSERT_LT(accepted(), CLIENTS);
  EXPECT_TRUE(daemon_->running());

  // The clients served first still hear the network and each other.
  std::vector<std::unique_ptr<switch_client>> first;
  for (size_t i = 0; i < 2; i++) first.push_back(std::move(clients[i]));
  expect_packet_reaches(first, 0x41);
  ASSERT_TRUE(first[0]->send_frame(make_frame(80, 0x42)));
  EXPECT_EQ(first[1]->receive_frame(), make_frame(80, 0x42));

  // Once the others leave, all but the last, the ones that waited are served.
  for (size_t i = 2; i + 1 < CLIENTS; i++) clients[i]->close_now();
  EXPECT_TRUE(eventually([&] { return accepted() == CLIENTS; }, milliseconds(10000)))
      << accepted() << " of " << CLIENTS << " accepted\n" << daemon_->err();
  std::vector<std::unique_ptr<switch_client>> last;
  last.push_back(std::move(clients.back()));
  expect_packet_reaches(last, 0x43);
  EXPECT_TRUE(daemon_->running());
}

// Under an address-space limit that leaves no room for another thread's stack, a new client
// is turned away with a system error line; the daemon and its clients go on, and once the
// limit is lifted new clients are served again.
TEST_F(ResourceLimits, ReaderThatCannotStartClosesItsConnectionOnly) {
  if (virtual_size(getpid()) > (uint64_t{1} << 40)) GTEST_SKIP() << "a sanitizer runtime reserves the address space";
  start({});
  std::vector<std::unique_ptr<switch_client>> steady;
  steady.push_back(std::make_unique<switch_client>(socket_path()));
  ASSERT_TRUE(eventually([&] { return accepted() == 1; }));

  const pid_t pid = daemon_->pid();
  rlimit unlimited = {};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &unlimited), 0);
  rlimit tight = {virtual_size(pid) + (1 << 20), unlimited.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &tight, nullptr), 0);
  std::vector<std::unique_ptr<switch_client>> turned_away;
  auto refused = [&] { return lines_with(daemon_->err(), "pthread_create: ").size(); };
  for (size_t i = 0; i < 20 && refused() == 0; i++) {
    turned_away.push_back(std::make_unique<switch_client>(socket_path()));
    // Served, or turned away, before the next one comes.
    ASSERT_TRUE(eventually([&] { return accepted() + refused() > i + 1 || !daemon_->running(); }));
  }
  ASSERT_TRUE(daemon_->wait_for_err("pthread_create: Resource temporarily unavailable\n")) << daemon_->err();
  ASSERT_TRUE(daemon_->running()) << daemon_->err();
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &unlimited, nullptr), 0);

  expect_packet_reaches(steady, 0x51);
  steady.push_back(std::make_unique<switch_client>(socket_path()));
  const size_t before = accepted();
  ASSERT_TRUE(eventually([&] { return accepted() > before; })) << daemon_->out();
  expect_packet_reaches(steady, 0x52);
  EXPECT_TRUE(daemon_->running());
}

}  // namespace
