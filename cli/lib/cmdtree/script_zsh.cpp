// The zsh completion script: descriptions, compdef, file and folder fallbacks.
#include "cmdtree.h"
#include "script.h"

namespace kivo::cmdtree {

namespace {

// Holds the zsh completer as a raw-string template and writes it out for the root command's name.
// The shell function runs the program with the words before the cursor and reads the bits from the
// last line, such as ":36". Bit 1 gives up, 8 and 16 complete paths, 2 adds no blank, 32 keeps the
// order, and 4 stops file names from standing in when there are no candidates. The funcstack test
// at the end matters on autoload, where the first call runs the file's body; sourcing just defines
// the function.
constexpr std::string_view kZsh = R"ZSH(#compdef @PROG@
compdef _@PROG@ @PROG@

# zsh completion for @PROG@
# Every candidate comes from @PROG@ itself at completion time (@PROG@ __complete ...),
# so commands that extensions add are completed as soon as they exist.

_@PROG@() {
    local prog=${(Q)words[1]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    local -a args
    args=("${(@Q)words[2,CURRENT-1]}")
    local cur=${(Q)PREFIX}

    local out
    out=$("$prog" __complete "${args[@]}" "$cur" 2>/dev/null) || return 1
    local -a lines
    lines=("${(@f)out}")
    local last=${lines[-1]}
    [[ $last == :<-> ]] || return 1
    local -i directive=${last#:}
    lines=("${(@)lines[1,-2]}")
    (( directive & 1 )) && return 1

    if (( directive & 8 )); then
        # The candidates are file extensions: files that have one of them, and folders.
        # Not _files -g, which offers every file when none has one of them.
        [[ $cur == -*=* ]] && compset -P '*='
        if (( ${#lines} )); then
            local -a expl
            local -i found=1
            _wanted files expl file _path_files -g "*.(${(j:|:)lines})(-.)" && found=0
            _wanted directories expl folder _path_files -/ && found=0
            return found
        fi
        _files
        return
    fi
    if (( directive & 16 )); then
        [[ $cur == -*=* ]] && compset -P '*='
        _files -/
        return
    fi

    # _describe takes "value:description"; a colon inside the value is escaped.
    local -a described
    local line value
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            described+=("${value//:/\\:}:${line#*$'\t'}")
        else
            described+=("${value//:/\\:}")
        fi
    done
    local -a opts
    (( directive & 2 )) && opts+=(-S '')
    local order=-J
    (( directive & 32 )) && order=-V
    if (( ${#described} )); then
        _describe $order 'completions' described "${opts[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    [[ $cur == -*=* ]] && compset -P '*='
    _files
}

# Loaded from the function path, the file's body is the function: define it, then run it.
if [[ ${funcstack[1]} == _@PROG@ ]]; then
    _@PROG@ "$@"
fi
)ZSH";

}  // namespace

// The script does not filter by the typed text: _describe passes the candidates on and zsh keeps
// those that fit, so after "-o r" only "raw" is left of yaml, json and raw.
Error Command::GenZshCompletion(io::Writer& out) {
  return out.Write(detail::FillScript(kZsh, Root().Name()));
}

}  // namespace kivo::cmdtree
