#!/usr/bin/env bash
# Puts the header-only form of cpp-httplib, the HTTP library of the web page of --serve,
# into third-party/cpp-httplib (or DIR). It comes from Debian's source package of the
# library (cpp-httplib, the one that Debian's libcpp-httplib-dev is built from), fetched
# by apt, which checks it against Debian's signed index, with Debian's patches applied.
# The Linux and the Windows program both build it in, without TLS or compression: the
# page is served on 127.0.0.1 only, and the program loads no TLS library.
#   scripts/fetch-httplib.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-$PWD/third-party/cpp-httplib}
if [ -f "$dest/httplib.h" ]; then
    exit 0
fi
for tool in apt-get tar patch; do
    if ! command -v "$tool" >/dev/null; then
        echo "fetching cpp-httplib needs $tool (Debian)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An apt of its own, with lists of its own, so that the machine's sources stay as they are.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
cat >"$work/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian $suite main
deb-src http://deb.debian.org/debian $suite-updates main
deb-src http://deb.debian.org/debian-security $suite-security main
SOURCES
mkdir -p "$work/lists/partial" "$work/cache" "$work/source"
apt=(-q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
    -o APT::Sandbox::User="$(id -un)")
apt-get "${apt[@]}" update >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    echo "cannot read Debian's index of source packages" >&2
    exit 1
}
(cd "$work/source" && apt-get "${apt[@]}" source --download-only cpp-httplib) \
    >>"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    echo "cannot fetch Debian's source package cpp-httplib" >&2
    exit 1
}

cd "$work/source"
tar -xf cpp-httplib_*.orig.tar.*
upstream=$(find . -mindepth 2 -maxdepth 2 -name httplib.h -printf '%h\n' | head -n 1)
if [ -z "$upstream" ]; then
    echo "Debian's source package cpp-httplib holds no httplib.h" >&2
    exit 1
fi
tar -C "$upstream" -xf cpp-httplib_*.debian.tar.*
if [ -f "$upstream/debian/patches/series" ]; then
    while read -r name _; do
        case "$name" in '' | '#'*) continue ;; esac
        patch -s -d "$upstream" -p1 <"$upstream/debian/patches/$name"
    done <"$upstream/debian/patches/series"
fi
mkdir -p "$dest"
cp "$upstream/httplib.h" "$upstream/LICENSE" "$dest/"
version=$(ls cpp-httplib_*.dsc | sed 's/^cpp-httplib_\(.*\)\.dsc$/\1/')
echo "$version" >"$dest/VERSION"
echo "cpp-httplib $version (Debian's source package) in $dest"
