// The fish completion script: descriptions, file and folder fallbacks.
#include "cmdtree.h"
#include "script.h"

namespace kivo::cmdtree {

namespace {

// Reads the same closing ":N" line and bits as the bash script, but calls __complete, whose
// candidates may carry a description after a tab; "string split -f1" cuts it off where the bare
// value is needed. For "--file=sr" lead is "--file=" and word is "sr", so the path "src/" is
// offered as "--file=src/". With bit 2 a lone "json" is joined by "json.", and with two choices
// fish adds no blank. The -k at the end keeps the printed order, which is why the script sorts
// unless bit 32 is set.
constexpr std::string_view kFish = R"FISH(# fish completion for @PROG@
# Every candidate comes from @PROG@ itself at completion time (@PROG@ __complete ...),
# so commands that extensions add are completed as soon as they exist.

function __@FN@_candidates --description 'Candidates from @PROG@ for the word at the cursor'
    set -l tokens (commandline -opc)
    set -l raw (commandline -ct)
    set -l cur (string unescape -- $raw 2>/dev/null; or string trim -l -c "\"'" -- $raw)
    test (count $cur) -eq 0; and set cur ''
    set -l out (command $tokens[1] __complete $tokens[2..-1] $cur 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    string match -qr '^:[0-9]+$' -- $out[-1]; or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    test (math "bitand($directive, 1)") -eq 0; or return

    # After "--flag=" file names are completed behind that prefix.
    # (An empty list would make "$lead$path" empty too, so lead is always one element.)
    set -l lead (string match -r -- '^-[^=]*=' $cur; or echo '')
    set -l word (string replace -r -- '^-[^=]*=' '' $cur)

    if test (math "bitand($directive, 8)") -ne 0
        for entry in (__fish_complete_path $word)
            set -l path (string split -f1 \t -- $entry)
            if string match -q -- '*/' $path
                echo $lead$path
                continue
            end
            for ext in $out
                if string match -q -- "*.$ext" $path
                    echo $lead$path
                    break
                end
            end
        end
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        for entry in (__fish_complete_directories $word)
            echo $lead(string split -f1 \t -- $entry)
        end
        return
    end

    if test (count $out) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            for entry in (__fish_complete_path $word)
                echo $lead(string split -f1 \t -- $entry)
            end
        end
        return
    end
    # fish puts a blank after a lone candidate; a second one that only extends it keeps
    # the cursor at the end of the word.
    if test (math "bitand($directive, 2)") -ne 0; and test (count $out) -eq 1
        set -l value (string split -f1 \t -- $out[1])
        set out $value $value.
    end
    if test (math "bitand($directive, 32)") -ne 0
        printf '%s\n' $out
    else
        printf '%s\n' $out | sort
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -k -a '(__@FN@_candidates)'
)FISH";

}  // namespace

// Uses the root's name from any command of the tree. The script first erases completions
// registered for that name, so loading it again does not double them, and registers with -f, which
// turns off fish's own file names; the script therefore has to offer files itself.
Error Command::GenFishCompletion(io::Writer& out) {
  return out.Write(detail::FillScript(kFish, Root().Name()));
}

}  // namespace kivo::cmdtree
