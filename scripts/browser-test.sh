#!/usr/bin/env bash
# The web page of --serve in headless Chromium, driven by puppeteer-core (installed from
# tests/browser/package-lock.json into BUILD_DIR/browser-test). Skips (status 77) when
# node, npm or Chromium is missing.
#   scripts/browser-test.sh PROGRAM BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build_dir=$2
screenshots=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

chromium=
for candidate in /usr/bin/chromium-headless-shell /usr/bin/chromium; do
    if [ -x "$candidate" ]; then
        chromium=$candidate
        break
    fi
done
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "skipped: the browser test needs node, npm and chromium-headless-shell (or chromium)"
    exit 77
fi

dir=$build_dir/browser-test
mkdir -p "$dir"
cp "$source_dir/tests/browser/package.json" "$source_dir/tests/browser/package-lock.json" \
    "$source_dir/tests/browser/page-test.mjs" "$dir/"
# Installed once for each lock file.
if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"; then
    # Puppeteer's own browser download cannot work here: the system's Chromium is used.
    (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$dir/page-test.mjs" "$program" "$chromium" "$work" $screenshots
