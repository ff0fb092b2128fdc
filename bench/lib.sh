# Shared helpers of the benchmark scripts. Source it: . "$(dirname "$0")/../lib.sh"
set -euo pipefail
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN="$BENCH_ROOT/build/bin"

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run scripts/install-deps)" >&2; exit 2; }
  done
}

# compare_medians FIGURE TARGET_TEXT OURS_CMD PEER_CMD [hyperfine options...]
# Runs both commands in one hyperfine run and prints one result line:
#   FIGURE  ours=<median>s  peer=<median>s  ratio=<ours/peer>  target <TARGET_TEXT>
compare_medians() {
  local figure=$1 target=$2 ours=$3 peer=$4
  shift 4
  local json
  json=$(mktemp)
  hyperfine --style none --export-json "$json" "$@" "$ours" "$peer" >/dev/null
  jq -r --arg f "$figure" --arg t "$target" '
    (.results[0].median) as $o | (.results[1].median) as $p |
    "\($f)\tours=\($o * 1e6 | round / 1e6)s\tpeer=\($p * 1e6 | round / 1e6)s\tratio=\(($o / $p) * 100 | round / 100)\ttarget \($t)"' "$json"
  rm -f "$json"
}

# age_files DIR: extension files have been in place a while when kivo starts. The stand-in
# keeps the list of files that old instead of reading them for every request, as the
# application keeps its own; but a file's change time says now, whatever touch sets, and the
# stand-in does not trust a file changed in the last two seconds. Wait those out.
age_files() {
  find "$1" -type f -exec touch -d '1 hour ago' {} +
  sleep 2.5
}

# compare_settings FIGURE TARGET PIN OURS_VARS OURS_CMD PEER_VARS PEER_CMD: two kivo runs that
# differ in their environment, timed without a shell and without a wrapper program (env,
# taskset) starting with each run: the variables (NAME=VALUE words) and the pinning (a
# taskset processor list, or "" for none) are set for hyperfine itself. The two are timed in
# turn, five blocks each, so that a drift in the machine's speed touches both alike. Prints
#   FIGURE  ours=<median>s  peer=<median>s  ratio=<ours/peer>  cpu ours=<mean>s  peer=<mean>s
#   cpu ratio=<ours/peer>  target <TARGET>
# where cpu is user + system time per run.
compare_settings() {
  local figure=$1 target=$2 pin=$3 ours_vars=$4 ours_cmd=$5 peer_vars=$6 peer_cmd=$7
  local work pinning=()
  work=$(mktemp -d)
  [ -n "$pin" ] && pinning=(taskset -c "$pin")
  env $ours_vars "${pinning[@]}" hyperfine --style none -N --warmup 3 --runs 3 "$ours_cmd" >/dev/null
  env $peer_vars "${pinning[@]}" hyperfine --style none -N --warmup 3 --runs 3 "$peer_cmd" >/dev/null
  for block in 1 2 3 4 5; do
    env $ours_vars "${pinning[@]}" hyperfine --style none -N --runs 12 --export-json "$work/ours$block" "$ours_cmd" >/dev/null
    env $peer_vars "${pinning[@]}" hyperfine --style none -N --runs 12 --export-json "$work/peer$block" "$peer_cmd" >/dev/null
  done
  cat "$work"/ours? >"$work/ours"
  cat "$work"/peer? >"$work/peer"
  jq -rn --arg f "$figure" --arg t "$target" --slurpfile o "$work/ours" --slurpfile p "$work/peer" '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def wall: [.[].results[0].times[]] | median;
    def cpu: [.[].results[0] | .user + .system] | add / length;
    def s6: . * 1e6 | round / 1e6;
    def r2: . * 100 | round / 100;
    ($o | wall) as $ow | ($p | wall) as $pw | ($o | cpu) as $oc | ($p | cpu) as $pc |
    "\($f)\tours=\($ow | s6)s\tpeer=\($pw | s6)s\tratio=\($ow / $pw | r2)\tcpu ours=\($oc | s6)s\tpeer=\($pc | s6)s\tcpu ratio=\($oc / $pc | r2)\ttarget \($t)"'
  rm -rf "$work"
}
