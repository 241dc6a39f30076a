#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 and runs the unit and command-line tests
# under Wine on disk-image files. Extra arguments go to the test program, for example
#   scripts/windows-test.sh --gtest_filter='Win32*'
#
#   build-win/vuverorov.exe   the program as shipped (static, needs no DLL beyond Windows')
#   build-win/vuverorov-VERSION-win64.zip   the zip of it for users
#   build-win-tests/          GoogleTest for Windows, the tests and the program they run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-windows-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
program_dir=build-win
tests_dir=build-win-tests
gtest_prefix=$root/$tests_dir/googletest

# Wine in a prefix of its own, without display, and without offering to install Mono or
# Gecko, which console programs do not need.
export WINEDEBUG=-all
export WINEPREFIX=$root/$tests_dir/wineprefix
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

echo "== Windows program ($program_dir)"
cmake -S . -B "$program_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUV_WERROR=ON \
    -DVUV_BUILD_TESTS=OFF -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
    -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix >/dev/null
cmake --build "$program_dir" --target vuverorov -j "$jobs"

# The program must run on a bare Windows: only DLLs of the system itself.
dlls=$(x86_64-w64-mingw32-objdump -p "$program_dir/vuverorov.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports: $(echo $dlls)"
for dll in $dlls; do
    case "${dll,,}" in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ucrtbase.dll | ws2_32.dll | api-ms-win-*) ;;
    *)
        echo "vuverorov.exe depends on $dll: it is not linked statically" >&2
        exit 1
        ;;
    esac
done

# The zip for Windows users: the program, the README, the changes, the licence, the JSON
# Schema of --json and the manual page as text.
cmake --build "$program_dir" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$program_dir/CMakeCache.txt")
zip=$program_dir/vuverorov-$version-win64.zip
contents=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
echo "$zip: $contents"
if [ "$contents" != "CHANGELOG.md COPYING.txt README.md vuverorov-output.schema.json vuverorov.exe vuverorov.txt " ]; then
    echo "$zip does not hold the program, its texts and the manual page" >&2
    exit 1
fi

# GoogleTest from Debian's sources, built once with the same cross compiler as the tests.
# GoogleTest needs std::mutex, which only the posix thread model of MinGW-w64 has (the
# program too, for the threads of its web server; its thread library is linked statically).
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "== GoogleTest for Windows"
    cmake -S /usr/src/googletest -B "$tests_dir/googletest-build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
        -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
    cmake --build "$tests_dir/googletest-build" -j "$jobs"
    cmake --install "$tests_dir/googletest-build" >/dev/null
fi

echo "== Windows tests ($tests_dir)"
# The test list is read by running the test program, so the build runs Wine already.
cmake -S . -B "$tests_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUV_WERROR=ON \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
    -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
    -DCMAKE_PREFIX_PATH="$gtest_prefix" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$tests_dir" -j "$jobs"

echo "== smoke test of $program_dir/vuverorov.exe"
smoke=$(mktemp -d)
truncate -s 8M "$smoke/disk.img"
(cd "$smoke" && wine "$root/$program_dir/vuverorov.exe" --create-partition-table disk.img) \
    >"$smoke/out.txt"
if ! tr -d '\r' <"$smoke/out.txt" | grep -qx "created default LBA partition table"; then
    cat "$smoke/out.txt" >&2
    echo "the Windows program did not create a partition table on a disk image" >&2
    exit 1
fi
rm -rf "$smoke"

echo "== unit and command-line tests under Wine"
# Runs the test program with the given options, its output also into $log. Wine can end a
# program that crashed with status 0, so a run counts as finished only with GoogleTest's
# closing summary in its output; a run without one fails the script at once.
log=$tests_dir/wine-tests.log
run_tests() {
    local status=0
    wine "$tests_dir/tests/vuverorov_tests.exe" "$@" 2>&1 | tee "$log" || status=$?
    if ! tr -d '\r' <"$log" | grep -Eq '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran'; then
        echo "the test program under Wine ended before its summary (status $status)" >&2
        exit 1
    fi
    return "$status"
}
# Wine on a loaded machine has been seen to lose the output or the exit status of a
# program a test started (an empty output with status 1, a status of -1), which no run on
# Linux or Windows shows. A test that failed is therefore run once more, alone; it counts
# as failed only if it fails again, and every test that needed the second run is named.
status=0
run_tests "$@" || status=$?
if [ "$status" -ne 0 ]; then
    failed=$(tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/.]*\).*/\1/p' | sort -u)
    if [ -z "$failed" ]; then
        echo "the tests under Wine failed (status $status) without naming a test" >&2
        exit "$status"
    fi
    echo "== running the failed tests again under Wine: $(echo $failed)"
    run_tests "$@" --gtest_filter="$(echo $failed | tr ' ' ':')"
    echo "passed when run again under Wine: $(echo $failed)"
fi
