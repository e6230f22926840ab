#!/usr/bin/env bash
# Set-up, build, then start Parvela.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${PARVELA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
if [ -x "$build/src/app/parvela" ]; then
  exec "$build/src/app/parvela"
fi
echo "run: the desktop program is not built on this machine; starting parvela-ipc (JSON lines on stdin)" >&2
exec "$build/tools/ipc/parvela-ipc"
