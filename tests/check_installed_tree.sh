#!/usr/bin/env bash
# Checks an installed tree from its files alone:
#   tests/check_installed_tree.sh ROOT PREFIX
# ROOT is where the tree lies (a DESTDIR, an unpacked package), PREFIX the prefix it was
# installed for (/usr, /usr/local). The programs run, each shell completes "kivo ver" from
# the installed completion file with nothing set up but the prefix's standard folders,
# every man page renders without a warning, and the systemd units verify.
set -euo pipefail
root=$(cd "$1" && pwd)
prefix=$2
tree=$root$prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Every program runs in a clean environment: nothing of the caller's configuration, and
# kivo never reaches a running application.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/plugins"
clean_env=(env -i "HOME=$work/home" "XDG_CONFIG_HOME=$work/config" "XDG_DATA_HOME=$work/data"
  "XDG_DATA_DIRS=$tree/share" "PATH=$tree/bin:$tree/sbin:/usr/bin:/bin" "TERM=dumb"
  "LANG=C.UTF-8" "KIVO_CLI_API_SOCKET=unix://$work/no-application.sock" "KIVO_CLI_PLUGIN_ROOT=$work/plugins")

# ---- programs ---------------------------------------------------------------------
expect_output() {  # NAME EXPECTED COMMAND...
  local name=$1 expected=$2 out status
  shift 2
  if out=$("${clean_env[@]}" "$@" 2>&1); then status=0; else status=$?; fi
  if ((status != 0)); then
    fail "$name: exit status $status: $out"
  elif [[ $out != "$expected" ]]; then
    fail "$name: printed $(printf %q "$out"), expected $(printf %q "$expected")"
  else
    pass "$name"
  fi
}
expect_output "kivo version" $'version: v0.13.0\ncommit: dfd127a' "$tree/bin/kivo" version
expect_output "quaybridge --version" c630eb8 "$tree/sbin/quaybridge" --version
expect_output "ferrywire --version" 7d5463a "$tree/sbin/ferrywire" --version
if "${clean_env[@]}" "$tree/bin/kivo-appsim" --help | grep -q '^Usage: '; then
  pass "kivo-appsim --help"
else
  fail "kivo-appsim --help printed no usage"
fi
image=$tree/lib/kivo/firmware/status-router.efi
if [[ -f $image && $(head -c 2 "$image") == MZ ]]; then
  pass "firmware image"
else
  fail "no PE image at $image"
fi

# ---- completion -------------------------------------------------------------------
# Each shell reports what it made of "kivo ver" and the file its kivo completion came from:
# the shells have folders of their own under /usr, where another kivo could lie.
expect_completion() {  # SHELL REPORTED EXPECTED
  if [[ $2 == "$3" ]]; then pass "$1 completes kivo ver"; else fail "$1: $2 (expected: $3)"; fi
}
# bash: bash-completion's own loader finds the file (through XDG_DATA_DIRS) when the
# command is first completed; its function is then called as readline calls it.
bash_out=$("${clean_env[@]}" bash --norc --noprofile -c '
  . /usr/share/bash-completion/bash_completion
  complete -p kivo >/dev/null 2>&1 && { echo "kivo completed before loading"; exit 1; }
  _completion_loader kivo
  spec=$(complete -p kivo) || exit 1
  fn=${spec#*-F }
  fn=${fn%% *}
  COMP_WORDS=(kivo ver) COMP_CWORD=1 COMP_LINE="kivo ver" COMP_POINT=8 COMPREPLY=()
  "$fn" kivo ver kivo 2>/dev/null
  shopt -s extdebug
  from=$(declare -F "$fn")
  printf "%s from %s\n" "${COMPREPLY[*]}" "${from#* * }"' 2>&1) || true
expect_completion bash "$bash_out" "version from $tree/share/bash-completion/completions/kivo"

# zsh: an interactive shell without any start-up file on a pseudo-terminal, with the
# prefix's vendor folder on the function path and compinit run; Tab is bound to complete
# and then show the line, so that nothing is read before the completion is over.
cat > "$work/drive.zsh" <<'ZSH'
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i || exit 2
zpty -w shell "fpath=($1 \$fpath); autoload -U compinit; compinit -u -d $2/zcompdump"
zpty -w shell 'complete-and-show() { zle complete-word; zle -I; print -r -- "SHOWN:[$BUFFER from ${functions_source[_kivo]}]"; BUFFER=; }'
zpty -w shell 'zle -N complete-and-show; bindkey "^I" complete-and-show'
zpty -w shell 'echo $((6*7))READY'
seen=
for i in {1..600}; do
  if zpty -r -t shell line; then
    seen+=$line
    [[ $line == *42READY* ]] && break
  else
    sleep 0.05
  fi
done
[[ $seen == *42READY* ]] || { print -r -- "shell did not start: $seen"; exit 3; }
zpty -w -n shell $'kivo ver\t'
for i in {1..600}; do
  if zpty -r -t shell line; then
    if [[ $line == *SHOWN:\[*\]* ]]; then
      line=${line#*SHOWN:\[}
      print -r -- "${line%%\]*}"
      zpty -d shell
      exit 0
    fi
  else
    sleep 0.05
  fi
done
print -r -- "no completion shown"
exit 4
ZSH
zsh_out=$("${clean_env[@]}" zsh -f "$work/drive.zsh" "$tree/share/zsh/vendor-completions" "$work" 2>&1) || true
expect_completion zsh "$zsh_out" "kivo version  from $tree/share/zsh/vendor-completions/_kivo"

# fish: vendor completions are found through XDG_DATA_DIRS; the configuration folders are
# the empty ones of the clean environment.
fish_out=$("${clean_env[@]}" fish -c '
  set -l found (complete -C "kivo ver" | string split -f1 \t)
  echo "$found from "(functions --details __kivo_candidates)' 2>&1) || true
expect_completion fish "$fish_out" "version from $tree/share/fish/vendor_completions.d/kivo.fish"

# ---- man pages --------------------------------------------------------------------
pages=()
while IFS= read -r -d '' page; do pages+=("$page"); done < <(find "$tree/share/man" -type f -print0 | sort -z)
names=$(for p in "${pages[@]}"; do basename "$p"; done | sed 's/\.gz$//' | sort | tr '\n' ' ')
if [[ $names == "ferrywire.8 kivo-appsim.1 kivo.1 quaybridge.8 " ]]; then
  pass "man pages: $names"
else
  fail "man pages: $names"
fi
for page in "${pages[@]}"; do
  # What lintian runs, at the width of a terminal.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || true
  if [[ -z $warnings ]]; then pass "renders: ${page#"$tree"/}"; else fail "${page#"$tree"/}: $warnings"; fi
done
kivo_page=$(ls "$tree"/share/man/man1/kivo.1* 2>/dev/null | head -1)
if [[ -n $kivo_page ]]; then
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$kivo_page" 2>/dev/null)
  # Every command that the installed kivo lists, and the hidden ones it has, has its section.
  listed=$("${clean_env[@]}" "$tree/bin/kivo" --help | awk '/^Available Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
  [[ -n $listed ]] || fail "kivo --help listed no commands"
  for cmd in $listed api "api get" "api post" env; do
    if grep -q "^   kivo $cmd\( \|$\)" <<<"$rendered"; then pass "kivo(1) has kivo $cmd"; else fail "kivo(1) lacks kivo $cmd"; fi
  done
  for section in OPTIONS ENVIRONMENT "EXIT STATUS" FILES; do
    grep -qx "$section" <<<"$rendered" || fail "kivo(1) lacks $section"
  done
  grep -q -- "--debug" <<<"$rendered" || fail "kivo(1) lacks --debug"
  grep -q "KIVO_CLI_API_SOCKET" <<<"$rendered" || fail "kivo(1) lacks KIVO_CLI_API_SOCKET"
fi

# ---- systemd units ----------------------------------------------------------------
units=()
while IFS= read -r -d '' unit; do units+=("$unit"); done < <(find "$root" -path '*/systemd/system/*' -name '*.service' -print0 | sort -z)
unit_names=$(for u in "${units[@]}"; do basename "$u"; done | tr '\n' ' ')
if [[ $unit_names == "ferrywire@.service quaybridge@.service " ]]; then
  pass "units: $unit_names"
else
  fail "units: $unit_names"
fi
for unit in "${units[@]}"; do
  # Inside ROOT: the programs they start and the man pages they name must be installed.
  if out=$(MANPATH=$tree/share/man SYSTEMD_LOG_LEVEL=notice \
      systemd-analyze verify --recursive-errors=no --root="$root" "$unit" 2>&1) && [[ -z $out ]]; then
    pass "verifies: $(basename "$unit")"
  else
    fail "$(basename "$unit"): $out"
  fi
done

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every check passed"
