#!/usr/bin/env bash
# The built page in WebKitGTK under Xvfb + openbox, at each card count given (default 200 and
# 2,000 per category): input-to-frame figures from parvela-bench-page-frames.
#   bench/page_frames.sh BUILD_DIR [ROUNDS] [COUNT…]
# PARVELA_BENCH_DIST names another built page (to compare two builds); PARVELA_BENCH_WRAP runs the
# program under a wrapper such as a debugger.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(realpath "$1")
rounds=${2:-20}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ $# -gt 0 ] || counts=(200 2000)
. "$root/tests/desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
for count in "${counts[@]}"; do
  config_dir=$XDG_CONFIG_HOME/com.brissom.parvela
  rm -rf "$config_dir"
  mkdir -p "$config_dir"
  node "$root/frontend/bench/document.js" "$count" >"$config_dir/parvela.json"
  ${PARVELA_BENCH_WRAP:-} "$build/bench/parvela-bench-page-frames" "${PARVELA_BENCH_DIST:-$build/frontend/dist}" \
    "$build/tools/ipc/parvela-ipc" \
    "$root/frontend/bench/frames.js" "$rounds"
  echo
done
