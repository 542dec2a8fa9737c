#!/usr/bin/env bash
# Runs the room chat end-to-end test under a virtual X server, with the client
# drawn by X, and saves a PNG of its window once it has joined a room listed by
# the loopback test server, received a line there and sent one.
# Usage: tools/screenshot-chat.sh [output.png]
# Needs the test build (build/test); the client binary is $QUILLFEN_CLIENT_BINARY,
# else build/test/shell/quillfen.
set -euo pipefail
cd "$(dirname "$0")/.."

output="$(realpath -m "${1:-screenshot-chat.png}")"
test_binary=build/test/tests/ui/chat/ui_chat_tst_RoomChatEndToEnd
binary="${QUILLFEN_CLIENT_BINARY:-build/test/shell/quillfen}"
for program in "$test_binary" "$binary"; do
  if [ ! -x "$program" ]; then
    echo "No $program; build the test build first" >&2
    exit 1
  fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
rm -f "$output"

# The test server listens on 127.0.0.1 only; nothing here reaches the network.
run=(env TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
     QUILLFEN_CLIENT_BINARY="$(realpath "$binary")" QUILLFEN_WEB_HOST=127.0.0.1:9 QUILLFEN_UPNP_GATEWAY=http://127.0.0.1:9/rootDesc.xml
     ASAN_OPTIONS=detect_leaks=0 QUILLFEN_CHAT_SCREENSHOT="$output")
if command -v xvfb-run >/dev/null; then
  timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" QUILLFEN_CHAT_PLATFORM=xcb "$test_binary"
else
  echo "xvfb-run not found; drawing off-screen instead" >&2
  QT_QPA_PLATFORM=offscreen timeout 120 "${run[@]}" "$test_binary"
fi

[ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
echo "$output"
