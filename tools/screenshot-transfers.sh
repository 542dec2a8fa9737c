#!/usr/bin/env bash
# Draws the Transfers tab under a virtual X server, with downloads complete, running, queued with a
# place in line, denied, aborted and failed, and uploads running and queued, and saves a PNG of it.
# Usage: tools/screenshot-transfers.sh [output.png]
# Needs the test build (build/test): the picture is taken by the tab's picture test.
set -euo pipefail
cd "$(dirname "$0")/.."

output="$(realpath -m "${1:-screenshot-transfers.png}")"
test_binary=build/test/tests/ui/transfers/ui_transfers_tst_TransfersPicture
if [ ! -x "$test_binary" ]; then
  echo "No $test_binary; build the test build first" >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
rm -f "$output"

# Nothing here reaches the network: the test talks to no server at all.
run=(env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch" QUILLFEN_SERVER=127.0.0.1:1
     QUILLFEN_WEB_HOST=127.0.0.1:9 QUILLFEN_UPNP_GATEWAY=http://127.0.0.1:9/rootDesc.xml QUILLFEN_PROMPT_SCRIPT=/dev/null ASAN_OPTIONS=detect_leaks=0
     QUILLFEN_TRANSFERS_SCREENSHOT="$output")
if command -v xvfb-run >/dev/null; then
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" QT_QPA_PLATFORM=xcb "$test_binary"
else
  echo "xvfb-run not found; drawing off-screen instead" >&2
  QT_QPA_PLATFORM=offscreen timeout 120 "${run[@]}" "$test_binary"
fi

[ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
echo "$output"
