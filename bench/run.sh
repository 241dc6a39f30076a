#!/usr/bin/env bash
# Benchmark of vuverorov against dd floors on page-cached disk-image files.
# Builds a release binary in build-bench/, creates the fixtures in a temporary directory
# (under $TMPDIR, or under the directory given as the first argument), prints a table and
# exits with 1 when a target is missed. BENCH_REPS=n sets the runs per measurement (5),
# BENCH_KEEP=1 keeps the temporary directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time >/dev/null
    else
        echo "bench: /usr/bin/time is missing (Debian package time)" >&2
        exit 1
    fi
fi
for tool in cmake ninja c++ python3 dd; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vuverorov >/dev/null
c++ -O2 -std=c++17 -o "$build/sector_floor" "$root/bench/sector_floor.cpp"
# The fixtures are made with the disk builders of the tests (they need GoogleTest's header).
c++ -O2 -std=c++17 -I "$root/src" -I "$root/tests" -o "$build/make_fixtures" \
    "$root/bench/MakeFixtures.cpp" "$root/tests/support/DiskBuilders.cpp" \
    "$root/tests/support/Bytes.cpp" -lgtest -pthread

PYTHONDONTWRITEBYTECODE=1 exec python3 "$root/bench/bench.py" "$build/vuverorov" "$build/sector_floor" \
    "$build/make_fixtures" "$@"
