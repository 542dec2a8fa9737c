#!/usr/bin/env bash
# Draws the Transfers tab under a virtual X server, with downloads complete, running, queued with a
# place in line, denied, aborted and failed, and uploads running and queued, and saves a PNG of it;
# beside it a second PNG ("-stopped" added to the name) with byte counts of eight digits and more,
# a finished folder and stopped runs; and ("-large-<size>" added) 300 downloads of 4 to 40 GB in
# every state at 1000x600 and at 1920x1080; and ("-rows" added) rows that name the file really written,
# wait for a user who left or for room in his queue, at 1000x600 and 1920x1080, and the question that
# removing one user's downloads asks, drawn over the window at both sizes.
# Usage: tools/screenshot-transfers.sh [output.png]
# Needs the test build (build/test): the picture is taken by the tab's picture test, which talks to
# no server at all.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

output="$(realpath -m "${1:-screenshot-transfers.png}")"
program=build/test/tests/ui/transfers/ui_transfers_tst_TransfersPicture
RequireProgram "$program"
stopped="${output%.png}-stopped.png"
DrawScreenshot "$output" QT_QPA_PLATFORM "$program" QUILLFEN_TRANSFERS_SCREENSHOT="$output" \
  QUILLFEN_TRANSFERS_STOPPED_SCREENSHOT="$stopped" QUILLFEN_TRANSFERS_ROWS_SCREENSHOT="${output%.png}-rows.png" \
  QUILLFEN_LARGE_SCREENSHOTS="$(LargePictures "$output")"
[ -s "$stopped" ] && echo "$stopped"
for rows in "${output%.png}-rows.png" "${output%.png}-rows-1920x1080.png" "${output%.png}-rows-removal-1000x600.png" \
  "${output%.png}-rows-removal-1920x1080.png"; do
  [ -s "$rows" ] && echo "$rows"
done
ListLargePictures "$output"
