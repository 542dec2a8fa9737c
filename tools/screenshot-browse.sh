#!/usr/bin/env bash
# Draws the browse tab with a received share under a virtual X server and saves it as a PNG; beside
# it ("-large-<size>" added to the name) a share of 40,000 files at 1000x600 and at 1920x1080, and
# ("-large-folders-<size>") one of 3,316 folders.
# Usage: tools/screenshot-browse.sh [output.png]
# The drawing program is the browse screenshot test of the test build ($QUILLFEN_BROWSE_PROGRAM
# overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

output="$(realpath -m "${1:-screenshot-browse.png}")"
program="${QUILLFEN_BROWSE_PROGRAM:-build/test/tests/ui/users/ui_users_tst_BrowseScreenshot}"
RequireProgram "$program"
DrawScreenshot "$output" QT_QPA_PLATFORM "$program" QUILLFEN_BROWSE_SCREENSHOT="$output" \
  QUILLFEN_LARGE_SCREENSHOTS="$(LargePictures "$output")"
ListLargePictures "$output"
for picture in "$(LargePictures "$output")-folders-"*.png; do
  [ -s "$picture" ] && echo "$picture"
done
