# Types command lines into an interactive shell on a pseudo-terminal and reports what
# completion made of them.
#   zsh -f pty_drive.zsh SHELL-COMMAND SETUP-FILE CASES-FILE
# SETUP-FILE holds lines run first; the shell must bind Ctrl-X to print
# "BUFFER:[<line>]" and then "DONE", and clear the line. CASES-FILE holds one command
# line a case; each is typed with a Tab after it. For every case the output is
# "== <line>" and then what the terminal showed, control sequences taken out.
# With DRIVE_MARK set, the shell prints that text once a completion is over.
zmodload zsh/zpty || exit 2
local shell_cmd=$1 setup=$2 cases=$3
zpty sh "$shell_cmd" || exit 2

# Reads until a line matches the pattern or nothing has come for a while; bounded.
collect() {
    local pattern=$1 quiet_limit=$2 line quiet=0 i
    REPLY=""
    for i in {1..400}; do
        if zpty -r -t sh line; then
            REPLY+=$line
            quiet=0
            [[ -n $pattern && $line == *${~pattern}* ]] && return 0
        else
            sleep 0.05
            (( ++quiet >= quiet_limit )) && return 1
        fi
    done
    return 1
}

local line
while IFS= read -r line; do
    zpty -w sh "$line"
done < $setup
# The echo of this line holds "$((6*7))"; only its output holds 42.
zpty -w sh 'echo $((6*7))READY'
collect '42READY' 100 || { print "shell did not start"; exit 3; }

while IFS= read -r line; do
    zpty -w -n sh "$line"$'\t'
    # Keys typed while completion runs could cut it short: wait until it is over, for
    # the shell's own marker when it prints one after completing (DRIVE_MARK), else for
    # a quiet moment.
    if [[ -n $DRIVE_MARK ]]; then
        collect "$DRIVE_MARK" 400
    else
        collect '' 8
    fi
    local shown=$REPLY
    zpty -w -n sh $'\x18'
    collect 'DONE' 100
    shown+=$REPLY
    print -r -- "== $line"
    print -r -- "$shown" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\x1b[=>]//g' | tr -d '\r\a'
done < $cases
zpty -d sh
