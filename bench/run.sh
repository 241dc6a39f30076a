#!/usr/bin/env bash
# Benchmark of vuverorov against dd floors on page-cached disk-image files.
# Builds a release binary in build-bench/, creates the fixtures in a temporary directory
# (under $TMPDIR, or under the directory given as the first argument), prints a table and
# exits with 1 when a target is missed. BENCH_REPS=n sets the runs per measurement (3),
# BENCH_KEEP=1 keeps the temporary directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

for tool in cmake ninja python3 dd; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vuverorov >/dev/null

exec python3 "$root/bench/bench.py" "$build/vuverorov" "$@"
