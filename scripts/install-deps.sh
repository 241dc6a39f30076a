#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian).
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
# CRC-32 of the undo file.
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
# The JSON output (--json): the header-only JSON library.
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The web page of --serve: the HTTP library comes from Debian's source package (below),
# which is unpacked with tar and patch.
command -v patch >/dev/null || need+=(patch)
command -v xz >/dev/null || need+=(xz-utils)
# The browser test of the web page: headless Chromium, and node with npm for puppeteer-core.
[ -x /usr/bin/chromium-headless-shell ] || [ -x /usr/bin/chromium ] ||
    need+=(chromium-headless-shell)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
# The sanitizer build and the fuzz targets: clang with its sanitizer and libFuzzer runtimes.
command -v clang++ >/dev/null || need+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null ||
    need+=(libclang-rt-dev)
# The VHD interchange tests: qemu-img makes and reads VHD images.
command -v qemu-img >/dev/null || need+=(qemu-utils)
# The manual page check.
command -v groff >/dev/null || need+=(groff-base)
command -v man >/dev/null || need+=(man-db)
# The package: dependencies from the linked libraries (dpkg-shlibdeps, file), lintian, and
# the shells whose completions it installs.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
command -v zsh >/dev/null || need+=(zsh)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
# The loop-device test.
command -v losetup >/dev/null || need+=(mount)

if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (install them as root)" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

bash "$(dirname "$0")/fetch-httplib.sh"
