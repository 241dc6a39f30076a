#!/usr/bin/env bash
# Checks the manual page: groff and man find nothing to warn of, and every option that
# "vuverorov --help" lists appears in it.
#   scripts/check-manpage.sh PROGRAM MANPAGE
# Exits with 77 (a skipped test for ctest) when groff or man is not installed.
set -euo pipefail
program=$1
page=$2

for tool in groff man; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed: the manual page is not checked"
        exit 77
    fi
done

status=0
warnings=$(
    groff -ww -z -man "$page" 2>&1 || echo "groff failed"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed"
)
if [ -n "$warnings" ]; then
    echo "$page: warnings:"
    echo "$warnings"
    status=1
fi

# The names of the options of --help, "-Is[cCnNs]" as "-Is".
options=$(bash "$(dirname "$0")/help-options.sh" "$program" | cut -f1 | sed 's/\[.*//' | sort -u)
if [ -z "$options" ]; then
    echo "$program --help lists no options"
    exit 1
fi

# The page as a reader sees it, in plain ASCII.
text=$(groff -man -Tascii -P-c -P-b -P-u "$page" 2>/dev/null)
missing=()
for option in $options; do
    if ! grep -Eq -- "(^|[^-A-Za-z0-9])${option}([^-A-Za-z0-9]|\$)" <<<"$text"; then
        missing+=("$option")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "$page does not describe these options of --help: ${missing[*]}"
    status=1
fi
if [ "$status" -eq 0 ]; then
    echo "$page: no warnings, all $(wc -w <<<"$options") options of --help described"
fi
exit "$status"
