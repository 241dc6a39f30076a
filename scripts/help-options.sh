#!/usr/bin/env bash
# Prints the options that "PROGRAM --help" lists, one line each:
#   NAME<TAB>PLACE<TAB>ARGUMENTS
# NAME as --help writes it ("-p", "--help", "-Is[cCnNs]": the name followed by one of the
# letters), aliases on lines of their own; PLACE "first", "lead" (before the device),
# "create" (right after --create-partition-table) or "device", from the description's
# opening "(first", "(before the device" or "(right after"; ARGUMENTS the argument words
# of the option column ("number", "file dir", "file..."), empty for none.
#   scripts/help-options.sh PROGRAM
set -euo pipefail
"$1" --help | awk '
    { line[NR] = $0 }
    END {
        for (i = 1; i <= NR; i++) {
            s = line[i]
            if (s !~ /^  -/) continue
            # The option column is 10 wide; a longer one fills its line and the
            # description continues on the next, indented 13.
            if (length(s) > 13 && substr(s, 13, 1) == " " && substr(s, 14, 1) != " ") {
                column = substr(s, 3, 10)
                text = substr(s, 14)
            } else if (i < NR && line[i + 1] ~ /^             [^ ]/) {
                column = substr(s, 3)
                text = substr(line[i + 1], 14)
            } else {
                # A wider column with the text after one space ("-e num[-num] clear"):
                # the words that start in the column.
                column = ""
                text = ""
                for (p = 3; p <= length(s); p += length(word)) {
                    while (substr(s, p, 1) == " ") p++
                    word = substr(s, p)
                    sub(/ .*/, "", word)
                    if (p > 14 && column != "") {
                        text = substr(s, p)
                        break
                    }
                    column = column " " word
                }
                sub(/^ /, "", column)
            }
            sub(/ +$/, "", column)
            place = "device"
            if (text ~ /^\(first/) place = "first"
            else if (text ~ /^\(before the device/) place = "lead"
            else if (text ~ /^\(right after/) place = "create"
            # The names, separated by ", ", then the argument words.
            n = 0
            while (match(column, /^-[-A-Za-z0-9]+(\[[^]]*\])?/)) {
                names[++n] = substr(column, 1, RLENGTH)
                column = substr(column, RLENGTH + 1)
                if (substr(column, 1, 2) != ", ") break
                column = substr(column, 3)
            }
            sub(/^ +/, "", column)
            gsub(/ +/, " ", column)
            # An option both texts list takes its place from the one that names it.
            for (k = 1; k <= n; k++) {
                name = names[k]
                if (!(name in places)) order[++count] = name
                if (!(name in places) || places[name] == "device") places[name] = place
                arguments[name] = column
            }
        }
        for (k = 1; k <= count; k++) {
            name = order[k]
            printf "%s\t%s\t%s\n", name, places[name], arguments[name]
        }
    }'
