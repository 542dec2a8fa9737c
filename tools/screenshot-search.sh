#!/usr/bin/env bash
# Draws the Search tab with a result view of grouped answers (users, folders and files, sorted and
# filtered) under a virtual X server and saves it as a PNG; beside it ("-large-<size>" added to the
# name) a view of 2,000 files of 1 to 40 GB at 1000x600 and at 1920x1080.
# Usage: tools/screenshot-search.sh [output.png]
# Needs the test build (build/test): it runs the search screenshot test, which writes the answers
# into the store as received answers would be written; nothing reaches the network.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

output="$(realpath -m "${1:-screenshot-search.png}")"
program=build/test/tests/ui/search/ui_search_tst_SearchScreenshot
RequireProgram "$program"
DrawScreenshot "$output" QT_QPA_PLATFORM "$program" QUILLFEN_SEARCH_SCREENSHOT="$output" \
  QUILLFEN_LARGE_SCREENSHOTS="$(LargePictures "$output")"
ListLargePictures "$output"
