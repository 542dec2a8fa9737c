#!/usr/bin/env bash
# Draws the Search tab with a result view of grouped answers (users, folders and files, sorted and
# filtered) under a virtual X server and saves it as a PNG.
# Usage: tools/screenshot-search.sh [output.png]
# Needs the test build (build/test): it runs the search screenshot test, which writes the answers
# into the store as received answers would be written; nothing reaches the network.
set -euo pipefail
cd "$(dirname "$0")/.."

output="$(realpath -m "${1:-screenshot-search.png}")"
test_binary=build/test/tests/ui/search/ui_search_tst_SearchScreenshot
if [ ! -x "$test_binary" ]; then
  echo "No $test_binary; build the test build first" >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
rm -f "$output"

run=(env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
     ASAN_OPTIONS=detect_leaks=0 QUILLFEN_SEARCH_SCREENSHOT="$output")
if command -v xvfb-run >/dev/null; then
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" QT_QPA_PLATFORM=xcb "$test_binary"
else
  echo "xvfb-run not found; drawing off-screen instead" >&2
  timeout 120 "${run[@]}" QT_QPA_PLATFORM=offscreen "$test_binary"
fi

[ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
echo "$output"
