#!/usr/bin/env bash
# Draws the main window while a rescan of the shares runs, with the scan's progress in the status
# bar, under a virtual X server and saves it as a PNG.
# Usage: tools/screenshot-shares.sh [output.png]
# Needs the test build (build/test): it runs the rescan-progress test of the main window's rescan
# test alone, which shares a small generated folder and draws the window while its walk waits;
# nothing reaches the network.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

output="$(realpath -m "${1:-screenshot-shares.png}")"
program=build/test/tests/shell/shell_tst_MainWindowRescan
RequireProgram "$program"
# The drawing is run without arguments: a small launcher names the one test function.
launcher="$(mktemp)"
trap 'rm -f "$launcher"' EXIT
printf '#!/bin/sh\nexec "%s" ARescanShowsItsProgressInTheStatusBarThenItsReport\n' "$(realpath "$program")" > "$launcher"
chmod +x "$launcher"
DrawScreenshot "$output" QT_QPA_PLATFORM "$launcher" QUILLFEN_SCAN_SCREENSHOT="$output"
# Beside it ("-missing-<size>" added): a shared folder renamed away, after the rescan, at 1000x600 and
# 1920x1080: the File Sharing page with the folder marked missing and the rescan's report over it.
missing="${output%.png}-missing"
printf '#!/bin/sh\nexec "%s" AVanishedFolderIsMarkedInTheReportAndTheList\n' "$(realpath "$program")" > "$launcher"
DrawScreenshot "${missing}-1000x600.png" QT_QPA_PLATFORM "$launcher" QUILLFEN_MISSING_SCREENSHOT="$missing"
for size in 1000x600 1920x1080; do
  [ -s "${missing}-${size}.png" ] && echo "${missing}-${size}.png"
done
