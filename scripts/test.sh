#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test; then builds the tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and runs them
# there, and runs each fuzz target for a while (fuzz/run-fuzzers.sh). Any failing test,
# any sanitizer report (also from the program runs of the command-line tests) and any
# fuzzer finding makes it fail. Last, the Windows program is cross-built and its tests run
# under Wine (scripts/windows-test.sh). After the tests of the first build its Debian package
# is made, checked with lintian, installed, tried and removed (scripts/package-test.sh).
#   VUV_PACKAGE_TESTS  0 skips the package
#   VUV_FUZZ_SECONDS   seconds per fuzz target (default 45; 0 skips fuzzing)
#   VUV_SANITIZE_TESTS 0 skips the sanitizer build
#   VUV_WINDOWS_TESTS  0 skips the Windows cross-build and its tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# No file keeps the markers of an unresolved merge.
if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    if git grep -nE '^(<<<<<<<|>>>>>>>)( |$)' -- . ':!*.atr' ':!*.xfd' ':!*.dcm'; then
        echo "merge conflict markers are left in the files above" >&2
        exit 1
    fi
fi

# The sources keep the project's format.
if command -v clang-format >/dev/null; then
    find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
        xargs -0 clang-format --dry-run --Werror
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUV_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

if [ "${VUV_PACKAGE_TESTS:-1}" != 0 ]; then
    bash scripts/package-test.sh build
fi

if [ "${VUV_SANITIZE_TESTS:-1}" != 0 ]; then
    # Debug keeps the assertions on. clang's runtime writes every report, UBSan's too,
    # into the log directory, so reports from the programs the tests start count as well.
    compiler=()
    if command -v clang++ >/dev/null; then
        compiler=(-DCMAKE_CXX_COMPILER=clang++)
    fi
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUV_SANITIZE=ON "${compiler[@]}"
    cmake --build build-asan -j "$jobs"
    logs=$PWD/build-asan/sanitizer-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    status=0
    ASAN_OPTIONS="log_path=$logs/asan:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1" \
    UBSAN_OPTIONS="log_path=$logs/ubsan:exitcode=86:print_stacktrace=1" \
        ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" || status=$?
    if [ -n "$(ls -A "$logs")" ]; then
        echo "sanitizer reports:"
        for report in "$logs"/*; do
            echo "=== $report"
            cat "$report"
        done
        status=1
    fi
    if [ "$status" -ne 0 ]; then
        echo "the sanitizer build failed" >&2
        exit "$status"
    fi
fi

if [ "${VUV_FUZZ_SECONDS:-45}" != 0 ]; then
    bash fuzz/run-fuzzers.sh "${VUV_FUZZ_SECONDS:-45}"
fi

if [ "${VUV_WINDOWS_TESTS:-1}" != 0 ]; then
    # The Windows program, cross-built and tested under Wine.
    bash scripts/windows-test.sh
fi
