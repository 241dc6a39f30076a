#!/usr/bin/env bash
# Builds the program, creates a fresh 64 MiB demo disk image, puts the default
# partition table on it and lists it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vuverorov >/dev/null

mkdir -p demo
rm -f demo/disk.img
truncate -s 64M demo/disk.img
./build/vuverorov --create-partition-table demo/disk.img
./build/vuverorov demo/disk.img -l
