#!/usr/bin/env bash
# Installs a build into a throw-away DESTDIR under /usr and checks that exactly the promised files
# arrive, that the binary is executable and that the installed desktop files pass their validators.
# check-install.sh <build dir> <file with the expected paths>
set -euo pipefail
build=$1
expected=$2
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT

DESTDIR="$destdir" cmake --install "$build" --prefix /usr >/dev/null
actual=$(cd "$destdir" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if ! diff -u <(LC_ALL=C sort "$expected") <(printf '%s\n' "$actual"); then
  echo "check-install: the installed files differ from the promised ones (- promised, + installed)" >&2
  exit 1
fi
# Every size of the icon is the program's own drawing, rendered at that size.
svg=$(dirname "$0")/../../packaging/quillfen.svg
for png in "$destdir"/usr/share/icons/hicolor/*x*/apps/quillfen.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  rsvg-convert --width="${size%x*}" --height="${size#*x}" --output="$destdir/drawn.png" "$svg"
  cmp -s "$png" "$destdir/drawn.png" || { echo "check-install: the $size icon is not the program's drawing" >&2; exit 1; }
done
rm -f "$destdir/drawn.png"
[ -x "$destdir/usr/bin/quillfen" ] || { echo "check-install: usr/bin/quillfen is not executable" >&2; exit 1; }
desktop-file-validate "$destdir/usr/share/applications/quillfen.desktop"
appstreamcli validate --no-net --pedantic --strict "$destdir/usr/share/metainfo/net.quillfen.Quillfen.metainfo.xml"
echo "check-install: $(printf '%s\n' "$actual" | wc -l) files installed as promised"
