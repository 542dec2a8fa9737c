#!/usr/bin/env bash
# Starts the client under a virtual X server and saves a PNG of its main window.
# Usage: tools/screenshot.sh [--size WIDTHxHEIGHT] [output.png]
# --size fills a virtual screen of that size with the window (as maximised); without it the window
# opens at its own default size.
# The client binary is $QUILLFEN_CLIENT_BINARY, else the release or test build.
# Runs with a throw-away home and temporary folder, so it neither touches the
# user's data nor counts as a second instance of a running client.
set -euo pipefail
cd "$(dirname "$0")/.."

size=""
if [ "${1:-}" = "--size" ]; then
  size="${2:-}"
  [[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size takes WIDTHxHEIGHT, e.g. 1920x1080" >&2; exit 1; }
  shift 2
fi
output="$(realpath -m "${1:-screenshot.png}")"
binary="${QUILLFEN_CLIENT_BINARY:-}"
if [ -z "$binary" ]; then
  for candidate in build/release/shell/quillfen build/test/shell/quillfen; do
    if [ -x "$candidate" ]; then binary="$candidate"; break; fi
  done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "No client binary; build first or set QUILLFEN_CLIENT_BINARY" >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
rm -f "$output"

# The first-run questions are answered "no" by an empty prompt script, and the
# client is pointed at an address where nothing listens.
: > "$scratch/prompts"
run=(env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
     QUILLFEN_PROMPT_SCRIPT="$scratch/prompts" QUILLFEN_SERVER=127.0.0.1:1 QUILLFEN_WEB_HOST=127.0.0.1:9 QUILLFEN_UPNP_GATEWAY=http://127.0.0.1:9/rootDesc.xml
     ASAN_OPTIONS=detect_leaks=0 QUILLFEN_SCREENSHOT="$output" "$binary")
screen=1280x800
if [ -n "$size" ]; then
  screen="$size"
  run+=(-qwindowgeometry "$size+0+0")
fi
if command -v xvfb-run >/dev/null; then
  timeout 60 xvfb-run -a -s "-screen 0 ${screen}x24" "${run[@]}"
else
  echo "xvfb-run not found; drawing off-screen instead" >&2
  QT_QPA_PLATFORM=offscreen timeout 60 "${run[@]}"
fi

[ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
echo "$output (and one picture per options page beside it)"
