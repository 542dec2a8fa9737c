#!/usr/bin/env bash
# Builds the Debian package from a release build of its own, as the README's packaging steps do, and
# checks what a distribution checks: lintian reports no error and no warning, the AppStream
# metadata in it passes the pedantic validation, and it holds the application icon as SVG and as
# PNGs of 48x48 and larger.
# check-package.sh <source dir> <build dir for the release build> [extra cmake arguments...]
set -euo pipefail
source_dir=$1
build=$2
shift 2

# The build's own output is kept out of the test's, unless a step fails: then its end says why.
mkdir -p "$build"
log="$build/check-package.log"
run_quietly() {
  "$@" >"$log" 2>&1 || { echo "check-package: '$*' failed; the end of its output:" >&2; tail -n 40 "$log" >&2; exit 1; }
}
# A compiler cache is used when there is one and the caller named none: a later run, or another
# checkout on the machine, compiles nothing it compiled before.
launcher=()
if [[ " $* " != *"_COMPILER_LAUNCHER="* ]] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Only what the package holds is built: the client and its desktop files (installing builds nothing
# more). The tree is kept, so that a later run builds only what changed. Each folder's sources are
# compiled a few at a time as one file: the same code with the same flags, for a fraction of the
# time a fresh machine would otherwise spend parsing the Qt headers once per file.
run_quietly cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_TESTS=OFF \
  -DQUILLFEN_FUZZ=OFF -DQUILLFEN_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_UNITY_BUILD=ON \
  "${launcher[@]}" "$@"
run_quietly cmake --build "$build" --parallel "${QUILLFEN_PACKAGE_JOBS:-$(nproc)}" --target quillfen quillfen_package_files
rm -f "$build"/quillfen_*.deb
(cd "$build" && run_quietly cpack -G DEB)
package=$(ls "$build"/quillfen_*.deb)

# Lintian's profile is the distribution's; "--fail-on" makes warnings count as failures.
lintian --fail-on error,warning --display-info "$package"

contents=$(dpkg-deb -c "$package" | awk '{print $NF}')
grep -qx './usr/share/icons/hicolor/scalable/apps/quillfen.svg' <<<"$contents" ||
  { echo "check-package: no scalable icon in the package" >&2; exit 1; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
appstreamcli validate --no-net --pedantic --strict "$unpacked/usr/share/metainfo/net.quillfen.Quillfen.metainfo.xml"

# A PNG's width and height are the two big-endian words after its IHDR tag.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}'; }
icons=0
for size in 16 22 24 32 48 64 128 256; do
  png="$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/quillfen.png"
  [ -f "$png" ] || { echo "check-package: no ${size}x${size} icon in the package" >&2; exit 1; }
  actual=$(png_size "$png")
  [ "$actual" = "${size}x${size}" ] || { echo "check-package: the ${size}x${size} icon is $actual" >&2; exit 1; }
  icons=$((icons + 1))
done
echo "check-package: $(basename "$package") passes lintian and AppStream, with $icons icons of 16x16 to 256x256 and one SVG"
