#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer, UndefinedBehaviorSanitizer
# and the libFuzzer targets (clang), and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
bash tools/check-format.sh
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLFEN_SANITIZE=ON -DQUILLFEN_FUZZ=ON -DQUILLFEN_BENCH=ON
cmake --build build/test
cd build/test
ctest --output-on-failure -j "$(nproc)" "$@"
