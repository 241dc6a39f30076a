#!/usr/bin/env bash
# Builds the program and runs its main job on a fresh 2 MiB disk image in demo/: puts the
# default partition table on it, writes an ATR image to partition 1, backs the partition
# up and shows that the backup is the image, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vuverorov >/dev/null

mkdir -p demo
rm -f demo/disk.img demo/backup.atr
truncate -s 2M demo/disk.img
# A real QD image (720 sectors of 512 bytes) when the shared fixtures are there, else one
# built here: the 16-byte ATR header, then the sectors.
image=../shared/fixtures/real/epi_qd.atr
if [ ! -f "$image" ]; then
    image=demo/image.atr
    { printf '\x96\x02\x00\x5a\x00\x02\0\0\0\0\0\0\0\0\0\0'; head -c 368640 < <(yes 'vuverorov demo'); } >"$image"
fi

./build/vuverorov --create-partition-table demo/disk.img -p 1 -w "$image" -p 1 -b demo/backup.atr |
    grep -v '^ *[0-9]*        ----'
echo "(table entries 3-31 are unused and not shown)"
cmp "$image" demo/backup.atr && echo "demo/backup.atr is identical to $image"
