// The bash completion script: no descriptions; needs nothing from the bash-completion
// package, and works beside it.
#include "cmdtree.h"
#include "script.h"

namespace kivo::cmdtree {

namespace {

// The program prints one candidate per line and then ":N", whose bits steer the script: 1 gives
// up, 2 adds no blank, 4 forbids the fallback to file names, 8 reads the lines as file extensions,
// 16 asks for folders, 32 keeps the order. With "=" as a word break, "--output=js" arrives as
// three words; they are joined for the program, and its candidate "--output=json" is cut to
// "json", because readline replaces only what follows the "=". The raw string needs its own
// delimiter, since the script contains a parenthesis followed by a double quote, which would end a
// plain one.
constexpr std::string_view kBash = R"BASH(# bash completion for @PROG@
# Every candidate comes from @PROG@ itself at completion time (@PROG@ __completeNoDesc ...),
# so commands that extensions add are completed as soon as they exist.

# A word as the program sees it: quotes and backslash escapes taken away.
__@FN@_dequote() {
    local w=$1 out= q= i c
    for ((i = 0; i < ${#w}; i++)); do
        c=${w:i:1}
        if [[ -n $q ]]; then
            if [[ $c == "$q" ]]; then
                q=
            elif [[ $q == '"' && $c == '\' ]] && ((i + 1 < ${#w})); then
                i=$((i + 1))
                out+=${w:i:1}
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            q=$c
        elif [[ $c == '\' ]]; then
            i=$((i + 1))
            out+=${w:i:1}
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# Bash splits "--flag=value" at "=" (and ":"), as COMP_WORDBREAKS says; put the pieces
# that touch each other in the line back together, up to the cursor.
__@FN@_words() {
    local line=${COMP_LINE:0:COMP_POINT} pos=0 i w rest trimmed
    __@FN@_raw=()
    for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        rest=${line:pos}
        trimmed=${rest#"${rest%%[![:space:]]*}"}
        if ((i > 0)) && [[ ${#trimmed} -eq ${#rest} ]]; then
            __@FN@_raw[${#__@FN@_raw[@]}-1]+=$w
        else
            __@FN@_raw+=("$w")
        fi
        pos=$((pos + ${#rest} - ${#trimmed} + ${#w}))
    done
    # A cursor after a blank that bash gave no word of its own starts an empty one.
    ((COMP_CWORD >= ${#COMP_WORDS[@]})) && __@FN@_raw+=("")
    return 0
}

__@FN@_complete() {
    local __@FN@_raw
    __@FN@_words
    local n=${#__@FN@_raw[@]}
    ((n >= 1)) || return 0
    local prog=${__@FN@_raw[0]} raw=${__@FN@_raw[n-1]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    local -a args=()
    local i
    for ((i = 1; i < n - 1; i++)); do
        args+=("$(__@FN@_dequote "${__@FN@_raw[i]}")")
    done
    ((n >= 2)) || raw=
    local cur
    cur=$(__@FN@_dequote "$raw")

    local out
    out=$("$prog" __completeNoDesc "${args[@]}" "$cur" 2>/dev/null) || return 0
    local -a lines=()
    mapfile -t lines <<<"$out"
    local last=${lines[${#lines[@]}-1]}
    [[ $last =~ ^:([0-9]+)$ ]] || return 0
    local directive=${BASH_REMATCH[1]}
    unset 'lines[${#lines[@]}-1]'
    ((directive & 1)) && return 0

    # Readline replaces only the text after the last word break in the word, so the
    # candidates (whole words) lose what comes before it, "--flag=" for instance.
    local lead= word=$raw brk
    if [[ $raw == *[=:]* ]]; then
        word=${raw##*[=:]}
        brk=${raw:${#raw}-${#word}-1:1}
        if [[ $COMP_WORDBREAKS == *"$brk"* ]]; then
            lead=$(__@FN@_dequote "${raw%"$word"}")
        else
            word=$raw
        fi
    fi
    local has_compopt=0
    type compopt >/dev/null 2>&1 && has_compopt=1

    COMPREPLY=()
    if ((directive & 8)); then
        # The candidates are file extensions: files that have one of them, and folders.
        local f ext
        word=$(__@FN@_dequote "$word")
        while IFS= read -r f; do
            if [[ -d $f ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for ext in "${lines[@]}"; do
                [[ $f == *."$ext" ]] && COMPREPLY+=("$f") && break
            done
        done < <(compgen -f -- "$word")
        ((has_compopt)) && compopt -o filenames
        return 0
    fi
    if ((directive & 16)); then
        word=$(__@FN@_dequote "$word")
        mapfile -t COMPREPLY < <(compgen -d -- "$word")
        ((has_compopt)) && compopt -o filenames
        return 0
    fi

    # Bash shows what it is given: candidates that do not begin with the typed text (a
    # flag's fixed list of values, say) are left out here.
    local c typed
    typed=$(__@FN@_dequote "$word")
    for c in "${lines[@]}"; do
        [[ -n $lead && $c == "$lead"* ]] && c=${c#"$lead"}
        [[ $c == "$typed"* ]] || continue
        if [[ $raw == [\'\"]* ]]; then
            COMPREPLY+=("$c")
        else
            COMPREPLY+=("$(printf '%q' "$c")")
        fi
    done
    if ((${#COMPREPLY[@]} == 0 && (directive & 4) == 0)); then
        word=$(__@FN@_dequote "$word")
        mapfile -t COMPREPLY < <(compgen -f -- "$word")
        ((has_compopt)) && compopt -o filenames
        return 0
    fi
    if ((has_compopt)); then
        ((directive & 2)) && compopt -o nospace
        ((directive & 32)) && compopt -o nosort 2>/dev/null
    fi
    return 0
}

complete -F __@FN@_complete @PROG@
)BASH";

}  // namespace

// The name is taken from the root, so the script is the same whichever command of the tree this is
// called on. The shell registers the completion under that name, but at completion time the script
// runs the program by the word typed on the line, with a leading "~/" expanded, so a copy started
// by its path answers for itself. The program has to accept __completeNoDesc followed by the
// earlier words and the current one, even if empty. When it fails, or its last line is not ":" and
// a number, the script offers nothing. A failed write is returned to the caller.
Error Command::GenBashCompletion(io::Writer& out) {
  return out.Write(detail::FillScript(kBash, Root().Name()));
}

}  // namespace kivo::cmdtree
