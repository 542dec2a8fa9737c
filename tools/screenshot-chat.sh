#!/usr/bin/env bash
# Runs the room chat end-to-end test under a virtual X server, with the client
# drawn by X, and saves a PNG of its window once it has joined a room listed by
# the loopback test server, received a line there and sent one. Then draws a room of 2,000 users
# at 1000x600 and at 1920x1080 ("-large-<size>" added to the name), from the room picture test.
# Usage: tools/screenshot-chat.sh [--size WIDTHxHEIGHT] [output.png]
# --size gives the joined room's window that size (as maximised on such a screen); without it the
# window opens at its own default size.
# Needs the test build (build/test); the client binary is $QUILLFEN_CLIENT_BINARY,
# else build/test/shell/quillfen. The test server listens on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

geometry=""
if [ "${1:-}" = "--size" ]; then
  [[ "${2:-}" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size takes WIDTHxHEIGHT, e.g. 1920x1080" >&2; exit 1; }
  geometry="$2+0+0"
  shift 2
fi
output="$(realpath -m "${1:-screenshot-chat.png}")"
program=build/test/tests/ui/chat/ui_chat_tst_RoomChatEndToEnd
binary="${QUILLFEN_CLIENT_BINARY:-build/test/shell/quillfen}"
RequireProgram "$program"
RequireProgram "$binary"
# The test itself draws nothing; the client it starts is the one drawn by X.
DrawScreenshot "$output" QUILLFEN_CHAT_PLATFORM "$program" \
  QUILLFEN_CLIENT_BINARY="$(realpath "$binary")" QUILLFEN_CHAT_SCREENSHOT="$output" QUILLFEN_CHAT_GEOMETRY="$geometry"
room_program=build/test/tests/ui/chat/ui_chat_tst_RoomPicture
RequireProgram "$room_program"
large="$(LargePictures "$output")"
DrawScreenshot "$large-1000x600.png" QT_QPA_PLATFORM "$room_program" QUILLFEN_LARGE_SCREENSHOTS="$large" >/dev/null
ListLargePictures "$output"
