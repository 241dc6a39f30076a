#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, writes their seed corpora and runs each one
# for SECONDS (default 45), as many at once as there are cores. Fails when a target
# reports a crash, a sanitizer error, a leak or a hang; the input that did it is left in
# build-fuzz/artifacts/<target>/ and its report in build-fuzz/logs/<target>.log.
#   fuzz/run-fuzzers.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-45}
shift || true
build=$(realpath -m "${VUV_FUZZ_BUILD:-build-fuzz}")
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(atr_header partition_table image_manager options command_line vhd file_system dcm
        undo_file web_requests)
fi

if ! command -v clang++ >/dev/null; then
    echo "fuzzing: clang++ not found, skipped" >&2
    exit 0
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
bash fuzz/make-corpus.sh "$build/corpus" >/dev/null
mkdir -p "$build/logs" "$build/artifacts"

run_one() {
    local name=$1 seconds=$2 build=$3
    mkdir -p "$build/artifacts/$name"
    rm -f "$build/artifacts/$name"/*
    # A run counts as failed when the fuzzer exits non-zero (it does on every finding).
    if "$build/fuzz_$name" "$build/corpus/$name" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name/" >"$build/logs/$name.log" 2>&1; then
        echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
            "$build/logs/$name.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz $name: FAILED, see $build/logs/$name.log and $build/artifacts/$name/"
        grep -m3 -E 'ERROR|SUMMARY|Assertion|deadly|timeout' "$build/logs/$name.log" || true
        return 1
    fi
}
export -f run_one

jobs=$(nproc 2>/dev/null || echo 2)
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" |
    tee "$build/logs/summary.txt" || true
passed=$(grep -c ': ok' "$build/logs/summary.txt" || true)
failed=$((${#targets[@]} - passed))
echo "fuzzing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
