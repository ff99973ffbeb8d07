#!/bin/sh
# Makes docs/handout.png, the README's picture of a handout page: a real run of junction, its
# question answered, written with --html and photographed by Debian's Chromium, headless, at a
# projector's width.
#   scripts/handout-picture.sh [build-dir]     (default build; the programs must be built)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
command -v chromium >/dev/null || { echo "handout-picture.sh: needs Debian's chromium" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '2\nb\n' | "$build/bin/concurrency-tour" --quiz --html "$work/handout.html" junction >/dev/null
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --hide-scrollbars --window-size=1280,1250 \
    --screenshot="$work/handout.png" "file://$work/handout.html" 2>/dev/null
mv "$work/handout.png" docs/handout.png
echo "docs/handout.png"
