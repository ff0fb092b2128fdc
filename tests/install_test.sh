#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the installed tree on its own.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$1" --prefix /usr >/dev/null
"$here/check_installed_tree.sh" "$dest" /usr
