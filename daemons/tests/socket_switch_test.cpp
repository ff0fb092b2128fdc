// The socket switch with real clients on its real socket and the simulated network behind it.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "switch_fixture.h"

using namespace daemon_test;

namespace {

// Runs the quaybridge daemon against a simulated network and compares what clients and network
// receive with what was put in, using both frame contents and the daemon's logged text. Tests on
// the fixture call start() first, then connect(); accepted_fds_ then gives the daemon's descriptor
// for each client in connection order, which ties log lines to clients. Tests of refused starts
// run the program to its end and compare exit status and error text. QUIET is how long a receive
// waits before a missing frame counts as not sent, so each such check costs that time when it
// passes.
constexpr milliseconds QUIET{200};

TEST_F(SocketSwitch, ClientFrameReachesNetworkAndOtherClientButNotItsSender) {
  start();
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->send_frame(make_frame(60, 0xa1)));
  EXPECT_EQ(network_->receive(), make_frame(60, 0xa1));
  EXPECT_EQ(b->receive_frame(), make_frame(60, 0xa1));
  // Checked last: B and the network already have the frame, so the switch has handled it by the
  // time A's silence is measured.
  EXPECT_EQ(a->receive_frame(QUIET), std::nullopt);

  // The same in the other direction, with the largest frame the default setting takes: at 1515
  // bytes the sender is closed, as a later test shows.
  ASSERT_TRUE(b->send_frame(make_frame(1514, 0xb2)));
  EXPECT_EQ(network_->receive(), make_frame(1514, 0xb2));
  EXPECT_EQ(a->receive_frame(), make_frame(1514, 0xb2));
  EXPECT_EQ(b->receive_frame(QUIET), std::nullopt);
}

TEST_F(SocketSwitch, NetworkPacketReachesEveryClientInAcceptanceOrder) {
  // Receiving the packet at both clients does not tell which was served first. The debug log does,
  // so it is switched on here.
  start({{"DEBUG", "1"}});
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(network_->send(make_frame(98, 0x5e)));
  EXPECT_EQ(a->receive_frame(), make_frame(98, 0x5e));
  EXPECT_EQ(b->receive_frame(), make_frame(98, 0x5e));

  // The position of a line in the log is the order of sending. "4 + 98" is the length header plus
  // the frame, and the 5E that ends the source address below is the marker given to make_frame.
  std::vector<std::string> sends = lines_with(daemon_->err(), "DEBUG| [Handler i=0] Sending to the socket");
  ASSERT_EQ(sends.size(), 2u) << daemon_->err();
  EXPECT_NE(sends[0].find("socket " + std::to_string(accepted_fds_[0]) + ": 4 + 98 bytes"), std::string::npos);
  EXPECT_NE(sends[1].find("socket " + std::to_string(accepted_fds_[1]) + ": 4 + 98 bytes"), std::string::npos);
  EXPECT_NE(daemon_->err().find("DEBUG| [Handler i=0] Dest FF:FF:FF:FF:FF:FF, Src 02:00:00:00:00:5E,\n"),
            std::string::npos);
}

TEST_F(SocketSwitch, PacketsWithoutClientsAreDroppedSilently) {
  start();
  ASSERT_TRUE(network_->send(make_frame(60, 0x01)));
  ASSERT_TRUE(network_->send(make_frame(60, 0x02)));
  // Gives the daemon time to take both packets while nobody is connected. Without the pause A
  // could connect early enough to get packet 0x01, and the comparison with 0x03 would fail.
  std::this_thread::sleep_for(QUIET);
  auto a = connect();
  ASSERT_TRUE(network_->send(make_frame(60, 0x03)));
  EXPECT_EQ(a->receive_frame(), make_frame(60, 0x03));
  EXPECT_EQ(daemon_->err().find("writev"), std::string::npos) << daemon_->err();
}

TEST_F(SocketSwitch, FrameOfExactly65536BytesIsPassedOn) {
  // The default packet size would refuse this frame. Raising it leaves the header's own limit as
  // the one under test: 65536 passes here, 65537 is refused further down.
  start({{"VMNET_MAX_PACKET_SIZE", "65536"}});
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->send_frame(make_frame(65536, 0x6b)));
  EXPECT_EQ(network_->receive(), make_frame(65536, 0x6b));
  EXPECT_EQ(b->receive_frame(), make_frame(65536, 0x6b));
}

TEST_F(SocketSwitch, FrameAboveTheMaximumPacketSizeClosesItsSender) {
  start();
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->send_frame(make_frame(1515, 0x77)));
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(closed_connections(1));
  EXPECT_NE(daemon_->err().find("on_accept(): vmnet_return_t VMNET_PACKET_TOO_BIG\nvmnet_write: Message too long\n"),
            std::string::npos)
      << daemon_->err();
  // The newline directly after the bracket matters: a closing line that reports dropped frames
  // goes on with a colon and their number, so this also checks that none were counted.
  EXPECT_NE(daemon_->out().find("Closing a connection (fd " + std::to_string(accepted_fds_[0]) + ")\n"),
            std::string::npos);
  EXPECT_EQ(b->receive_frame(QUIET), std::nullopt) << "a refused frame is not forwarded";
  EXPECT_EQ(network_->receive(QUIET), std::nullopt);

  ASSERT_TRUE(network_->send(make_frame(60, 0x78)));
  EXPECT_EQ(b->receive_frame(), make_frame(60, 0x78)) << "the others go on";
}

TEST_F(SocketSwitch, HeaderAbove65536BytesClosesItsSenderWithAReport) {
  // The packet size limit is set above 65537, so the refusal can only come from the check of the
  // header.
  start({{"VMNET_MAX_PACKET_SIZE", "70000"}});
  auto a = connect();
  auto b = connect();
  // The length is sent with its most significant byte first: 1 * 65536 + 1. No body follows, so
  // the daemon has to close on the header alone, without waiting for the rest.
  ASSERT_TRUE(a->send_raw({0x00, 0x01, 0x00, 0x01}));  // 65537
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(daemon_->wait_for_err("read[header]: a frame of 65537 bytes is longer than 65536 bytes\n"));
  EXPECT_TRUE(closed_connections(1));
  ASSERT_TRUE(b->send_frame(make_frame(60, 0x10)));
  EXPECT_EQ(network_->receive(), make_frame(60, 0x10));
}

TEST_F(SocketSwitch, EndOfStreamBetweenFramesEndsTheConnectionWithoutAnEmptyFrame) {
  start();
  auto a = connect();
  a->close_now();
  EXPECT_TRUE(closed_connections(1));
  EXPECT_EQ(network_->receive(QUIET), std::nullopt);
  EXPECT_EQ(daemon_->err().find("on_accept()"), std::string::npos) << daemon_->err();
  // The bare word covers both forms of report, "read[header]: ..." and "read: ...".
  EXPECT_EQ(daemon_->err().find("read"), std::string::npos) << "a clean end is no error";
}

TEST_F(SocketSwitch, FrameCutOffByTheClientIsReportedAndNotPassedOn) {
  start();
  auto a = connect();
  // The header announces 0x40 = 64 bytes, but resizing to 4 + 20 leaves only 20 of them, so the
  // stream ends 44 bytes short, inside a frame.
  bytes partial = {0x00, 0x00, 0x00, 0x40};
  partial.resize(4 + 20, 0x11);
  ASSERT_TRUE(a->send_raw(partial));
  a->close_now();
  EXPECT_TRUE(daemon_->wait_for_err("read: unexpected end of stream\n"));
  EXPECT_EQ(network_->receive(QUIET), std::nullopt);
}

TEST_F(SocketSwitch, FrameArrivingInPiecesIsPassedOnWhole) {
  start();
  auto a = connect();
  auto b = connect();
  bytes frame = make_frame(1000, 0x3c);
  // 0x03e8 is 1000, the size of the frame. The 1004 bytes go out in pieces of 333, 333, 333 and 5,
  // so the first piece carries the header and 329 bytes of the body.
  bytes wire = {0x00, 0x00, 0x03, 0xe8};
  wire.insert(wire.end(), frame.begin(), frame.end());
  for (size_t at = 0; at < wire.size(); at += 333) {
    ASSERT_TRUE(a->send_raw(bytes(wire.begin() + at, wire.begin() + std::min(wire.size(), at + 333))));
    // The pause makes it likely that the daemon reads each piece separately instead of finding
    // them joined in its socket buffer.
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(network_->receive(), frame);
  EXPECT_EQ(b->receive_frame(), frame);
}

struct leaving_case {
  const char *name;
  size_t leaving;  // which of the three clients leaves
};

// GoogleTest finds this by its name and uses it to print the parameter; otherwise it would show
// the bytes of the struct.
void PrintTo(const leaving_case &c, std::ostream *os) { *os << c.name; }

class ThreeClients : public SocketSwitch, public testing::WithParamInterface<leaving_case> {};

TEST_P(ThreeClients, TheOthersKeepReceivingAfterOneLeaves) {
  start();
  std::vector<std::unique_ptr<switch_client>> clients;
  for (int i = 0; i < 3; i++) clients.push_back(connect());
  clients[GetParam().leaving]->close_now();
  ASSERT_TRUE(closed_connections(1));
  // Keeps the order of connection: {1, 2} when the first client leaves, {0, 2} when the middle one
  // does. Both then send once, so each remaining client is tested as sender and as receiver.
  std::vector<size_t> stayed;
  for (size_t i = 0; i < 3; i++) {
    if (i != GetParam().leaving) stayed.push_back(i);
  }

  ASSERT_TRUE(network_->send(make_frame(60, 0x42)));
  for (size_t i : stayed) EXPECT_EQ(clients[i]->receive_frame(), make_frame(60, 0x42)) << "client " << i;

  ASSERT_TRUE(clients[stayed[0]]->send_frame(make_frame(70, 0x43)));
  EXPECT_EQ(clients[stayed[1]]->receive_frame(), make_frame(70, 0x43));
  ASSERT_TRUE(clients[stayed[1]]->send_frame(make_frame(80, 0x44)));
  EXPECT_EQ(clients[stayed[0]]->receive_frame(), make_frame(80, 0x44));
  EXPECT_EQ(network_->receive(), make_frame(70, 0x43));
  EXPECT_EQ(network_->receive(), make_frame(80, 0x44));
}

// The last argument makes the case's name part of the test's name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(SocketSwitch, ThreeClients,
                         testing::Values(leaving_case{"First", 0}, leaving_case{"Middle", 1}),
                         [](const testing::TestParamInfo<leaving_case> &info) { return info.param.name; });

// A client process that floods frames until it is killed.
pid_t start_flooding_client(const std::string &socket_path) {
  // The parent returns at once with the child's process id, which the caller must kill and wait
  // for. Everything below runs in the child.
  pid_t pid = fork();
  if (pid != 0) return pid;
  switch_client client(socket_path);
  for (int i = 0; i < 100000 && client.connected(); i++) {
    if (!client.send_frame(make_frame(1000, 0xee))) break;
  }
  // Ends the child here, so that it neither returns into its copy of the running test nor runs the
  // exit handlers inherited from the parent.
  _exit(0);
}

TEST_F(SocketSwitch, KilledClientLeavesTheDaemonAndTheOtherClientsRunning) {
  start();
  auto a = connect();
  auto b = connect();
  // A and B keep reading, so the flood never stalls on them; B notes A's greeting.
  std::atomic<bool> reading{true};
  std::atomic<bool> b_heard_a{false};
  std::thread drain_a([&] { while (reading) a->receive_frame(milliseconds(50)); });
  std::thread drain_b([&] {
    while (reading) {
      std::optional<bytes> frame = b->receive_frame(milliseconds(50));
      // The comparison is on the whole frame, because B also hears the flood and the network's
      // packets.
      if (frame && *frame == make_frame(64, 0x0a)) b_heard_a = true;
    }
  });
  // Taken before the fork, so that the wait below ends on the flooder's own line. If it were
  // killed before being accepted, there would be no connection to close.
  size_t accepted = accepted_fds_.size();
  pid_t flooder = start_flooding_client(socket_path());
  EXPECT_TRUE(eventually([&] { return lines_with(daemon_->out(), "Accepted a connection").size() > accepted; }));

  // Network packets flow to every client, the flooder included, while it dies.
  std::atomic<bool> flowing{true};
  std::thread network_traffic([&] {
    for (int i = 0; i < 2000 && flowing; i++) {
      network_->send(make_frame(200, 0x99));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The flood goes out to the network as well, so that end is read too.
  std::thread drain_network([&] { while (flowing) network_->receive(milliseconds(50)); });
  std::this_thread::sleep_for(milliseconds(100));
  kill(flooder, SIGKILL);
  waitpid(flooder, nullptr, 0);
  // EXPECT and not ASSERT from here on: an early return would destroy threads that are still
  // joinable, which terminates the whole test program.
  EXPECT_TRUE(closed_connections(1));
  EXPECT_TRUE(daemon_->running()) << daemon_->err();

  EXPECT_TRUE(a->send_frame(make_frame(64, 0x0a)));
  EXPECT_TRUE(eventually([&] { return b_heard_a.load(); })) << "A and B still hear each other";
  flowing = false;
  reading = false;
  network_traffic.join();
  drain_network.join();
  drain_a.join();
  drain_b.join();
  EXPECT_TRUE(daemon_->running());
}

// Two senders with frames larger than a socket buffer, and network packets at the same time:
// every frame a third client gets is whole and from one sender.
TEST_F(SocketSwitch, FramesToAClientNeverInterleave) {
  start({{"VMNET_MAX_PACKET_SIZE", "65536"}});
  auto a = connect();
  auto c = connect();
  auto b = connect();
  constexpr int FRAMES = 60;
  // B's queue holds a few MiB: the senders keep within a window of what B has read, so that
  // every frame reaches it, however slowly it reads.
  constexpr int WINDOW = 16;
  std::atomic<int> from_a_count{0}, from_c_count{0}, from_network_count{0};
  // Holds a sender back while it is WINDOW frames ahead: with nothing read yet, frames 0 to 15 go
  // out and frame 16 waits until B has read one from that sender. After the deadline it sends
  // anyway, so a stuck B cannot hang the thread.
  auto wait_for_b = [](int sent, const std::atomic<int> &got) {
    auto deadline = std::chrono::steady_clock::now() + DEFAULT_WAIT;
    while (sent >= got + WINDOW && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  };
  std::thread from_a([&] {
    for (int i = 0; i < FRAMES; i++) {
      wait_for_b(i, from_a_count);
      a->send_frame(make_frame(60000, 0xaa));
    }
  });
  std::thread from_c([&] {
    for (int i = 0; i < FRAMES; i++) {
      wait_for_b(i, from_c_count);
      c->send_frame(make_frame(50000, 0xcc));
    }
  });
  std::thread from_network([&] {
    for (int i = 0; i < FRAMES; i++) {
      wait_for_b(i, from_network_count);
      network_->send(make_frame(1500, 0x11));
    }
  });
  // The senders hear each other and the network too; they must keep reading.
  std::atomic<bool> reading{true};
  std::thread drain_network([&] { while (reading) network_->receive(milliseconds(50)); });
  std::thread drain_a([&] { while (reading) a->receive_frame(milliseconds(50)); });
  std::thread drain_c([&] { while (reading) c->receive_frame(milliseconds(50)); });

  // B is due 3 * 60 = 180 frames. Each must equal one of the three patterns in size and content,
  // so a frame with bytes of another sender matches none. The counters raised here also let the
  // senders go on.
  for (int i = 0; i < 3 * FRAMES; i++) {
    std::optional<bytes> frame = b->receive_frame();
    if (!frame) {
      // Records the failure and leaves the loop instead of the test, because the threads still
      // have to be joined below.
      ADD_FAILURE() << "frame " << i << " did not come";
      break;
    }
    if (*frame == make_frame(60000, 0xaa)) {
      from_a_count++;
    } else if (*frame == make_frame(50000, 0xcc)) {
      from_c_count++;
    } else if (*frame == make_frame(1500, 0x11)) {
      from_network_count++;
    } else {
      ADD_FAILURE() << "a mixed frame of " << frame->size() << " bytes";
      break;
    }
  }
  reading = false;
  // Senders that a failure left blocked return once their connections are shut.
  for (switch_client *client : {a.get(), c.get(), b.get()}) client->shutdown_now();
  from_a.join();
  from_c.join();
  from_network.join();
  drain_network.join();
  drain_a.join();
  drain_c.join();
  EXPECT_EQ(from_a_count.load(), FRAMES);
  EXPECT_EQ(from_c_count.load(), FRAMES);
  EXPECT_EQ(from_network_count.load(), FRAMES);
}

// A socket left behind by an instance that is gone: nobody answers on it any more.
void leave_stale_socket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // ASSERT needs a function that returns void, and it leaves only this helper; the calling test
  // would go on.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // Closing does not remove the file that bind() made, so the path stays as a socket with no
  // listener.
  close(fd);
}

TEST_F(SocketSwitch, StaleSocketIsReplacedWithGroupAndMode0770) {
  leave_stale_socket(socket_path());
  start({}, {"--socket-group=nogroup"});
  struct stat info = {};
  ASSERT_EQ(stat(socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask keeps the set-id and sticky bits besides the permissions, so those must be clear too.
  EXPECT_EQ(info.st_mode & 07777, 0770u);
  EXPECT_EQ(info.st_gid, getgrnam("nogroup")->gr_gid);
}

TEST_F(SocketSwitch, SecondInstanceLeavesTheRunningOnesSocketAlone) {
  start();
  auto a = connect();
  // The second instance gets a network of its own, so the socket path is the only thing the two
  // compete for.
  run_result second = run_program({program("quaybridge"), "--vmnet-gateway=192.168.105.1", socket_path()},
                                  {{"VMNET_BACKEND", "unixgram:" + dir_.file("net2")}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "the socket path \"" + socket_path() + "\" is in use by a running instance\n"
                        "socket_bindlisten: Address already in use\n");
  EXPECT_EQ(second.out.find("Initializing"), std::string::npos);
  // A's connection would survive even if the socket file had been replaced. Only a new connection
  // through the path shows that it still leads to the first instance.
  auto b = connect();
  ASSERT_TRUE(b->connected()) << "the first instance is still reached at its path";
  ASSERT_TRUE(network_->send(make_frame(60, 0x31)));
  EXPECT_EQ(a->receive_frame(), make_frame(60, 0x31));
  EXPECT_EQ(b->receive_frame(), make_frame(60, 0x31));
}

TEST(SocketSwitchPath, FileThatIsNotASocketIsLeftAloneAndTheStartFails) {
  temp_dir dir;
  const std::string path = dir.file("sock");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the daemon starts.
  std::ofstream(path) << "not a socket";
  run_result result = run_program({program("quaybridge"), "--vmnet-gateway=192.168.105.1", path},
                                  {{"VMNET_BACKEND", "unixgram:" + dir.file("net")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "the socket path \"" + path + "\" is taken by a file that is not a socket\n"
                        "socket_bindlisten: File exists\n");
  EXPECT_EQ(read_file(path), "not a socket");
}

// A burst of clients that connect without waiting: the backlog takes them all.
TEST_F(SocketSwitch, BurstOfNonBlockingConnectsIsNotRefused) {
  constexpr int BURST = 1000;
  rlimit limit = {};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 2 * BURST + 100) GTEST_SKIP() << "needs " << 2 * BURST + 100 << " descriptors";
  limit.rlim_cur = 2 * BURST + 100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);  // the daemon inherits it
  start();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  std::vector<int> clients;
  int refused = 0;
  for (int i = 0; i < BURST; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // On a Unix socket a non-blocking connect fails with EAGAIN when the backlog is full, instead
    // of waiting. The leading :: picks the system call over the fixture's connect().
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      EXPECT_EQ(errno, EAGAIN);
      refused++;
    }
    // Refused descriptors are kept as well, so that the loop below closes them all.
    clients.push_back(fd);
  }
  EXPECT_EQ(refused, 0);
  // A thousand connections take their time to serve and to close under the sanitizers.
  constexpr milliseconds ALL_OF_THEM{30000};
  // Refused connects are subtracted, so a refusal fails the check above without also making this
  // wait run out.
  EXPECT_TRUE(eventually([&] { return lines_with(daemon_->out(), "Accepted a connection").size() == BURST - static_cast<size_t>(refused); }, ALL_OF_THEM));
  for (int fd : clients) close(fd);
  EXPECT_TRUE(closed_connections(BURST - static_cast<size_t>(refused), ALL_OF_THEM));
}

TEST_F(SocketSwitch, DefaultSocketGroupIsStaff) {
  start();
  struct stat info = {};
  ASSERT_EQ(stat(socket_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, getgrnam("staff")->gr_gid);
  daemon_->send_signal(SIGTERM);
  EXPECT_EQ(daemon_->wait_exit(), 1);
  EXPECT_TRUE(file_exists(socket_path())) << "the socket file stays at shutdown";
}

struct refused_case {
  const char *name;
  std::string socket;  // below the temporary folder
  std::vector<std::string> options;
  std::string err;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class RefusedSocket : public testing::TestWithParam<refused_case> {};

TEST_P(RefusedSocket, ReportsAndExitsOne) {
  temp_dir dir;
  std::string path = dir.file(GetParam().socket);
  std::vector<std::string> argv = {program("quaybridge"), "--vmnet-gateway=192.168.105.1"};
  // The options go before the socket path, which is the last argument.
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  argv.push_back(path);
  run_result result = run_program(argv, {{"VMNET_BACKEND", "unixgram:" + dir.file("net")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(result.out.find("Initializing"), std::string::npos);
}

// The temporary folder is "/tmp/dmn.XXXXXX/": 16 characters before the name.
INSTANTIATE_TEST_SUITE_P(
    SocketSwitch, RefusedSocket,
    testing::Values(
        refused_case{"PathOf104Characters", std::string(104 - 16, 'p'), {},
                     "the socket path is too long\nsocket_bindlisten: File name too long\n"},
        refused_case{"UnknownGroup", "sock", {"--socket-group=no-such-group"},
                     "unknown group name \"no-such-group\"\nsocket_bindlisten: Invalid argument\n"},
        refused_case{"MissingDirectory", "missing/sock", {},
                     "bind: No such file or directory\nsocket_bindlisten: No such file or directory\n"}),
    [](const testing::TestParamInfo<refused_case> &info) { return info.param.name; });

TEST(SocketSwitchPath, PathOf103CharactersIsServed) {
  temp_dir dir;
  // 16 + 87 = 103 characters, one fewer than the refused case above, so the two tests pin the
  // limit from both sides. The assertion on the size stops the test if the temporary folder's name
  // ever changes length.
  std::string path = dir.file(std::string(103 - 16, 'p'));
  ASSERT_EQ(path.size(), 103u);
  // Created before the daemon, which needs its address, and destroyed after it, since locals go in
  // reverse order.
  sim_network network(dir.file("net"));
  daemon_process daemon({program("quaybridge"), "--vmnet-gateway=192.168.105.1", path},
                        {{"VMNET_BACKEND", network.backend()}}, dir);
  ASSERT_TRUE(network.wait_for_interface()) << daemon.err();
  switch_client client(path);
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(daemon.wait_for_out("Accepted a connection"));
}

}  // namespace
