/*
 * Turns the command line into one heap record that owns a copy of every string it holds, or ends
 * the process. Parsing runs in a fixed order: getopt fills the record, the positional argument and
 * the defaults follow, addresses are completed, and only then are the combinations checked. A null
 * string or a zero mode means "not given" throughout, which is how defaults and conflicts are told
 * apart. Failures go through one exit path that prints the usage text of the program remembered at
 * the start of the parse.
 */
#include "common/cli_options.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Codes of the options that have no short letter.
enum long_only_option : int {
  // Starting at 1000 keeps these codes clear of the character values getopt_long returns for short
  // options and of its '?' for errors, so one switch can serve both kinds.
  OPT_GROUP = 1000,
  OPT_VMNET_MODE,
  OPT_VMNET_INTERFACE,
  OPT_VMNET_GATEWAY,
  OPT_VMNET_DHCP_END,
  OPT_VMNET_MASK,
  OPT_VMNET_INTERFACE_ID,
  OPT_VMNET_NAT66_PREFIX,
};

// The options both programs take; the program's own come first.
const struct option shared_options[] = {
    {"vmnet-mode", required_argument, nullptr, OPT_VMNET_MODE},
    {"vmnet-interface", required_argument, nullptr, OPT_VMNET_INTERFACE},
    {"vmnet-gateway", required_argument, nullptr, OPT_VMNET_GATEWAY},
    {"vmnet-dhcp-end", required_argument, nullptr, OPT_VMNET_DHCP_END},
    {"vmnet-mask", required_argument, nullptr, OPT_VMNET_MASK},
    {"vmnet-interface-id", required_argument, nullptr, OPT_VMNET_INTERFACE_ID},
    {"pidfile", required_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
};

// Counted from the table, so a new shared option also enlarges option_table without a second edit.
constexpr size_t SHARED_OPTIONS = sizeof shared_options / sizeof shared_options[0];

// The program's table followed by the shared one, ending in the empty entry getopt wants.
struct option_table {
  explicit option_table(const program_options &program) {
    size_t n = 0;
    entries[n++] = {program.group_option, required_argument, nullptr, OPT_GROUP};
    // Without this entry getopt_long rejects the option as unknown, and vmnet_nat66_prefix stays
    // null from the zeroed record.
    if (program.nat66_prefix) {
      entries[n++] = {"vmnet-nat66-prefix", required_argument, nullptr, OPT_VMNET_NAT66_PREFIX};
    }
    for (const struct option &shared : shared_options) entries[n++] = shared;
    entries[n] = {nullptr, 0, nullptr, 0};
  }
  // Room for the shared entries plus three: the group option, the optional NAT66 prefix and the
  // terminator. With nine shared options that is 12 slots, of which a program without the prefix
  // fills 11.
  struct option entries[SHARED_OPTIONS + 3];
};

// Replaces *field with a copy of value; the last of repeated options wins.
bool store_copy(char **field, const char *value) {
  // The copy is made before the old string is freed, so on failure the field still holds a valid
  // string that cli_options_destroy can release. The first store frees a null pointer, which does
  // nothing.
  char *copy = strdup(value);
  if (copy == nullptr) return false;
  free(*field);
  *field = copy;
  return true;
}

// Must be set before anything can fail, because fail_with_usage dereferences it.
const program_options *parsing = nullptr;  // the program whose command line is parsed

// Callers print the specific message first, then come here. Since this never returns, the code
// after a failed check can rely on the check having passed. A null res is fine, as when the record
// itself could not be allocated.
[[noreturn]] void fail_with_usage(cli_options *res, const char *argv0) {
  print_usage(argv0, *parsing);
  cli_options_destroy(res);
  exit(EXIT_FAILURE);
}

// Every address text is handed on as it is; only the gateway is parsed, to check it and to
// derive the end of the DHCP range from it.
void complete_addresses(cli_options *res, const char *argv0) {
  // Leaving the end and the mask unfilled here matters: check_combinations takes a non-null value
  // without a gateway as one the user typed, and rejects it.
  if (res->vmnet_gateway == nullptr) return;
  if (res->vmnet_dhcp_end == nullptr) {
    struct in_addr gateway;
    if (inet_aton(res->vmnet_gateway, &gateway) == 0) {
      errno = EINVAL;  // inet_aton reports no error number of its own
      perror("inet_aton(res->vmnet_gateway)");
      fail_with_usage(res, argv0);
    }
    struct in_addr end;
    end.s_addr = htonl((ntohl(gateway.s_addr) & 0xffffff00u) | 254u);
    const char *end_text = inet_ntoa(end);
    if (end_text == nullptr) {
      perror("inet_ntoa");
      fail_with_usage(res, argv0);
    }
    // inet_ntoa returns a static buffer that its next call overwrites, so the record needs its own
    // copy.
    if (!store_copy(&res->vmnet_dhcp_end, end_text)) {
      perror("strdup");
      fail_with_usage(res, argv0);
    }
  }
  if (res->vmnet_mask == nullptr && !store_copy(&res->vmnet_mask, "255.255.255.0")) {
    perror("strdup");
    fail_with_usage(res, argv0);
  }
}

// Runs after complete_addresses and relies on it: with a gateway the end and the mask are already
// filled in, so only the gateway itself is left to check.
void check_combinations(cli_options *res, const char *argv0) {
  if (res->vmnet_mode == VMNET_MODE_BRIDGED && res->vmnet_interface == nullptr) {
    fprintf(stderr, "vmnet mode \"bridged\" require --vmnet-interface to be specified\n");
    fail_with_usage(res, argv0);
  }
  if (res->vmnet_gateway != nullptr) {
    if (res->vmnet_mode == VMNET_MODE_BRIDGED) {
      fprintf(stderr, "vmnet mode \"bridged\" conflicts with --vmnet-gateway\n");
      fail_with_usage(res, argv0);
    }
    struct in_addr gateway;
    // Catches a bad gateway given together with --vmnet-dhcp-end, since complete_addresses parses
    // the gateway only when it has to derive the end.
    if (inet_aton(res->vmnet_gateway, &gateway) == 0) {
      fprintf(stderr, "invalid address \"%s\" was specified for --vmnet-gateway\n",
              res->vmnet_gateway);
      fail_with_usage(res, argv0);
    }
    return;
  }
  // Only a warning, and parsing still succeeds. Bridged mode is left out because it refuses a
  // gateway.
  if (res->vmnet_mode != VMNET_MODE_BRIDGED) {
    fprintf(stderr,
            "WARNING: --vmnet-gateway=IP should be explicitly specified to avoid conflicting "
            "with other applications\n");
  }
  if (res->vmnet_dhcp_end != nullptr) {
    fprintf(stderr, "--vmnet-dhcp-end=IP requires --vmnet-gateway=IP\n");
    fail_with_usage(res, argv0);
  }
  if (res->vmnet_mask != nullptr) {
    fprintf(stderr, "--vmnet-mask=MASK requires --vmnet-gateway=IP\n");
    fail_with_usage(res, argv0);
  }
}

}  // namespace

// Called both for --help and from fail_with_usage. It needs only the program's table, not a parsed
// record, so it also works when parsing has barely begun.
void print_usage(const char *argv0, const program_options &program) {
  printf("Usage: %s [OPTION]... %s\n", argv0, program.endpoint_name);
  printf("vmnet.framework support for rootless QEMU.\n");
  printf("%s does not require QEMU to run as the root user, but %s itself has to run as the "
         "root, in most cases.\n",
         program.name, program.name);
  printf("\n");
  printf("%s\n", program.group_usage);
  printf("--vmnet-mode=(host|shared|bridged)  vmnet mode (default: \"shared\")\n");
  printf("--vmnet-interface=INTERFACE         interface used for --vmnet=bridged, e.g., "
         "\"en0\"\n");
  printf("--vmnet-gateway=IP                  gateway used for --vmnet=(host|shared), e.g., "
         "\"192.168.105.1\" (default: decided by macOS)\n");
  printf("                                    the next IP (e.g., \"192.168.105.2\") is used as "
         "the first DHCP address\n");
  printf("--vmnet-dhcp-end=IP                 end of the DHCP range (default: "
         "XXX.XXX.XXX.254)\n");
  printf("                                    requires --vmnet-gateway to be specified\n");
  printf("--vmnet-mask=MASK                   subnet mask (default: \"255.255.255.0\")\n");
  printf("                                    requires --vmnet-gateway to be specified\n");
  printf("--vmnet-interface-id=UUID           vmnet interface ID (default: random)\n");
  // Follows the same flag as option_table, so the text lists the option exactly when the parser
  // takes it.
  if (program.nat66_prefix) {
    printf("--vmnet-nat66-prefix=PREFIX::       The IPv6 prefix to use with shared mode.\n");
    printf("                                    The prefix must be a ULA i.e. start with "
           "fd00::/8.\n");
    printf("                                    (default: random)\n");
  }
  printf("-p, --pidfile=PIDFILE               save pid to PIDFILE\n");
  printf("-h, --help                          display this help and exit\n");
  printf("-v, --version                       display version information and exit\n");
  printf("\n");
  printf("version: %s\n", program.version);
}

void print_version(const program_options &program) { printf("%s\n", program.version); }

// Each string is either null or a copy made by store_copy, so all can be freed without tests. A
// new string field needs its own line here. The interface ID lies inside the record and goes with
// it.
void cli_options_destroy(cli_options *res) {
  if (res == nullptr) return;
  free(res->group);
  free(res->vmnet_interface);
  free(res->vmnet_gateway);
  free(res->vmnet_dhcp_end);
  free(res->vmnet_mask);
  free(res->vmnet_nat66_prefix);
  free(res->pidfile);
  free(res->endpoint);
  free(res);
}

cli_options *cli_options_parse(int argc, char *argv[], const program_options &program) {
  parsing = &program;
  const option_table table(program);
  const char *argv0 = argc > 0 ? argv[0] : "";
  // Zeroed memory is what makes every string null, the mode 0 and the interface ID nil, the "not
  // given" states tested further down.
  auto *res = static_cast<cli_options *>(calloc(1, sizeof(cli_options)));
  if (res == nullptr) fail_with_usage(nullptr, argv0);

  int opt;
  // In "hvp:" the colon gives -p an argument. The long forms --pidfile, --help and --version carry
  // the same letters as codes and so reach the same cases.
  while ((opt = getopt_long(argc, argv, "hvp:", table.entries, nullptr)) != -1) {
    // Stays true for the cases that copy no string, so the shared check after the switch reports
    // only a failed strdup.
    bool stored = true;
    switch (opt) {
      case OPT_GROUP:
        stored = store_copy(&res->group, optarg);
        break;
      case OPT_VMNET_MODE:
        if (strcmp(optarg, "host") == 0) {
          res->vmnet_mode = VMNET_MODE_HOST;
        } else if (strcmp(optarg, "shared") == 0) {
          res->vmnet_mode = VMNET_MODE_SHARED;
        } else if (strcmp(optarg, "bridged") == 0) {
          res->vmnet_mode = VMNET_MODE_BRIDGED;
        } else {
          fprintf(stderr, "Unknown vmnet mode \"%s\"\n", optarg);
          fail_with_usage(res, argv0);
        }
        break;
      case OPT_VMNET_INTERFACE:
        stored = store_copy(&res->vmnet_interface, optarg);
        break;
      case OPT_VMNET_GATEWAY:
        stored = store_copy(&res->vmnet_gateway, optarg);
        break;
      case OPT_VMNET_DHCP_END:
        stored = store_copy(&res->vmnet_dhcp_end, optarg);
        break;
      case OPT_VMNET_MASK:
        stored = store_copy(&res->vmnet_mask, optarg);
        break;
      case OPT_VMNET_INTERFACE_ID:
        if (!uuid_parse_text(optarg, res->vmnet_interface_id)) {
          fprintf(stderr, "Failed to parse UUID \"%s\"\n", optarg);
          fail_with_usage(res, argv0);
        }
        break;
      case OPT_VMNET_NAT66_PREFIX:
        stored = store_copy(&res->vmnet_nat66_prefix, optarg);
        break;
      case 'p':
        stored = store_copy(&res->pidfile, optarg);
        break;
      // Acts as soon as it is met: a bad mode before -h still fails with status 1, while one after
      // it is never looked at.
      case 'h':
        print_usage(argv0, program);
        cli_options_destroy(res);
        exit(EXIT_SUCCESS);
      case 'v':
        print_version(program);
        cli_options_destroy(res);
        exit(EXIT_SUCCESS);
      default:
        // getopt_long has printed its own diagnostic.
        fail_with_usage(res, argv0);
    }
    if (!stored) {
      perror("strdup");
      fail_with_usage(res, argv0);
    }
  }

  // optind is now the index of the first argument that is not an option. For "prog -p x.pid sock"
  // argc is 4 and optind 3, so exactly one argument remains; none or two end in the usage text.
  if (argc - optind != 1) fail_with_usage(res, argv0);
  if (!store_copy(&res->endpoint, argv[optind])) {
    perror("strdup");
    fail_with_usage(res, argv0);
  }
  if (res->group == nullptr && !store_copy(&res->group, "staff")) {
    perror("strdup");
    fail_with_usage(res, argv0);
  }
  if (res->vmnet_mode == 0) res->vmnet_mode = VMNET_MODE_SHARED;
  complete_addresses(res, argv0);
  // A nil ID counts as not given, so typing the all-zero UUID also yields a generated one.
  if (uuid_is_nil(res->vmnet_interface_id) && !uuid_generate_v4(res->vmnet_interface_id)) {
    perror("getrandom");
    fail_with_usage(res, argv0);
  }
  check_combinations(res, argv0);
  return res;
}
