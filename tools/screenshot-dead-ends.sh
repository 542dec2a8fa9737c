#!/usr/bin/env bash
# Draws the window's answers to the dead ends a new user can meet, at 1000x600 and filling the
# screen, under a virtual X server: the status bar and the Login page after a taken listening port,
# the empty user list, Connect without a username, "Support Quillfen!" without a browser, and the
# Share Folder dialog before a folder is chosen.
# Usage: tools/screenshot-dead-ends.sh [output-prefix]
# Needs the test build (build/test): it runs the main window's test, which draws the states it
# checks; nothing reaches the network.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

prefix="$(realpath -m "${1:-screenshot-dead-ends}")"
program=build/test/tests/shell/shell_tst_MainWindow
RequireProgram "$program"
# DrawScreenshot checks for one picture: the first the drawing saves.
DrawScreenshot "$prefix-status-bar-1000x600.png" QT_QPA_PLATFORM "$program" QUILLFEN_DEAD_END_SCREENSHOTS="$prefix"
ls "$prefix"-*.png
