#!/usr/bin/env bash
# Draws the Configure User Groups dialog under a virtual X server: as a new user first meets it,
# with no group, and after creating two ("-empty.png" and "-created.png" added to the prefix).
# Usage: tools/screenshot-groups.sh [output-prefix]
# Needs the test build (build/test): it runs the user groups dialogs' test, which draws them.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/screenshot-common.sh

prefix="$(realpath -m "${1:-screenshot-groups}")"
program=build/test/tests/ui/users/ui_users_tst_UserGroupDialogs
RequireProgram "$program"
DrawScreenshot "$prefix-created.png" QT_QPA_PLATFORM "$program" QUILLFEN_GROUPS_SCREENSHOT="$prefix" >/dev/null
echo "$prefix-empty.png"
echo "$prefix-created.png"
