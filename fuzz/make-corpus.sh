#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into DIR/<target>/ (default
# build-fuzz/corpus), using the corpus writer of the fuzz build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VUV_FUZZ_BUILD:-build-fuzz}
dir=${1:-$build/corpus}
"$build/vuv_make_corpus" "$dir"
for d in "$dir"/*/; do
    echo "seed corpus $(basename "$d"): $(ls "$d" | wc -l) files"
done
