// SIGTERM to each daemon while frames flow through it in both directions as fast as they go:
// it shuts down cleanly, removes its pid file, exits with status 1 and reports no fault.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "load_harness.h"
#include "vde_harness.h"

using namespace daemon_test;

namespace {

constexpr uint32_t DEFAULT_SEED = 1514;
constexpr int ROUNDS = 5;
constexpr int SENDERS = 6;
// Packets the daemon must have passed on before the signal, so that it comes under load.
constexpr uint64_t WARM_UP_PACKETS = 500;

// Threads that each repeat a step, until the step fails or the load is destroyed.
class load {
 public:
  ~load() {
    running_ = false;
    for (std::thread &thread : threads_) thread.join();
  }
  template <typename Step>
  void add(Step step) {
    threads_.emplace_back([this, step] {
      while (running_ && step()) {
      }
    });
  }

 private:
  std::atomic<bool> running_{true};
  std::vector<std::thread> threads_;
};

// Senders on the daemon's far side: switch clients of quaybridge, or plugs on ferrywire's
// switch. Each also reads what the daemon sends it.
class far_side {
 public:
  virtual ~far_side() = default;
  virtual std::string endpoint() const = 0;
  virtual bool ready() const = 0;
  virtual void start(load &traffic) = 0;
  // Ends blocked sends once the daemon has gone.
  virtual void release() {}
};

class switch_clients : public far_side {
 public:
  explicit switch_clients(const temp_dir &dir) : path_(dir.file("sock")) {}
  std::string endpoint() const override { return path_; }
  bool ready() const override { return true; }
  void start(load &traffic) override {
    for (int i = 0; i < SENDERS; i++) {
      auto client = std::make_shared<switch_client>(path_);
      bound_socket_waits(client->fd(), milliseconds(2000));
      clients_.push_back(client);
      const auto marker = static_cast<unsigned char>(0x10 + i);
      traffic.add([client, marker] { return client->send_frame(make_frame(1514, marker)); });
      // Reading apart from sending, so that no two clients wait on each other.
      traffic.add([client] {
        discard_incoming(client->fd(), milliseconds(50));
        return true;
      });
    }
  }
  void release() override {
    for (auto &client : clients_) client->shutdown_now();
  }

 private:
  std::string path_;
  std::vector<std::shared_ptr<switch_client>> clients_;
};

class switch_plugs : public far_side {
 public:
  explicit switch_plugs(const temp_dir &dir) : switch_(dir) {}
  std::string endpoint() const override { return switch_.path(); }
  bool ready() const override { return switch_.started(); }
  void start(load &traffic) override {
    for (int i = 0; i < SENDERS; i++) {
      auto plug = std::make_shared<vde_plug>(switch_.path());
      if (!plug->opened()) continue;
      const auto marker = static_cast<unsigned char>(0x10 + i);
      traffic.add([plug, marker] {
        while (plug->receive(milliseconds(0))) {
        }
        return plug->send(make_frame(1514, marker));
      });
    }
  }

 private:
  vde_switch_process switch_;
};

std::unique_ptr<far_side> far_side_for(const std::string &name, const temp_dir &dir) {
  if (name == "ferrywire") return std::make_unique<switch_plugs>(dir);
  return std::make_unique<switch_clients>(dir);
}

class SigtermUnderLoad : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "ferrywire") SKIP_WITHOUT_VDE();
  }
};

INSTANTIATE_TEST_SUITE_P(Faults, SigtermUnderLoad, testing::Values("quaybridge", "ferrywire"),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

TEST_P(SigtermUnderLoad, ShutsDownCleanlyRemovesThePidFileAndExitsOne) {
  const uint32_t seed = fault_seed(DEFAULT_SEED);
  std::mt19937 random(seed);
  uint64_t passed_total = 0;
  for (int round = 0; round < ROUNDS; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    temp_dir dir;
    std::unique_ptr<far_side> far = far_side_for(GetParam(), dir);
    ASSERT_TRUE(far->ready());
    sim_network network(dir.file("net"));
    const std::string pidfile = dir.file("pid");
    daemon_process daemon({program(GetParam()), "--vmnet-gateway=192.168.105.1", "-p", pidfile, far->endpoint()},
                          {{"VMNET_BACKEND", network.backend()}}, dir);
    ASSERT_TRUE(network.wait_for_interface()) << daemon.err();
    ASSERT_TRUE(eventually([&] { return read_file(pidfile) == std::to_string(daemon.pid()); })) << daemon.err();

    network_drain drain(network);
    {
      load traffic;
      far->start(traffic);
      // The network sends on whether or not the interface takes each packet.
      traffic.add([&network] {
        network.send(make_frame(1000, 0x99));
        return true;
      });
      ASSERT_TRUE(eventually([&] { return drain.packets() >= WARM_UP_PACKETS; })) << daemon.err();
      // The signal comes at a moment of the seed's choosing, a little later.
      std::this_thread::sleep_for(milliseconds(random() % 300));
      passed_total += drain.packets();
      daemon.send_signal(SIGTERM);
      EXPECT_EQ(daemon.wait_exit(), 1) << daemon.err();
      far->release();
    }
    EXPECT_NE(daemon.out().find("\nReceived signal 15\n"), std::string::npos) << daemon.out();
    EXPECT_FALSE(file_exists(pidfile));
    EXPECT_EQ(sanitizer_report(daemon.err()), "") << daemon.err();
  }
  printf("sigterm figures: %s, %d signals under load survived cleanly, %llu packets passed on before them\n",
         GetParam().c_str(), ROUNDS, static_cast<unsigned long long>(passed_total));
  RecordProperty("signals", ROUNDS);
  RecordProperty("packets_before_signals", std::to_string(passed_total));
}

}  // namespace
