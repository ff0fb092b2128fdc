#!/usr/bin/env bash
# Builds the Debian package of a build with scripts/package, checks the tree that
# dpkg-deb unpacks as the install test checks an installation, and runs lintian on the
# package: no error may be reported.
#   tests/package_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
deb=$("$here/../scripts/package" --no-build "$1" "$out")
dpkg-deb -x "$deb" "$out/unpacked"
"$here/check_installed_tree.sh" "$out/unpacked" /usr

# The dependencies come from the programs' own libraries, and from those kivo loads itself.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libjq1 libssl3 libvdeplug2; do
  [[ " $depends," == *[\ ]"$library"[\ ,]* ]] || { echo "FAIL: Depends lacks $library: $depends" >&2; exit 1; }
done
echo "ok: Depends: $depends"

if report=$(lintian --fail-on error --allow-root "$deb" 2>&1); then
  echo "ok: lintian reports no error"
  [ -z "$report" ] || printf '%s\n' "$report"
else
  printf 'FAIL: lintian:\n%s\n' "$report" >&2
  exit 1
fi
