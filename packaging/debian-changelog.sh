#!/usr/bin/env bash
# Writes the Debian changelog of the package from CHANGELOG.md: an entry for each version
# ("## VERSION - YYYY-MM-DD") with its "- " items, wrapped to 78 columns.
#   packaging/debian-changelog.sh CHANGELOG.md MAINTAINER VERSION >changelog
# Fails when CHANGELOG.md has no entry for VERSION, the version being packaged.
set -euo pipefail
changes=$1
maintainer=$2
version=$3

if ! grep -q "^## ${version//./\\.} - [0-9]" "$changes"; then
    echo "$changes has no entry \"## $version - YYYY-MM-DD\" for the version $version" >&2
    exit 1
fi

LC_ALL=C awk -v maintainer="$maintainer" '
    function flush_item(    n, words, i, line) {
        if (item == "") return
        n = split(item, words, " ")
        line = "  *"
        for (i = 1; i <= n; i++) {
            if (length(line) + 1 + length(words[i]) > 78 && line !~ /^ *\*?$/) {
                print line
                line = "   "
            }
            line = line " " words[i]
        }
        print line
        item = ""
    }
    function close_entry() {
        flush_item()
        if (entry != "") printf "\n -- %s  %s\n\n", maintainer, date
    }
    /^## / {
        close_entry()
        entry = $2
        date = ""
        cmd = "date -u -R -d " $4
        cmd | getline date
        close(cmd)
        if (date == "") {
            print "CHANGELOG.md: no date in \"" $0 "\"" > "/dev/stderr"
            exit 1
        }
        printf "vuverorov (%s) unstable; urgency=medium\n\n", entry
        next
    }
    entry == "" { next }
    /^- / { flush_item(); item = substr($0, 3); next }
    /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
    { flush_item() }
    END { close_entry() }
' "$changes"
