#!/usr/bin/env bash
# Set-up, build and the whole test suite: one CTest run over native, sanitized, Windows (wine),
# page and desktop tests; then the program and the suite once more in
# a Release build, as packagers build it: undefined behaviour that one optimisation level hides,
# another shows (a GLib out-parameter of the wrong size crashed only there).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${PARVELA_BUILD_DIR:-build}
release=${PARVELA_RELEASE_BUILD_DIR:-$build-release}
jobs=${PARVELA_TEST_JOBS:-4}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELA_WITH_SANITIZED_TESTS=OFF \
  -DPARVELA_WITH_WINDOWS=OFF -DPARVELA_WITH_FUZZ=OFF -DPARVELA_WITH_BENCH=OFF
cmake --build "$release"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
ctest --test-dir "$release" --output-on-failure -j "$jobs" "$@" || status=$?
exit "$status"
