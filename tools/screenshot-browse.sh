#!/usr/bin/env bash
# Draws the browse tab with a received share under a virtual X server and saves it as a PNG.
# Usage: tools/screenshot-browse.sh [output.png]
# The drawing program is the browse screenshot test of the test build ($QUILLFEN_BROWSE_PROGRAM
# overrides it). Runs with a throw-away home and temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

output="$(realpath -m "${1:-screenshot-browse.png}")"
program="${QUILLFEN_BROWSE_PROGRAM:-build/test/tests/ui/users/ui_users_tst_BrowseScreenshot}"
if [ ! -x "$program" ]; then
  echo "No $program; build the tests first or set QUILLFEN_BROWSE_PROGRAM" >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
rm -f "$output"

run=(env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
     QUILLFEN_PROMPT_SCRIPT=/dev/null QUILLFEN_SERVER=127.0.0.1:1 QUILLFEN_WEB_HOST=127.0.0.1:9 QUILLFEN_UPNP_GATEWAY=http://127.0.0.1:9/rootDesc.xml
     ASAN_OPTIONS=detect_leaks=0 QUILLFEN_BROWSE_SCREENSHOT="$output" "$program")
if command -v xvfb-run >/dev/null; then
  timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" -platform xcb
else
  echo "xvfb-run not found; drawing off-screen instead" >&2
  QT_QPA_PLATFORM=offscreen timeout 60 "${run[@]}"
fi

[ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
echo "$output"
