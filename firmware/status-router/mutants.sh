#!/usr/bin/env bash
# Builds broken variants of the status-router module and runs the firmware tests on each.
# A variant that passes them shows a hole in the tests. Each patch in mutants/ makes one
# variant from a copy of the module's source; all are built in one scratch tree, in which
# only the module changes from one variant to the next.
#   firmware/status-router/mutants.sh    prints "killed" or "survived" per variant and
#                                        exits 1 if any survived, 2 if one cannot be made
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=${KIVO_BUILD_JOBS:-3}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/status-router-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
module=$scratch/module
build=$scratch/build
mkdir "$module"
cp "$here/status_router.c" "$here/pi.h" "$module/"

# The harness and the tests are built once, without debug information: only speed matters.
if ! cmake -S "$root" -B "$build" -G Ninja -DSTATUS_ROUTER_MODULE_SOURCE="$module/status_router.c" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1" \
    >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  echo "mutants: cannot configure the scratch tree" >&2
  exit 2
fi

# Builds the module from what is in $module and runs the firmware tests on it, with the
# log in $scratch/$1.*.log. Returns 0 when they pass, 1 when they fail, 2 when it does
# not build.
build_and_test() {
  if ! cmake --build "$build" -j "$jobs" --target status_router_test >"$scratch/$1.build.log" 2>&1; then
    return 2
  fi
  "$build/firmware/status-router/status_router_test" >"$scratch/$1.test.log" 2>&1 || return 1
}

# On the module as it is, the tests must pass, or a failure on a variant would mean nothing.
status=0
build_and_test unchanged || status=$?
if [ "$status" -ne 0 ]; then
  echo "mutants: the firmware tests do not pass on the module itself" >&2
  tail -n 20 "$scratch/unchanged.build.log" "$scratch/unchanged.test.log" 2>/dev/null >&2 || true
  exit 2
fi

survived=0
broken=0
for patch in "$here"/mutants/*.patch; do
  name=$(basename "$patch" .patch)
  cp "$here/status_router.c" "$module/status_router.c"
  if ! patch --quiet --forward -p1 -d "$module" <"$patch" >"$scratch/$name.patch.log" 2>&1; then
    echo "$name: the patch no longer applies"
    sed 's/^/    /' "$scratch/$name.patch.log"
    broken=1
    continue
  fi
  status=0
  build_and_test "$name" || status=$?
  case $status in
    0)
      echo "$name: survived"
      survived=1
      ;;
    1)
      # One line per failed test as it ends: "[  FAILED  ] Suite.Test (12 ms)".
      log=$scratch/$name.test.log
      failures=$(grep -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" |
        sed -E 's/^\[  FAILED  \] /    /; s/, where GetParam.*//; s/ \([0-9]+ ms\)$//' || true)
      if [ -n "$failures" ]; then
        count=$(printf '%s\n' "$failures" | wc -l)
        echo "$name: killed ($count tests failed)"
        printf '%s\n' "$failures" | head -n 6
        if [ "$count" -gt 6 ]; then echo "    and $((count - 6)) more"; fi
      else
        echo "$name: killed (the test program failed: $(tail -n 1 "$log"))"
      fi
      ;;
    *)
      echo "$name: does not build"
      tail -n 20 "$scratch/$name.build.log" | sed 's/^/    /'
      broken=1
      ;;
  esac
done

if [ "$broken" -ne 0 ]; then exit 2; fi
exit "$survived"
