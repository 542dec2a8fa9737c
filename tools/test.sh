#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer, UndefinedBehaviorSanitizer
# and the libFuzzer targets (clang), and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
bash tools/check-format.sh
bash tools/check-layers.sh
export QT_QPA_PLATFORM=offscreen
# CI builds from nothing, without a compiler cache: a folder's sources compiled a few at a time as
# one file, and a folder's tests sharing precompiled Qt headers, parse those headers once instead of
# once per file. A developer's tree keeps one file a compile and no precompiled headers, so that a
# change rebuilds only what it touches and the compiler cache still serves every compile.
# CI also leaves out the benchmarks, which no test runs (they are measured from release builds), and
# keeps line tables only as debug information: the sanitizers' reports still name file and line, and
# the compiler and linker write a fraction of the bytes.
cold=OFF
bench=ON
debug_info=()
if [ "${CI:-}" = true ]; then
  cold=ON
  bench=OFF
  debug_info=(-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
fi
# The project's libraries are shared here: some 150 test, fuzz and bench programs would otherwise
# each hold a sanitized copy of them (6 GB instead of 1 GB on a disk that may be nearly full).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_SHARED_LIBS=ON \
  -DQUILLFEN_SANITIZE=ON -DQUILLFEN_FUZZ=ON -DQUILLFEN_BENCH=$bench -DCMAKE_UNITY_BUILD=$cold -DQUILLFEN_TEST_PCH=$cold \
  "${debug_info[@]}"
# Compiles wait on the disk and on one another's links as much as they compute, and on a machine
# that other work keeps busy a build gets the share of the processors its jobs ask for: four jobs a
# core, as many as the free memory holds at some 768 MiB each. QUILLFEN_BUILD_JOBS sets another number.
jobs=$(($(nproc) * 4))
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 786432) }' /proc/meminfo)
[ "$memory_jobs" -lt "$jobs" ] && jobs=$memory_jobs
[ "$jobs" -lt 1 ] && jobs=1
cmake --build build/test --parallel "${QUILLFEN_BUILD_JOBS:-$jobs}"
cd build/test
# Twice as many tests as cores: most of the suite waits on sockets, timers and the other tests'
# processes rather than computing, and the tests that compute say how many cores they take
# (PROCESSORS), which ctest counts against the jobs. QUILLFEN_TEST_JOBS sets another number.
ctest --output-on-failure -j "${QUILLFEN_TEST_JOBS:-$(($(nproc) * 2))}" "$@"
