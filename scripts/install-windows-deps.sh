#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests need, when it is missing (Debian):
# the MinGW-w64 cross compiler, Wine to run the result, the GoogleTest sources, zlib, the
# header-only JSON library, whose headers the cross-build uses as they are, and the HTTP
# library of the web page (scripts/fetch-httplib.sh).
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v x86_64-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# zlib for the Windows program, linked statically.
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v patch >/dev/null || need+=(patch)
command -v xz >/dev/null || need+=(xz-utils)

if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (install them as root)" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

bash "$(dirname "$0")/fetch-httplib.sh"
