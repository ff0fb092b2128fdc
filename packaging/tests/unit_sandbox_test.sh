#!/usr/bin/env bash
# Starts and stops an installed daemon in shared mode under the sandbox that its installed
# unit file asks for, imitated without systemd: the unit's capability bounding set and no
# new privileges; every file, /proc/sys included, read-only but the unit's runtime folders
# (on a /run of its own) and its ReadWritePaths=. The daemon must come up with dnsmasq
# serving as another user and the uplink's forwarding on, and must leave nothing behind on
# SIGTERM. Runs in a mount and network namespace of its own; skips without root.
#   packaging/tests/unit_sandbox_test.sh BUILD_DIR quaybridge|ferrywire
set -euo pipefail
build=$1
daemon_name=$2
if [[ $daemon_name == ferrywire && -n ${KIVO_SANITIZED:-} ]]; then
  echo "skipped: libvdeplug's RTLD_DEEPBIND modules cannot load under the sanitizer runtime"
  exit 77
fi
tools=(unshare setpriv dnsmasq nft ip)
[[ $daemon_name == ferrywire ]] && tools+=(vde_switch)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null || [[ $(id -u) != 0 ]]; then
    echo "skipped: needs root and $tool"
    exit 77
  fi
done
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
unit=$stage/usr/lib/systemd/system/$daemon_name@.service
setting() { sed -n "s/^$1=//p" "$unit"; }

[[ $(setting NoNewPrivileges) == yes && $(setting ProtectSystem) == strict && $(setting ProtectKernelTunables) == yes ]] ||
  { echo "FAIL: the unit no longer asks for the sandbox imitated here" >&2; exit 1; }
caps=$(setting CapabilityBoundingSet | tr ' ' '\n' | sed -n 's/^CAP_\(.*\)/+\L\1/p' | paste -sd,)
runtime=$(setting RuntimeDirectory | tr '\n' ' ')
writable=$(setting ReadWritePaths | tr '\n' ' ')
# The command line as systemd makes it, for the instance "box", with the staged program.
environment=()
while IFS= read -r assignment; do environment+=("${assignment//%i/box}"); done < <(setting Environment)
command=$(setting ExecStart)
command=${command/\/usr\/sbin\//$stage/usr/sbin/}

cat >"$stage/inside.sh" <<'INSIDE'
set -uo pipefail
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
for folder in $RUNTIME; do mkdir -m 0755 "/run/$folder"; done
# ferrywire's switch lies where the unit expects one, started before / turns read-only.
if [[ $DAEMON == ferrywire ]]; then
  mkdir -m 0755 /run/vde2
  vde_switch --sock "$FERRYWIRE_SWITCH" --daemon --pidfile /run/vde2/switch.pid
  # --daemon returns before the switch has made its socket and pid file; both must be in
  # place before /run turns read-only.
  for _ in $(seq 200); do
    [[ -S $FERRYWIRE_SWITCH/ctl && -s /run/vde2/switch.pid ]] && break
    sleep 0.05
  done
  [[ -S $FERRYWIRE_SWITCH/ctl && -s /run/vde2/switch.pid ]] || { echo "FAIL: vde_switch did not start" >&2; exit 1; }
  trap 'kill "$(cat /run/vde2/switch.pid)"' EXIT
fi
mount -o remount,bind,ro /
mount -o remount,bind,ro /run
for folder in $RUNTIME; do mount --bind "/run/$folder" "/run/$folder"; mount -o remount,bind,rw "/run/$folder"; done
mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys
for path in $WRITABLE; do
  optional=0
  [[ $path == -* ]] && { optional=1; path=${path#-}; }
  if [[ ! -e $path ]]; then (( optional )) || fail "$path does not exist"; continue; fi
  mount --bind "$path" "$path"
  mount -o remount,bind,rw "$path"
done
touch /etc/.sandbox-probe 2>/dev/null && fail "/etc is writable"
(echo 1 >/proc/sys/net/ipv4/ip_forward) 2>/dev/null && fail "/proc/sys/net/ipv4/ip_forward is writable"

# An uplink with default routes, as shared mode's traffic leaves by them.
ip link set lo up
ip link add uplink type veth peer name uplink-peer
ip link set uplink-peer up
ip link set uplink up
ip addr add 198.51.100.2/24 dev uplink
ip route add default via 198.51.100.1
ip -6 addr add 2001:db8:77::2/64 dev uplink nodad
ip -6 route add default via 2001:db8:77::1

eval "set -- $COMMAND"
setpriv --bounding-set=-all,"$CAPS" --inh-caps=-all --no-new-privs -- "$@" >&3 2>&3 &
daemon=$!
for _ in $(seq 200); do
  grep -q vmnet_lease_file_key "$LOG" && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q vmnet_lease_file_key "$LOG"; then
  fail "the daemon did not start under the unit's sandbox"
  cat "$LOG" >&2
  wait "$daemon"
  exit 1
fi
lease_file=$(sed -n 's/.*vmnet_lease_file_key: //p' "$LOG")
[[ $lease_file == /run/kivo-vmnet/* && -e $lease_file ]] || fail "lease file $lease_file"
server=$(pgrep -P "$daemon" -x dnsmasq) || fail "no dnsmasq"
[[ -n $server && $(ps -o user= -p "$server") != root ]] || fail "dnsmasq still runs as root"
nft list table inet kivo_vmnet_vmnet0 >/dev/null || fail "no nftables table"
[[ $(cat /proc/sys/net/ipv4/conf/uplink/forwarding) == 1 ]] || fail "the uplink does not forward"

kill -TERM "$daemon"
for _ in $(seq 300); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$daemon" 2>/dev/null; then
  fail "the daemon did not end within 15 s of SIGTERM"
  [[ -n $server ]] && kill -KILL "$server"
fi
wait "$daemon"
status=$?
[[ $status == 1 ]] || fail "exit status $status"
nft list table inet kivo_vmnet_vmnet0 >/dev/null 2>&1 && fail "the table is left"
[[ -z $(ls -A /run/kivo-vmnet) ]] || fail "left in /run/kivo-vmnet: $(ls -A /run/kivo-vmnet)"
ip link show dev vmnet0 >/dev/null 2>&1 && fail "the device is left"
[[ $(cat /proc/sys/net/ipv4/conf/uplink/forwarding) == 0 ]] || fail "the uplink's forwarding is left on"
(( failed )) && { cat "$LOG" >&2; exit 1; }
echo "ok: $DAEMON starts and stops cleanly under its unit's sandbox"
INSIDE

# Opened here, so that it stays writable inside the read-only file system.
exec 3>"$stage/daemon.log"
group_option=--socket-group=root
[[ $daemon_name == ferrywire ]] && group_option=--vde-group=root
options_variable=${daemon_name^^}_OPTIONS
DAEMON=$daemon_name RUNTIME=$runtime WRITABLE=$writable CAPS=$caps COMMAND=$command LOG=$stage/daemon.log \
  env "${environment[@]}" "$options_variable=$group_option --vmnet-gateway=198.18.77.1" \
  unshare --mount --net bash "$stage/inside.sh"
