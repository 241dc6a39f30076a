#!/usr/bin/env bash
# Builds the Debian package in a build directory (default build/, configured already),
# checks it with lintian (no error), installs it with dpkg -i, checks the installed
# program, manual page and completions, and removes the package again.
#   scripts/package-test.sh [BUILD-DIR]
# Installing needs root; without it, or when vuverorov is installed on the machine
# already (the test would replace and then remove it), only the package and lintian are
# checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
deb=$build/vuverorov_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
cmake --build "$build" --target package >/dev/null 2>&1 || cmake --build "$build" --target package
[ -f "$deb" ] || {
    echo "the package target made no $deb" >&2
    exit 1
}
echo "== $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Section\|Depends\):/  \1:/p'

lintian --allow-root --fail-on error "$deb"

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package is not installed"
    exit 0
fi
if dpkg-query -W -f '${Status}' vuverorov 2>/dev/null | grep -q ' installed$' ||
    [ -e /usr/bin/vuverorov ]; then
    echo "vuverorov is installed on this machine already: the package is not installed over it"
    exit 0
fi

remove() { dpkg -r vuverorov >/dev/null || true; }
trap remove EXIT
# Also where the system leaves manual pages and documents out of packages.
dpkg --path-include='/usr/share/man/*' --path-include='/usr/share/doc/vuverorov/*' \
    -i "$deb" >/dev/null

fail() {
    echo "installed package: $*" >&2
    exit 1
}
[ "$(/usr/bin/vuverorov --version | sed -n 3p)" = "vuverorov $version" ] ||
    fail "vuverorov --version does not end with \"vuverorov $version\""
[ "$(man -w vuverorov)" = /usr/share/man/man1/vuverorov.1.gz ] ||
    fail "man -w vuverorov does not find the manual page"
[ -f /usr/share/doc/vuverorov/copyright ] && [ -f /usr/share/doc/vuverorov/README.md ] &&
    [ -f /usr/share/doc/vuverorov/vuverorov-output.schema.json ] ||
    fail "no copyright, README or JSON schema in /usr/share/doc/vuverorov"
loaded=$(bash --norc -c '. /usr/share/bash-completion/completions/vuverorov; complete -p vuverorov')
[ "$loaded" = "complete -F _vuverorov vuverorov" ] || fail "the bash completion does not load"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    # bash-completion loads it the first time vuverorov is completed.
    loaded=$(bash --norc -c '. /usr/share/bash-completion/bash_completion
        __load_completion vuverorov; complete -p vuverorov')
    [ "$loaded" = "complete -F _vuverorov vuverorov" ] ||
        fail "bash-completion does not find the completion"
fi
dump=$(mktemp)
loaded=$(zsh -f -c 'autoload -Uz compinit; compinit -u -d "$1"; print -r -- $_comps[vuverorov]' \
    zsh "$dump")
rm -f "$dump"
[ "$loaded" = _vuverorov ] || fail "zsh does not find the completion"

remove
trap - EXIT
[ ! -e /usr/bin/vuverorov ] || fail "dpkg -r left /usr/bin/vuverorov"
echo "installed, checked and removed: the program, manual page and completions"
