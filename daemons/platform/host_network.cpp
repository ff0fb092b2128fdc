/*
 * Sets up and tears down the network around one device: addresses, nft rules and dnsmasq.
 * host_network_start first settles everything that can be checked without changing the device
 * (mode, subnet, prefix, programs, extra configuration), then assigns the addresses, and only then
 * creates the run folder, the rules and the server. The host_network object records what has to be
 * undone, so a failure of the rules or the server goes through host_network_stop with a partly
 * filled object. The chosen parameters are reported to the caller only once everything runs.
 */
#include "platform/host_network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/child_process.h"
#include "platform/dhcp_server.h"
#include "platform/link_config.h"
#include "platform/nat_rules.h"
#include "platform/subnet.h"

namespace {

constexpr uint64_t HOST_MODE = 1000;
constexpr uint64_t SHARED_MODE = 1001;
constexpr const char *DEFAULT_RUN_DIR = "/run/kivo-vmnet";

vmnet_return_t fail(const std::string &line, vmnet_return_t status, int error_number) {
  // Printing may change errno, so it comes first and errno is set last, from a value the caller
  // passed in.
  fprintf(stderr, "vmnet: %s\n", line.c_str());
  errno = error_number;
  return status;
}

// A folder or file that root writes into or reads commands from must be root's alone, or
// another user could point it elsewhere.
bool owned_alone(const struct stat &info) {
  // Mode 0755 passes; 0775 fails on the group write bit. The owner is compared with the effective
  // user, which is root when the program runs as root.
  return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool checked_dir(const std::string &path, std::string *error) {
  // An existing folder is accepted here and has to pass the ownership check below like a new one.
  // mkdir creates one level only, so the parent must exist.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create the run folder " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info = {};
  // lstat does not follow links, so a symbolic link in place of the folder is refused even if it
  // points to a suitable one.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !owned_alone(info)) {
    *error = "the run folder " + path + " must be a folder owned by root and writable by nobody else";
    return false;
  }
  return true;
}

// The run folder of this device; device names repeat across network namespaces, so the
// namespace's identity is part of the name.
bool make_run_dir(const std::string &device, std::string *path, std::string *error) {
  const char *base = getenv("VMNET_RUN_DIR");
  std::string folder = base != nullptr ? base : DEFAULT_RUN_DIR;
  if (folder.empty() || folder[0] != '/') {
    *error = "VMNET_RUN_DIR must be an absolute path";
    return false;
  }
  struct stat ns = {};
  // The inode number of this entry identifies the network namespace: device tap0 in namespace
  // 4026531840 gets the folder tap0-4026531840. If it cannot be read, 0 takes its place.
  if (stat("/proc/self/ns/net", &ns) != 0) ns.st_ino = 0;
  *path = folder + "/" + device + "-" + std::to_string(ns.st_ino);
  // The base folder comes first, since the device's folder is created inside it.
  return checked_dir(folder, error) && checked_dir(*path, error);
}

bool extra_conf(std::string *path, std::string *error) {
  const char *conf = getenv("VMNET_DNSMASQ_CONF");
  // Unset means no extra file, and path stays as it was. A variable that is set but empty is an
  // error, because its first character is not '/'.
  if (conf == nullptr) return true;
  struct stat info = {};
  if (conf[0] != '/' || lstat(conf, &info) != 0 || !S_ISREG(info.st_mode) || !owned_alone(info)) {
    *error = "VMNET_DNSMASQ_CONF=" + std::string(conf) +
             " must name a regular file owned by root and writable by nobody else";
    return false;
  }
  *path = conf;
  return true;
}

}  // namespace

// What host_network_stop has to undo. A null pointer means that step was not reached or did not
// succeed.
struct host_network {
  std::string run_dir;
  nat_rules *rules = nullptr;
  dhcp_server *server = nullptr;
};

vmnet_return_t host_network_start(xpc_object_t start, const std::string &device,
                                  xpc_object_t params, host_network **out) {
  uint64_t mode = xpc_dictionary_get_uint64(start, vmnet_operation_mode_key);
  bool shared = mode == SHARED_MODE;
  if (mode != HOST_MODE && !shared) return fail("unknown mode " + std::to_string(mode), VMNET_INVALID_ARGUMENT, EINVAL);

  ipv4_subnet subnet;
  std::string error;
  const char *gateway = xpc_dictionary_get_string(start, vmnet_start_address_key);
  // A gateway from the caller is parsed and refused if its subnet is already used elsewhere on the
  // host. Without one, a free default subnet is picked.
  if (gateway != nullptr) {
    if (!ipv4_subnet_parse(gateway, xpc_dictionary_get_string(start, vmnet_end_address_key),
                           xpc_dictionary_get_string(start, vmnet_subnet_mask_key), &subnet, &error)) {
      return fail(error, VMNET_INVALID_ARGUMENT, EINVAL);
    }
    std::string user = ipv4_subnet_user(subnet, device);
    if (!user.empty()) {
      return fail("the subnet " + ipv4_subnet_text(subnet) + " is already in use on the host (by " + user + ")",
                  VMNET_FAILURE, EADDRINUSE);
    }
  } else if (!ipv4_default_subnet(device, &subnet)) {
    return fail("every subnet 192.168.64.0/24 to 192.168.127.0/24 is in use; give --vmnet-gateway",
                VMNET_FAILURE, EADDRINUSE);
  }

  // Both modes advertise an IPv6 prefix; only shared mode routes it beyond the host.
  std::optional<ipv6_prefix> prefix;
  // An explicit prefix wins over one derived from the interface id. With neither, prefix stays
  // empty and the IPv6 steps below are skipped.
  if (const char *text = xpc_dictionary_get_string(start, vmnet_nat66_prefix_key)) {
    prefix.emplace();
    if (!ipv6_prefix_parse(text, &*prefix, &error)) return fail(error, VMNET_INVALID_ARGUMENT, EINVAL);
  } else if (const unsigned char *id = xpc_dictionary_get_uuid(start, vmnet_interface_id_key)) {
    prefix = ipv6_prefix_from_id(id);
  }

  dhcp_server_config dhcp;
  // Both programs and the extra file are checked before the device is touched, so these failures
  // leave its addresses unchanged.
  dhcp.program = find_program("dnsmasq");
  if (dhcp.program.empty()) {
    return fail("dnsmasq was not found in PATH; host and shared mode need it for DHCP and DNS",
                VMNET_FAILURE, ENOENT);
  }
  nat_rules_config nat;
  nat.program = find_program("nft");
  if (nat.program.empty()) {
    return fail("nft was not found in PATH; host and shared mode need it for their rules", VMNET_FAILURE, ENOENT);
  }
  if (!extra_conf(&dhcp.extra_conf, &error)) return fail(error, VMNET_INVALID_ARGUMENT, EINVAL);

  if (!link_set_ipv4(device, subnet.gateway, subnet.mask)) {
    return fail("cannot give " + device + " the address " + ipv4_text(subnet.gateway) + ": " + strerror(errno),
                VMNET_FAILURE, errno);
  }
  // link_setting answers -1 when the setting cannot be read, so this covers a kernel without IPv6
  // as well as a device with it switched off. Either way the network carries on with IPv4.
  if (prefix && link_setting("ipv6", device, "disable_ipv6") != 0) {
    fprintf(stderr, "vmnet: IPv6 is disabled on %s; the guests get IPv4 only\n", device.c_str());
    prefix.reset();
  }
  if (prefix) {
    // The host takes the address ending in 1: for the prefix fd00:1:2:3:: that is fd00:1:2:3::1.
    // It is set on a copy, because prefix itself is still used for the rules, the advertisements
    // and the reply.
    ipv6_prefix own = *prefix;
    own.bytes[15] = 1;
    // Usable at once: dnsmasq binds it right away, and nothing else on the link can hold it.
    link_set_setting("ipv6", device, "accept_dad", 0);
    if (!link_add_ipv6(device, own.bytes, 64)) {
      return fail("cannot give " + device + " the address " + ipv6_prefix_text(own) + "/64: " + strerror(errno),
                  VMNET_FAILURE, errno);
    }
  }

  auto *network = new host_network;
  if (!make_run_dir(device, &network->run_dir, &error)) {
    // Neither rules nor server exist yet, so there is nothing to stop and the object is simply
    // deleted.
    delete network;
    return fail(error, VMNET_FAILURE, EACCES);
  }
  nat.device = device;
  nat.subnet = subnet;
  nat.shared = shared;
  // Host mode also advertises the prefix, but leaves nat66 empty because it masquerades nothing.
  if (shared) nat.nat66 = prefix;
  network->rules = nat_rules_apply(nat, &error);
  if (network->rules == nullptr) {
    host_network_stop(network);
    return fail(error, VMNET_FAILURE, EIO);
  }
  dhcp.device = device;
  dhcp.run_dir = network->run_dir;
  dhcp.subnet = subnet;
  // Forwarding DNS queries and offering a default router both follow shared, as host mode's guests
  // have no way out through the host.
  dhcp.forward_dns = shared;
  dhcp.advertised = prefix;
  dhcp.default_router = shared;
  network->server = dhcp_server_start(dhcp, &error);
  if (network->server == nullptr) {
    host_network_stop(network);
    return fail(error, VMNET_FAILURE, EIO);
  }

  // Written after the last step that can fail, so an error return leaves params and out untouched.
  // The values are those in effect, including a subnet that was picked by default.
  xpc_dictionary_set_string(params, vmnet_start_address_key, ipv4_text(subnet.gateway).c_str());
  xpc_dictionary_set_string(params, vmnet_end_address_key, ipv4_text(subnet.last).c_str());
  xpc_dictionary_set_string(params, vmnet_subnet_mask_key, ipv4_text(subnet.mask).c_str());
  if (prefix) xpc_dictionary_set_string(params, vmnet_nat66_prefix_key, ipv6_prefix_text(*prefix).c_str());
  xpc_dictionary_set_string(params, vmnet_lease_file_key, dhcp_server_lease_file(network->run_dir).c_str());
  *out = network;
  return VMNET_SUCCESS;
}

void host_network_stop(host_network *network) {
  if (network == nullptr) return;
  // The server is null here when the rules failed to load. It is stopped before the rules go and
  // before its run folder is removed.
  dhcp_server_stop(network->server);
  nat_rules_remove(network->rules);
  // rmdir removes only an empty folder, so files still inside keep it in place; the result is
  // ignored.
  rmdir(network->run_dir.c_str());
  delete network;
}
