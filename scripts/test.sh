#!/usr/bin/env bash
# Set-up, build and the whole test suite: one CTest run over native, sanitized, Windows (wine),
# page and desktop tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${PARVELA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "${PARVELA_TEST_JOBS:-4}" "$@"
