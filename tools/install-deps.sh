#!/usr/bin/env bash
# Installs the Debian 12 packages Quillfen needs to build, run and test.
# Only what is missing is installed; needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins qt5-style-plugin-plastique
  libminiupnpc-dev zlib1g-dev libmimalloc-dev
  famfamfam-silk famfamfam-flag-png
  librsvg2-bin
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(clang clang-format-14 libclang-rt-14-dev lld xvfb xauth desktop-file-utils appstream lintian)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
