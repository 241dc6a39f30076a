#!/usr/bin/env bash
# Checks the shell completions against "PROGRAM --help": the option table of each one
# (completion/vuverorov.bash, completion/_vuverorov) names every option of --help and no
# other, each in its place (first, before the device, after it) and with as many
# arguments; and each completion loads in its shell.
#   scripts/check-completion.sh PROGRAM BASH-COMPLETION ZSH-COMPLETION
# A new option is one more line "'NAME|PLACE|ARGUMENTS'" in the table of both files
# (the bash file says what the words mean).
set -euo pipefail
program=$1
bash_file=$2
zsh_file=$3
status=0

help=$(bash "$(dirname "$0")/help-options.sh" "$program")
if [ -z "$help" ]; then
    echo "$program --help lists no options"
    exit 1
fi

for file in "$bash_file" "$zsh_file"; do
    table=$(sed -n "s/^    '\([-@][^|']*\)|\([a-z]*\)|\([^']*\)'\$/\1\t\2\t\3/p" "$file")
    problems=$(
        awk -F '\t' '
            # The number of arguments, and whether the last one takes all texts that follow.
            function arity(words,    n, list) {
                n = split(words, list, " ")
                return n (n > 0 && list[n] ~ /\.\.\.$/ ? "..." : "")
            }
            # The places of the table that fit a place of --help. --help tells the
            # leading texts by "(first" or "(before ..."; the test of the completions
            # against the program'"'"'s list of leading texts says which one each is. An
            # option after the device may also be a leading text (-V).
            function fits(table_place, help_place, name) {
                if (table_place ~ /^(all|first|lead)$/)
                    return help_place ~ /^(first|lead)$/ || device_entry[name]
                return table_place == help_place
            }
            FNR == NR { place[$1] = $2; args[$1] = $3; next }
            { name[FNR] = $1; where[FNR] = $2; words[FNR] = $3; if ($2 == "device") device_entry[$1] = 1 }
            END {
                for (i = 1; i <= FNR; i++) {
                    n = name[i]
                    seen[n] = 1
                    if (!(n in place)) { print "  " n ": not an option of --help"; continue }
                    if (!fits(where[i], place[n], n))
                        print "  " n ": place " where[i] ", but --help says " place[n]
                    if (arity(words[i]) != arity(args[n]))
                        print "  " n ": arguments \"" words[i] "\", but --help shows \"" args[n] "\""
                }
                for (n in place) if (!(n in seen)) print "  " n ": missing"
            }
        ' <(printf '%s\n' "$help") <(printf '%s\n' "$table")
    )
    if [ -z "$table" ]; then
        problems="  no option table"
    fi
    if [ -n "$problems" ]; then
        echo "$file does not match $program --help:"
        echo "$problems"
        status=1
    fi
done

# The completions load the way their shells load them.
loaded=$(bash --norc -c '. "$1"; complete -p vuverorov' bash "$bash_file" 2>&1) || true
if [ "$loaded" != "complete -F _vuverorov vuverorov" ]; then
    echo "$bash_file does not load: $loaded"
    status=1
fi
if command -v zsh >/dev/null; then
    dump=$(mktemp)
    loaded=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$2"
        print -r -- $_comps[vuverorov]' zsh "$(cd "$(dirname "$zsh_file")" && pwd)" "$dump" 2>&1) || true
    rm -f "$dump"
    if [ "$loaded" != "_vuverorov" ]; then
        echo "$zsh_file does not load: $loaded"
        status=1
    fi
else
    echo "zsh is not installed: the zsh completion is not loaded"
fi
if [ "$status" -eq 0 ]; then
    echo "both completions load and know all $(wc -l <<<"$help") options of --help"
fi
exit "$status"
