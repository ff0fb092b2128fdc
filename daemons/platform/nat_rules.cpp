/*
 * Gives each network its own nft table and keeps track of the forwarding settings it holds on. The
 * table's comment doubles as a shared record: it lists the held settings, and held_by_others reads
 * them back from the tables of other networks, so separate processes can tell whether an interface
 * still needs forwarding. nat_rules_apply works out what is needed, loads the table with its
 * claims and then turns the settings on. nat_rules_remove deletes the table first and turns off
 * only what no remaining table claims.
 */
#include "platform/nat_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/child_process.h"
#include "platform/link_config.h"

namespace {

constexpr const char *TABLE_PREFIX = "kivo_vmnet_";
constexpr const char *HOLDS_MARK = "holds forwarding:";

// The interfaces of the default routes: where shared networks go out.
std::vector<std::string> default_route_interfaces(bool ipv6) {
  // A set, because an interface can carry several default routes, for instance with different
  // metrics, and should be listed once.
  std::set<std::string> found;
  std::ifstream routes(ipv6 ? "/proc/net/ipv6_route" : "/proc/net/route");
  std::string line;
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (ipv6) {
      // destination, its length, source, its length, next hop, metric, refs, use, flags, device
      if (words.size() == 10 && words[0] == std::string(32, '0') && words[1] == "00" &&
          words[9] != "lo") {
        // Linux can also list a default entry on lo, which leads nowhere; the test above leaves it
        // out.
        found.insert(words[9]);
      }
    } else if (words.size() >= 8 && words[1] == "00000000" && words[7] == "00000000") {
      found.insert(words[0]);  // device, destination, gateway, flags, refs, use, metric, mask
    }
  }
  std::vector<std::string> names;
  for (const std::string &name : found) {
    // These names later become part of a /proc path and of the table's comment, so unusual ones
    // are dropped.
    if (link_name_valid(name)) names.push_back(name);
  }
  return names;
}

// A held setting is written as family, slash, interface, such as "ipv6/eth0". rfind with position
// 0 tests only the start of the string.
const char *family_of(const std::string &held) { return held.rfind("ipv6/", 0) == 0 ? "ipv6" : "ipv4"; }
// IPv4 forwards per input interface with "forwarding"; IPv6 only with "force_forwarding".
const char *setting_of(const std::string &held) {
  return held.rfind("ipv6/", 0) == 0 ? "force_forwarding" : "forwarding";
}
// Both prefixes, "ipv4/" and "ipv6/", are five characters long: "ipv4/eth0" gives "eth0".
std::string device_of(const std::string &held) { return held.substr(5); }

// The forwarding settings that the other networks' tables hold.
std::set<std::string> held_by_others(const std::string &program, const std::string &own) {
  std::set<std::string> held;
  tool_result tables = run_tool({program, "list", "tables", "inet"});
  std::istringstream lines(tables.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string table, family, name;
    // Expects lines such as "table inet NAME". The network's own table and those without the
    // common prefix are passed over.
    if (!(words >> table >> family >> name) || table != "table" || name == own ||
        name.rfind(TABLE_PREFIX, 0) != 0) {
      continue;
    }
    tool_result listing = run_tool({program, "list", "table", "inet", name});
    size_t mark = listing.output.find(HOLDS_MARK);
    if (mark == std::string::npos) continue;
    // The list runs from the mark to the quote that closes the comment: "holds forwarding:
    // ipv4/eth0 ipv6/eth0" yields two entries.
    size_t end = listing.output.find('"', mark);
    std::istringstream entries(listing.output.substr(mark + strlen(HOLDS_MARK), end - mark - strlen(HOLDS_MARK)));
    for (std::string entry; entries >> entry;) held.insert(entry);
  }
  return held;
}

std::string ruleset(const nat_rules &rules) {
  const nat_rules_config &config = rules.config;
  std::string device = "\"" + config.device + "\"";
  std::ostringstream text;
  // Deleting a missing table is an error, so an empty one is declared first. The delete then works
  // whether or not an earlier table was left behind, and the definition below starts from nothing.
  text << "table inet " << rules.table << " {}\n"
       << "delete table inet " << rules.table << "\n"
       << "table inet " << rules.table << " {\n"
       << "  comment \"network of " << config.device << "; " << HOLDS_MARK;
  // The claims are written in the form held_by_others parses: separated by spaces and ended by the
  // closing quote.
  for (const std::string &held : rules.held_forwarding) text << " " << held;
  text << "\"\n"
       << "  chain forward {\n"
       << "    type filter hook forward priority filter; policy accept;\n";
  // Rules are tried in order, so shared mode's accept for answers has to stand before the general
  // drop towards the device. Traffic from a shared device passes through the chain's accept
  // policy.
  if (config.shared) {
    // Out to anywhere; in only as answers, as behind any NAT.
    text << "    oifname " << device << " ct state established,related accept\n";
  } else {
    text << "    iifname " << device << " drop\n";
  }
  text << "    oifname " << device << " drop\n"
       << "  }\n";
  if (!config.shared) {
    // Host mode's guests get a refusal at once for anything beyond the host, rather than
    // waiting for their connections to time out.
    std::string beyond = "    iifname " + device + " fib daddr type != { local, broadcast, multicast }";
    // Prerouting comes before the forward hook, so the refusal is sent before the silent drop
    // there could apply. TCP is matched first to get a reset; other protocols fall through to the
    // ICMP answer. Packets to the host's own addresses are of type local and pass.
    text << "  chain prerouting {\n"
         << "    type filter hook prerouting priority filter; policy accept;\n"
         << beyond << " meta l4proto tcp reject with tcp reset\n"
         << beyond << " reject with icmpx type admin-prohibited\n"
         << "  }\n";
  }
  if (config.shared) {
    // Source addresses are rewritten only on the way out of another interface, so traffic going
    // back to the device keeps the guests' addresses.
    text << "  chain postrouting {\n"
         << "    type nat hook postrouting priority srcnat; policy accept;\n"
         << "    ip saddr " << ipv4_subnet_text(config.subnet) << " oifname != " << device << " masquerade\n";
    if (config.nat66) {
      text << "    ip6 saddr " << ipv6_prefix_text(*config.nat66) << "/64 oifname != " << device
           << " masquerade\n";
    }
    text << "  }\n";
  }
  text << "}\n";
  return text.str();
}

// The settings shared mode needs: forwarding on the device and on the outgoing interfaces.
std::vector<std::string> needed_forwarding(const nat_rules_config &config) {
  std::vector<std::string> needed;
  if (!config.shared) return needed;
  for (const std::string &uplink : default_route_interfaces(false)) {
    // The device itself is left out because nat_rules_apply turns its forwarding on separately,
    // without recording a claim.
    if (uplink != config.device) needed.push_back("ipv4/" + uplink);
  }
  if (config.nat66) {
    for (const std::string &uplink : default_route_interfaces(true)) {
      if (uplink != config.device) needed.push_back("ipv6/" + uplink);
    }
  }
  return needed;
}

}  // namespace

std::string nat_rules_table_name(const std::string &device) {
  std::string name = TABLE_PREFIX + device;
  // For example, tap-0.1 gives kivo_vmnet_tap_0_1.
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

nat_rules *nat_rules_apply(const nat_rules_config &config, std::string *error) {
  auto *rules = new nat_rules;
  rules->config = config;
  rules->table = nat_rules_table_name(config.device);
  std::vector<std::string> needed = needed_forwarding(config);
  // Without needed settings, as in host mode, there is nothing to compare and nft is not asked.
  std::set<std::string> others = needed.empty() ? std::set<std::string>{} : held_by_others(config.program, rules->table);
  std::vector<std::string> turn_on;
  for (const std::string &setting : needed) {
    int value = link_setting(family_of(setting), device_of(setting), setting_of(setting));
    if (value == 0) turn_on.push_back(setting);
    // A setting that is off is turned on and claimed. One already on is claimed only if another
    // network claims it; otherwise it was on for other reasons, and claiming it would make
    // nat_rules_remove turn it off. A missing one only gives a warning.
    if (value == 0 || (value > 0 && others.count(setting) != 0)) rules->held_forwarding.push_back(setting);
    if (value < 0) {
      fprintf(stderr, "vmnet: %s has no %s setting; traffic of %s does not leave through it\n",
              device_of(setting).c_str(), setting_of(setting), config.device.c_str());
    }
  }
  // Loaded before any forwarding is turned on, so the rules are in force when packets start to
  // flow and the claims are already visible to other networks.
  tool_result loaded = run_tool({config.program, "-f", "-"}, ruleset(*rules));
  if (!loaded.ran || loaded.status != 0) {
    *error = "nft could not add the rules of " + config.device + ": " +
             (loaded.ran ? loaded.output : std::string(strerror(errno)));
    while (!error->empty() && error->back() == '\n') error->pop_back();
    delete rules;
    return nullptr;
  }
  bool forwarding = true;
  if (config.shared) {
    // A kernel without force_forwarding answers below zero, which is tolerated here; only a failed
    // write to an existing setting counts as an error.
    forwarding = link_set_setting("ipv4", config.device, "forwarding", 1) &&
                 (!config.nat66 || link_setting("ipv6", config.device, "force_forwarding") < 0 ||
                  link_set_setting("ipv6", config.device, "force_forwarding", 1));
  }
  for (const std::string &setting : turn_on) {
    // Once one write has failed, the rest are skipped, so errno still describes that failure when
    // the message is built.
    forwarding = forwarding && link_set_setting(family_of(setting), device_of(setting), setting_of(setting), 1);
  }
  if (!forwarding) {
    *error = "forwarding could not be turned on for " + config.device + ": " + strerror(errno);
    // Removes the table again and turns off the settings claimed above, unless another network
    // holds them, so a partial start is undone.
    nat_rules_remove(rules);
    return nullptr;
  }
  return rules;
}

void nat_rules_remove(nat_rules *rules) {
  if (rules == nullptr) return;
  tool_result removed = run_tool({rules->config.program, "delete", "table", "inet", rules->table});
  if (!removed.ran || removed.status != 0) {
    fprintf(stderr, "vmnet: nft could not remove the table %s: %s", rules->table.c_str(), removed.output.c_str());
  }
  if (!rules->held_forwarding.empty()) {
    std::set<std::string> others = held_by_others(rules->config.program, rules->table);
    for (const std::string &setting : rules->held_forwarding) {
      // If network A turned eth0 on and B joined the claim, stopping A finds B's entry and leaves
      // the setting alone. Stopping B later finds no claim and writes 0.
      if (others.count(setting) == 0) {
        link_set_setting(family_of(setting), device_of(setting), setting_of(setting), 0);
      }
    }
  }
  delete rules;
}
