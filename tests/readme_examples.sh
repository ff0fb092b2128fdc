#!/usr/bin/env bash
# Checks that every example in the README's quick start is what the demo really prints:
# each "$ command" block of the first console example must appear, byte for byte, in the
# demo's output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The caller's own kivo settings (debug or trace logging, another endpoint) are not the README's.
for variable in $(compgen -e | grep '^KIVO_CLI' || true); do unset "$variable"; done
demo_out=$("$root/scripts/demo" --no-build 2>&1)
examples=$(awk '/^```console$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$root/README.md")
[ -n "$examples" ] || { echo "no console example found in README.md" >&2; exit 1; }

checked=0
block=
flush() {
  [ -n "$block" ] || return 0
  if [[ "$demo_out" != *"$block"* ]]; then
    printf 'README example not in the demo output:\n%s\n' "$block" >&2
    exit 1
  fi
  checked=$((checked + 1))
}
while IFS= read -r line; do
  if [[ "$line" == '$ '* ]]; then
    flush
    block=$line
  elif [ -n "$line" ]; then
    block+=$'\n'"$line"
  fi
done <<<"$examples"
flush
echo "$checked README examples match the demo"
