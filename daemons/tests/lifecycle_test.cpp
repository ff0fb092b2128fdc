// Start-up, pid file, signals, failing starts and batched reading, through the real programs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "vde_harness.h"

using namespace daemon_test;

namespace {

// The endpoint argument for either program: a socket path for quaybridge, a running switch
// for ferrywire.
struct endpoint_for {
  endpoint_for(const std::string &name, const temp_dir &dir) {
    if (name == "ferrywire") {
      vde = std::make_unique<vde_switch_process>(dir);
      argument = vde->path();
    } else {
      argument = dir.file("sock");
    }
  }
  bool ready() const { return vde == nullptr || vde->started(); }
  // Held here so that the switch lives as long as the endpoint. The tests declare the endpoint
  // before the daemon, and locals are destroyed in reverse order, so the daemon ends before its
  // switch.
  std::unique_ptr<vde_switch_process> vde;
  std::string argument;
};

class EachDaemon : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "ferrywire") SKIP_WITHOUT_VDE();
  }
};

INSTANTIATE_TEST_SUITE_P(Lifecycle, EachDaemon, testing::Values("quaybridge", "ferrywire"));

struct signal_case {
  std::string program;
  int signal;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside signal_case; a
// failing case then shows its program and signal number instead of raw bytes.
void PrintTo(const signal_case &c, std::ostream *os) { *os << c.program << " " << c.signal; }

class TerminationSignal : public testing::TestWithParam<signal_case> {
 protected:
  void SetUp() override {
    if (GetParam().program == "ferrywire") SKIP_WITHOUT_VDE();
  }
};

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, TerminationSignal,
    testing::Values(signal_case{"quaybridge", SIGTERM}, signal_case{"ferrywire", SIGTERM},
                    signal_case{"quaybridge", SIGINT}, signal_case{"ferrywire", SIGINT},
                    signal_case{"quaybridge", SIGHUP}),
    [](const testing::TestParamInfo<signal_case> &info) {
      return info.param.program + "_" + std::to_string(info.param.signal);
    });

TEST_P(TerminationSignal, StopsTheInterfaceRemovesThePidFileAndExitsOne) {
  temp_dir dir;
  endpoint_for endpoint(GetParam().program, dir);
  ASSERT_TRUE(endpoint.ready());
  sim_network network(dir.file("net"));
  std::string pidfile = dir.file("pid");
  daemon_process daemon({program(GetParam().program), "--vmnet-gateway=192.168.105.1", "-p", pidfile,
                         endpoint.argument},
                        {{"VMNET_BACKEND", network.backend()}, {"DEBUG", ""}}, dir);
  // Both waits come before the signal. Without the second, the pid file might not have been
  // written yet, and finding it absent at the end would prove nothing.
  ASSERT_TRUE(network.wait_for_interface());
  ASSERT_TRUE(eventually([&] { return read_file(pidfile) == std::to_string(daemon.pid()); }))
      << daemon.err();

  daemon.send_signal(GetParam().signal);
  EXPECT_EQ(daemon.wait_exit(), 1);
  // The newlines on both sides make this match a whole line, so a longer number that starts with
  // the same digits does not pass.
  EXPECT_NE(daemon.out().find("\nReceived signal " + std::to_string(GetParam().signal) + "\n"),
            std::string::npos)
      << daemon.out();
  EXPECT_NE(daemon.err().find("DEBUG| shutting down with rc=1\n"), std::string::npos);
  EXPECT_NE(daemon.err().find("DEBUG| stop(): vmnet_return_t VMNET_SUCCESS\n"), std::string::npos)
      << daemon.err();
  EXPECT_FALSE(file_exists(pidfile));
}

TEST_P(EachDaemon, SecondInstanceFailsOnTheLockedPidFileAndLeavesItAlone) {
  temp_dir dir;
  endpoint_for endpoint(GetParam(), dir);
  ASSERT_TRUE(endpoint.ready());
  sim_network network(dir.file("net"));
  std::string pidfile = dir.file("pid");
  daemon_process first({program(GetParam()), "--vmnet-gateway=192.168.105.1", "-p", pidfile,
                        endpoint.argument},
                       {{"VMNET_BACKEND", network.backend()}}, dir);
  ASSERT_TRUE(network.wait_for_interface());
  // The first daemon must have its pid in the file before the second starts, or the second could
  // win the lock.
  ASSERT_TRUE(eventually([&] { return read_file(pidfile) == std::to_string(first.pid()); }));

  // The second quaybridge gets a socket path of its own, so a clash over the socket cannot be what
  // stops it, and the missing file shows that it gave up before creating one.
  std::string second_endpoint = GetParam() == "quaybridge" ? dir.file("sock2") : endpoint.argument;
  run_result second = run_program({program(GetParam()), "--vmnet-gateway=192.168.105.1",
                                   "--pidfile", pidfile, second_endpoint},
                                  {{"VMNET_BACKEND", network.backend()}});
  EXPECT_EQ(second.status, 1);
  // This is the system's text for EAGAIN, which a lock request that does not wait gives when
  // another process holds the lock.
  EXPECT_NE(second.err.find("pidfile_open: Resource temporarily unavailable\n"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("Initializing"), std::string::npos) << "vmnet was not started";
  if (GetParam() == "quaybridge") {
    EXPECT_FALSE(file_exists(second_endpoint)) << "nor the endpoint";
  }
  // The same pid in the file shows that the loser neither emptied nor replaced it; the stop that
  // follows shows that the first daemon still removes it.
  EXPECT_EQ(read_file(pidfile), std::to_string(first.pid()));
  EXPECT_TRUE(first.running());

  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 1);
  EXPECT_FALSE(file_exists(pidfile));
}

// A pid file path that is a link, to a file or to nothing yet: the daemon refuses it and
// writes nowhere.
TEST_P(EachDaemon, PidFileThatIsALinkIsRefusedAndItsTargetLeftAlone) {
  // A write through the link would show as changed content in the first case and as a newly
  // created target in the second.
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    temp_dir dir;
    endpoint_for endpoint(GetParam(), dir);
    ASSERT_TRUE(endpoint.ready());
    const std::string target = dir.file("precious");
    if (target_exists) std::ofstream(target) << "keep me";
    const std::string pidfile = dir.file("pid");
    ASSERT_EQ(symlink(target.c_str(), pidfile.c_str()), 0);
    // Nothing listens on this backend path, so a daemon that accepted the link would also exit
    // with 1. The message and the missing "Initializing" line tell a refusal from a failed start.
    run_result result = run_program({program(GetParam()), "--vmnet-gateway=192.168.105.1", "-p", pidfile,
                                     endpoint.argument},
                                    {{"VMNET_BACKEND", "unixgram:" + dir.file("net")}});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("pidfile_open: \"" + pidfile + "\" is not a regular file\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Initializing"), std::string::npos);
    EXPECT_EQ(file_exists(target), target_exists);
    if (target_exists) {
      EXPECT_EQ(read_file(target), "keep me");
    }
    struct stat info = {};
    EXPECT_EQ(lstat(pidfile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
  }
}

TEST_P(EachDaemon, FailedStartReportsRemovesThePidFileAndExitsOne) {
  temp_dir dir;
  endpoint_for endpoint(GetParam(), dir);
  ASSERT_TRUE(endpoint.ready());
  std::string pidfile = dir.file("pid");
  // No socket exists at the backend path, so the start gets past the pid file and fails at the
  // interface with ENOENT.
  run_result result = run_program({program(GetParam()), "--vmnet-gateway=192.168.105.1", "-p",
                                   pidfile, endpoint.argument},
                                  {{"VMNET_BACKEND", "unixgram:" + dir.file("nobody-listens")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Initializing vmnet.framework (mode 1001)\n"), std::string::npos);
  // Both lines are matched as one string, so they must be adjacent and in this order. DEBUG is not
  // passed here: a failed status is reported without it.
  EXPECT_NE(result.err.find("start(): vmnet_return_t VMNET_FAILURE\nstart: No such file or directory\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(file_exists(pidfile));
}

TEST_P(EachDaemon, SuccessfulStartPrintsNoStatusLineWithoutDebug) {
  for (bool with_debug : {false, true}) {
    temp_dir dir;
    endpoint_for endpoint(GetParam(), dir);
    ASSERT_TRUE(endpoint.ready());
    sim_network network(dir.file("net"));
    std::map<std::string, std::string> env = {{"VMNET_BACKEND", network.backend()}};
    if (with_debug) env["DEBUG"] = "";  // an empty value counts
    daemon_process daemon({program(GetParam()), "--vmnet-gateway=192.168.105.1", endpoint.argument},
                          env, dir);
    ASSERT_TRUE(network.wait_for_interface());
    ASSERT_TRUE(daemon.wait_for_out("* vmnet_max_packet_size_key: 1514\n"));
    if (with_debug) {
      EXPECT_TRUE(daemon.wait_for_err("DEBUG| start(): vmnet_return_t VMNET_SUCCESS\n"));
    }
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 1);
    // Absence is checked after the exit, when no more output can come; while the daemon runs, a
    // missing line might just be late.
    if (!with_debug) {
      EXPECT_EQ(daemon.err().find("start()"), std::string::npos) << daemon.err();
      EXPECT_EQ(daemon.err().find("DEBUG|"), std::string::npos) << daemon.err();
    }
  }
}

TEST(Lifecycle, WithoutRootWarnsAndStillTriesToStart) {
  temp_dir dir;
  // The daemon runs as user 65534 here and needs write access to the directory to create its
  // socket.
  chmod(dir.path().c_str(), 0777);
  run_result result = run_program(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program("quaybridge"),
       "--socket-group=nogroup", "--vmnet-gateway=192.168.105.1", dir.file("sock")},
      {{"VMNET_BACKEND", "unixgram:" + dir.file("nobody-listens")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("WARNING: Running without root. This is very unlikely to work. See README.md .\n"), 0u)
      << result.err;
  EXPECT_NE(result.out.find("Initializing vmnet.framework (mode 1001)\n"), std::string::npos);
}

// With one client watching, the simulated network presents bursts of a known size; the debug
// lines show how each burst was split into reads.
TEST(Lifecycle, PacketBurstsAreReadInBatchesOfAtMost32) {
  temp_dir dir;
  sim_network network(dir.file("net"));
  daemon_process daemon({program("quaybridge"), "--vmnet-gateway=192.168.105.1", dir.file("sock")},
                        {{"VMNET_BACKEND", network.backend()}, {"DEBUG", "1"}}, dir);
  ASSERT_TRUE(network.wait_for_interface());
  ASSERT_TRUE(daemon.wait_for_out("* vmnet_max_packet_size_key"));
  switch_client client(dir.file("sock"));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(daemon.wait_for_out("Accepted a connection"));

  // These sit around the limit of 32: no packets, one under, exactly one batch, and 70, which is
  // two full batches and 6 over.
  const std::vector<int> bursts = {0, 31, 32, 70};
  // Runs on across bursts so that no two frames are alike: the bursts start at 0, 0, 31 and 63,
  // and the last frame gets 132, which still fits in a byte.
  int marker = 0;
  for (int burst : bursts) {
    // Holding until the burst is queued lets the daemon find it whole; otherwise it could start
    // reading after a few frames and estimate a smaller count.
    ASSERT_TRUE(network.hold());
    for (int i = 0; i < burst; i++) ASSERT_TRUE(network.send(make_frame(60, static_cast<unsigned char>(marker + i))));
    ASSERT_TRUE(network.release());
    for (int i = 0; i < burst; i++) {
      std::optional<bytes> frame = client.receive_frame();
      ASSERT_TRUE(frame.has_value()) << "burst " << burst << " frame " << i;
      EXPECT_EQ(*frame, make_frame(60, static_cast<unsigned char>(marker + i)));
    }
    std::string estimate = "DEBUG| estim_count=" + std::to_string(burst) + ", dividing by MAX_PACKET_COUNT_AT_ONCE=32; q=" +
                           std::to_string(burst / 32) + ", r=" + std::to_string(burst % 32) + "\n";
    // For 70 the line has q=2, r=6. Waiting for it keeps the next burst from merging with this
    // one; for a burst of 0 it is the one sign that the daemon has looked.
    ASSERT_TRUE(daemon.wait_for_err(estimate)) << daemon.err();
    marker += burst;
  }

  // Each estimate line is followed by its batches, before the next estimate.
  std::vector<std::string> lines = lines_with(daemon.err(), "DEBUG| ");
  std::vector<std::vector<std::string>> batches;
  for (const std::string &line : lines) {
    if (line.find("estim_count=") != std::string::npos) batches.emplace_back();
    if (line.find("Receiving from VMNET (buffer for ") != std::string::npos) {
      ASSERT_FALSE(batches.empty());
      // Cuts out the number between "for " and " packets"; the 4 is the length of "for ", so
      // "(buffer for 32 packets" gives "32".
      batches.back().push_back(line.substr(line.find("for ") + 4, line.find(" packets") - line.find("for ") - 4));
    }
  }
  // The empty group shows that a burst of 0 causes no read, and {"32"} that an exact multiple
  // leaves no read of size 0 behind.
  std::vector<std::vector<std::string>> expected = {{}, {"31"}, {"32"}, {"32", "32", "6"}};
  EXPECT_EQ(batches, expected);
  EXPECT_EQ(lines_with(daemon.err(), "DEBUG| Received from VMNET: 6 packets (buffer was prepared for 6 packets)").size(), 1u);
}

}  // namespace
