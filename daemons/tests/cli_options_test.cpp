// The daemons' command lines, through the real programs.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon_harness.h"

using namespace daemon_test;

namespace {

// Builds the help text a daemon is expected to print, which the table test compares whole, so
// spacing and line order count. The first line shows argv0, the path the program was started with,
// while the description uses the bare name. The two programs differ in the positional word, the
// group option, the NAT66 lines and the version.
std::string usage_of(const std::string &name, const std::string &argv0) {
  bool ferry = name == "ferrywire";
  std::string text = "Usage: " + argv0 + (ferry ? " [OPTION]... VDESWITCH\n" : " [OPTION]... SOCKET\n");
  text += "vmnet.framework support for rootless QEMU.\n";
  text += name + " does not require QEMU to run as the root user, but " + name +
          " itself has to run as the root, in most cases.\n";
  text += "\n";
  text += ferry ? "--vde-group=GROUP                   VDE group name (default: \"staff\")\n"
                : "--socket-group=GROUP                socket group name (default: \"staff\")\n";
  text += "--vmnet-mode=(host|shared|bridged)  vmnet mode (default: \"shared\")\n";
  text += "--vmnet-interface=INTERFACE         interface used for --vmnet=bridged, e.g., \"en0\"\n";
  text += "--vmnet-gateway=IP                  gateway used for --vmnet=(host|shared), e.g., \"192.168.105.1\" (default: decided by macOS)\n";
  text += "                                    the next IP (e.g., \"192.168.105.2\") is used as the first DHCP address\n";
  text += "--vmnet-dhcp-end=IP                 end of the DHCP range (default: XXX.XXX.XXX.254)\n";
  text += "                                    requires --vmnet-gateway to be specified\n";
  text += "--vmnet-mask=MASK                   subnet mask (default: \"255.255.255.0\")\n";
  text += "                                    requires --vmnet-gateway to be specified\n";
  text += "--vmnet-interface-id=UUID           vmnet interface ID (default: random)\n";
  if (!ferry) {
    text += "--vmnet-nat66-prefix=PREFIX::       The IPv6 prefix to use with shared mode.\n";
    text += "                                    The prefix must be a ULA i.e. start with fd00::/8.\n";
    text += "                                    (default: random)\n";
  }
  text += "-p, --pidfile=PIDFILE               save pid to PIDFILE\n";
  text += "-h, --help                          display this help and exit\n";
  text += "-v, --version                       display version information and exit\n";
  text += "\n";
  // The same two version strings stand again in the version check of the table test, so a change
  // to one place needs the other too.
  text += ferry ? "version: 7d5463a\n" : "version: c630eb8\n";
  return text;
}

// The pieces join into a single line ending in a newline. Table rows put it in front of the error
// they expect, which fixes that the warning comes first on standard error.
const char *const GATEWAY_WARNING =
    "WARNING: --vmnet-gateway=IP should be explicitly specified to avoid conflicting with other "
    "applications\n";

// Picks the text that standard output is held against. The usage text depends on the program's
// path, which is only known when the test runs, so a row carries a choice instead of a string.
enum class out_is { usage, version, nothing_checked };

// One command line and its expected outcome. The name becomes the end of the test's name, so it
// must be unique in the table and made of letters and digits. An empty err is a demand too:
// standard error must then hold nothing.
struct parse_case {
  const char *name;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string err;  // exact; a leading '~' means "contains"
  out_is out;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of parse_case. It
// makes a failure show the row's name instead of a dump of the struct.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

class RefusedOrAnswered : public testing::TestWithParam<parse_case> {};

// Runs one row to its end and checks status, standard error and standard output in turn. A program
// that hangs is killed by run_program and reported as -1, which no row expects, so a hang fails
// here as well.
TEST_P(RefusedOrAnswered, ExitStatusMessageAndUsage) {
  const parse_case &c = GetParam();
  std::vector<std::string> argv = {program(c.program)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  run_result result = run_program(argv);
  EXPECT_EQ(result.status, c.status);
  // Messages written by the option parsing library are matched in part, since their full wording
  // is not the daemon's own. For "~unrecognized option" the search is for "unrecognized option"
  // anywhere in standard error. A row without the mark, an empty one included, must match exactly.
  if (!c.err.empty() && c.err[0] == '~') {
    EXPECT_NE(result.err.find(c.err.substr(1)), std::string::npos) << result.err;
  } else {
    EXPECT_EQ(result.err, c.err);
  }
  if (c.out == out_is::usage) {
    EXPECT_EQ(result.out, usage_of(c.program, argv[0]));
  }
  if (c.out == out_is::version) {
    // The version option prints the bare identifier and a newline, without the "version: " label
    // that ends the usage text.
    EXPECT_EQ(result.out, c.program == "ferrywire" ? "7d5463a\n" : "c630eb8\n");
  }
}

const std::string Q = "quaybridge";
const std::string F = "ferrywire";

// The rows also fix which outcome wins when several are possible. Options act from left to right:
// -h before an unknown option exits with 0, but a bad mode before -h exits with 1. Checks between
// options have an order of their own: a DHCP end without a gateway is reported ahead of a mask
// without one, even when the mask was typed first. Bridged mode gets no gateway warning. Rows that
// fail still expect the usage text on standard output.
INSTANTIATE_TEST_SUITE_P(
    Daemons, RefusedOrAnswered,
    testing::Values(
        parse_case{"NoArguments", Q, {}, 1, "", out_is::usage},
        parse_case{"NoArgumentsFerry", F, {}, 1, "", out_is::usage},
        parse_case{"TwoPositionals", Q, {"a", "b"}, 1, "", out_is::usage},
        parse_case{"HelpLong", Q, {"--help"}, 0, "", out_is::usage},
        parse_case{"HelpShortFerry", F, {"-h"}, 0, "", out_is::usage},
        parse_case{"VersionLong", Q, {"--version"}, 0, "", out_is::version},
        parse_case{"VersionShortFerry", F, {"-v"}, 0, "", out_is::version},
        parse_case{"HelpBeforeInvalidOption", Q, {"-h", "--no-such-option"}, 0, "", out_is::usage},
        parse_case{"InvalidModeBeforeHelp", Q, {"--vmnet-mode=bad", "-h"}, 1,
                   "Unknown vmnet mode \"bad\"\n", out_is::usage},
        parse_case{"ModeIsCaseSensitive", Q, {"--vmnet-mode=Shared", "s"}, 1,
                   "Unknown vmnet mode \"Shared\"\n", out_is::usage},
        parse_case{"ModeAsFollowingWord", F, {"--vmnet-mode", "Host", "s"}, 1,
                   "Unknown vmnet mode \"Host\"\n", out_is::usage},
        parse_case{"BadUuid", Q, {"--vmnet-interface-id=1234", "s"}, 1,
                   "Failed to parse UUID \"1234\"\n", out_is::usage},
        parse_case{"UnknownOption", Q, {"--no-such-option", "s"}, 1, "~unrecognized option",
                   out_is::usage},
        parse_case{"MissingValue", Q, {"s", "--pidfile"}, 1, "~requires an argument",
                   out_is::usage},
        parse_case{"MissingShortValue", F, {"s", "-p"}, 1, "~requires an argument",
                   out_is::usage},
        parse_case{"FerryHasNoNat66Prefix", F, {"--vmnet-nat66-prefix=fd00::", "s"}, 1,
                   "~unrecognized option '--vmnet-nat66-prefix=fd00::'", out_is::usage},
        parse_case{"FerryHasNoSocketGroup", F, {"--socket-group=staff", "s"}, 1,
                   "~unrecognized option", out_is::usage},
        parse_case{"QuayHasNoVdeGroup", Q, {"--vde-group=staff", "s"}, 1, "~unrecognized option",
                   out_is::usage},
        parse_case{"GatewayNotIpv4", Q, {"--vmnet-gateway=192.168.105.256", "s"}, 1,
                   "inet_aton(res->vmnet_gateway): Invalid argument\n", out_is::usage},
        parse_case{"GatewayNotIpv4WithDhcpEnd", Q,
                   {"--vmnet-gateway=gw.example", "--vmnet-dhcp-end=192.168.105.254", "s"}, 1,
                   "invalid address \"gw.example\" was specified for --vmnet-gateway\n",
                   out_is::usage},
        parse_case{"BridgedWithoutInterface", Q,
                   {"--vmnet-mode=bridged", "--vmnet-gateway=192.168.105.1", "s"}, 1,
                   "vmnet mode \"bridged\" require --vmnet-interface to be specified\n",
                   out_is::usage},
        parse_case{"BridgedWithGateway", F,
                   {"--vmnet-mode=bridged", "--vmnet-interface=en0",
                    "--vmnet-gateway=192.168.105.1", "s"},
                   1, "vmnet mode \"bridged\" conflicts with --vmnet-gateway\n", out_is::usage},
        parse_case{"DhcpEndWithoutGateway", Q, {"--vmnet-dhcp-end=192.168.105.254", "s"}, 1,
                   std::string(GATEWAY_WARNING) + "--vmnet-dhcp-end=IP requires --vmnet-gateway=IP\n",
                   out_is::usage},
        parse_case{"MaskWithoutGateway", Q, {"--vmnet-mask=255.255.0.0", "s"}, 1,
                   std::string(GATEWAY_WARNING) + "--vmnet-mask=MASK requires --vmnet-gateway=IP\n",
                   out_is::usage},
        parse_case{"DhcpEndReportedBeforeMask", F,
                   {"--vmnet-mask=255.255.0.0", "--vmnet-dhcp-end=10.0.0.9", "s"}, 1,
                   std::string(GATEWAY_WARNING) + "--vmnet-dhcp-end=IP requires --vmnet-gateway=IP\n",
                   out_is::usage},
        parse_case{"BridgedMaskWithoutGatewayHasNoWarning", Q,
                   {"--vmnet-mode=bridged", "--vmnet-interface=br0", "--vmnet-mask=255.0.0.0", "s"},
                   1, "--vmnet-mask=MASK requires --vmnet-gateway=IP\n", out_is::usage}),
    [](const testing::TestParamInfo<parse_case> &info) { return info.param.name; });

// Runs a quaybridge that parsed its options and started on the simulated network until it has
// printed the interface parameters, which show what the options turned into.
run_result start_quaybridge(const std::vector<std::string> &options) {
  // Objects are destroyed in reverse order, so the daemon goes first, then the network's socket,
  // and the directory holding their files last.
  temp_dir dir;
  // The network has to be bound before the daemon starts, because the daemon's greeting goes to
  // this socket and its path is handed over in VMNET_BACKEND.
  sim_network network(dir.file("net"));
  std::vector<std::string> argv = {program("quaybridge")};
  argv.insert(argv.end(), options.begin(), options.end());
  // The socket path is the one positional argument and follows whatever options the test gave.
  argv.push_back(dir.file("sock"));
  daemon_process daemon(argv, {{"VMNET_BACKEND", network.backend()}}, dir);
  run_result s;
  // These are EXPECT checks because ASSERT cannot be used in a function that returns a value.
  // After a failure the code goes on, stops the daemon and still returns its output for the
  // caller's messages.
  EXPECT_TRUE(network.wait_for_interface());
  EXPECT_TRUE(daemon.wait_for_out("* vmnet_max_packet_size_key")) << daemon.err();
  daemon.send_signal(SIGTERM);
  // The exit is awaited before the output is read, so both files are complete by then. A daemon
  // that ignores SIGTERM past the wait is killed and gives -1.
  s.status = daemon.wait_exit().value_or(-1);
  s.out = daemon.out();
  s.err = daemon.err();
  return s;
}

bool has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(DerivedOptions, GatewayAloneGivesDhcpEndAndMask) {
  run_result s = start_quaybridge({"--vmnet-gateway=192.168.105.1"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_start_address_key: 192.168.105.1")) << s.out;
  EXPECT_TRUE(has_line(s.out, "* vmnet_end_address_key: 192.168.105.254")) << s.out;
  EXPECT_TRUE(has_line(s.out, "* vmnet_subnet_mask_key: 255.255.255.0")) << s.out;
  EXPECT_EQ(s.err.find("WARNING: --vmnet-gateway"), std::string::npos);
}

TEST(DerivedOptions, GivenDhcpEndStaysAndMaskIsDerived) {
  run_result s = start_quaybridge({"--vmnet-gateway=192.168.105.1", "--vmnet-dhcp-end=192.168.105.100"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_end_address_key: 192.168.105.100")) << s.out;
  EXPECT_TRUE(has_line(s.out, "* vmnet_subnet_mask_key: 255.255.255.0")) << s.out;
}

TEST(DerivedOptions, GivenMaskStaysAndDhcpEndIsDerived) {
  run_result s = start_quaybridge({"--vmnet-gateway=10.0.0.1", "--vmnet-mask=255.255.0.0"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_end_address_key: 10.0.0.254")) << s.out;
  EXPECT_TRUE(has_line(s.out, "* vmnet_subnet_mask_key: 255.255.0.0")) << s.out;
}

// Both spellings of an option with a value are used here. The derived end must follow the later
// gateway as well, which shows that derivation happens after all options are read.
TEST(DerivedOptions, LastRepeatedValueWins) {
  run_result s = start_quaybridge({"--vmnet-gateway=10.1.1.1", "--vmnet-gateway", "10.2.2.1"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_start_address_key: 10.2.2.1")) << s.out;
  EXPECT_TRUE(has_line(s.out, "* vmnet_end_address_key: 10.2.2.254")) << s.out;
}

TEST(DerivedOptions, NilInterfaceIdIsReplacedByARandomOne) {
  run_result s = start_quaybridge({"--vmnet-gateway=192.168.105.1",
                                "--vmnet-interface-id=00000000-0000-0000-0000-000000000000"});
  // The assertion on the count below guards the access to the first element, which would be
  // invalid if the line were absent.
  std::vector<std::string> ids = lines_with(s.out, "* vmnet_interface_id_key: ");
  ASSERT_EQ(ids.size(), 1u) << s.out;
  std::string id = ids[0].substr(ids[0].find(": ") + 2);
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters. Its version digit
  // opens the third group, at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(id[14], '4') << "a version-4 UUID";
}

// The identifier is typed in capitals and expected in small letters, so it is compared as the
// daemon prints it after parsing, not as an echo of the argument.
TEST(DerivedOptions, GivenInterfaceIdIsKept) {
  run_result s = start_quaybridge({"--vmnet-gateway=192.168.105.1",
                                "--vmnet-interface-id=6E1A9C2B-3D4F-4A5B-8C6D-7E8F9A0B1C2D"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_interface_id_key: 6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c2d"))
      << s.out;
}

// Fixes the number each mode word is started with: host 1000, shared 1001, bridged 1002. The last
// run has no options at all, so it covers the default mode and the one situation here where the
// gateway warning must appear.
TEST(DerivedOptions, ModesAndInterfaceReachTheStart) {
  run_result host = start_quaybridge({"--vmnet-mode=host", "--vmnet-gateway=192.168.105.1"});
  EXPECT_TRUE(has_line(host.out, "Initializing vmnet.framework (mode 1000)")) << host.out;

  run_result bridged = start_quaybridge({"--vmnet-mode", "bridged", "--vmnet-interface=br-test"});
  EXPECT_TRUE(has_line(bridged.out, "Initializing vmnet.framework (mode 1002)"));
  EXPECT_TRUE(has_line(bridged.out, "Using network interface \"br-test\"")) << bridged.out;
  EXPECT_EQ(bridged.err.find("WARNING: --vmnet-gateway"), std::string::npos);

  run_result shared = start_quaybridge({});
  EXPECT_TRUE(has_line(shared.out, "Initializing vmnet.framework (mode 1001)"));
  EXPECT_NE(shared.err.find(GATEWAY_WARNING), std::string::npos) << shared.err;
}

// The prefix is outside the fd00::/8 range named in the usage text, yet the expected line repeats
// it as typed. The test thus fixes that the daemon hands the value on without judging it.
TEST(DerivedOptions, Nat66PrefixIsPassedOnUnchanged) {
  run_result s = start_quaybridge({"--vmnet-gateway=192.168.105.1", "--vmnet-nat66-prefix=2001:db8::"});
  EXPECT_TRUE(has_line(s.out, "* vmnet_nat66_prefix_key: 2001:db8::")) << s.out;
}

// Starts the daemon itself instead of using start_quaybridge, because the pid file has to be
// compared with the process id while the daemon is running.
TEST(DerivedOptions, ShortAndLongPidfileOptionsAreAlike) {
  for (const std::vector<std::string> &form :
       {std::vector<std::string>{"-p"}, std::vector<std::string>{"--pidfile"}}) {
    // Each spelling gets a fresh directory, so a pid file from the first round cannot satisfy the
    // second.
    temp_dir dir;
    sim_network network(dir.file("net"));
    std::vector<std::string> argv = {program("quaybridge"), form[0], dir.file("pid"),
                                     "--vmnet-gateway=192.168.105.1", dir.file("sock")};
    daemon_process daemon(argv, {{"VMNET_BACKEND", network.backend()}}, dir);
    ASSERT_TRUE(network.wait_for_interface());
    // Waits for content, not for the file to exist, since a file can be seen after its creation
    // and before the number is written.
    ASSERT_TRUE(eventually([&] { return !read_file(dir.file("pid")).empty(); })) << form[0];
    // The comparison is exact, so the file must hold the digits alone, without a newline. The id
    // is the one fork returned, which exec leaves unchanged.
    EXPECT_EQ(read_file(dir.file("pid")), std::to_string(daemon.pid())) << form[0];
    daemon.send_signal(SIGTERM);
    // A stop by SIGTERM is expected to be a normal exit with status 1; death by the signal itself
    // would show as 143.
    EXPECT_EQ(daemon.wait_exit(), 1);
  }
}

}  // namespace
