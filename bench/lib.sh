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
