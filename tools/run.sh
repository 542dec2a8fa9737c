#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_TESTS=OFF
cmake --build build/release
exec build/release/shell/quillfen "$@"
