// quaybridge on the simulated network with clients on its socket: the fixture of the switch's
// tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"

namespace daemon_test {

class SocketSwitch : public testing::Test {
 protected:
  void start(std::map<std::string, std::string> env = {}, std::vector<std::string> options = {}) {
    network_ = std::make_unique<sim_network>(dir_.file("net"));
    env["VMNET_BACKEND"] = network_->backend();
    std::vector<std::string> argv = {program("quaybridge"), "--vmnet-gateway=192.168.105.1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(socket_path());
    daemon_ = std::make_unique<daemon_process>(argv, env, dir_);
    ASSERT_TRUE(network_->wait_for_interface());
    ASSERT_TRUE(daemon_->wait_for_out("* vmnet_max_packet_size_key")) << daemon_->err();
  }

  // Connects a client and waits until the daemon serves it; its server-side descriptor is
  // in accepted_fds_.
  std::unique_ptr<switch_client> connect() {
    size_t before = lines_with(daemon_->out(), "Accepted a connection").size();
    auto client = std::make_unique<switch_client>(socket_path());
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(eventually([&] { return lines_with(daemon_->out(), "Accepted a connection").size() > before; }));
    std::string line = lines_with(daemon_->out(), "Accepted a connection")[before];
    accepted_fds_.push_back(std::stoi(line.substr(line.find("fd ") + 3)));
    return client;
  }

  // Waits until the daemon has closed as many connections as count.
  bool closed_connections(size_t count, milliseconds wait = DEFAULT_WAIT) {
    return eventually([&] { return lines_with(daemon_->out(), "Closing a connection").size() >= count; }, wait);
  }

  std::string socket_path() const { return dir_.file("sock"); }

  temp_dir dir_;
  std::unique_ptr<sim_network> network_;
  std::unique_ptr<daemon_process> daemon_;
  std::vector<int> accepted_fds_;
};

}  // namespace daemon_test
