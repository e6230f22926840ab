#!/usr/bin/env bash
# How far the dispatcher fuzzer reaches: builds its harness once more with a plain main and gcov
# (tests/fuzz/replay_main.cpp), replays a corpus once (each input run once, on the freshly laid
# scratch tree, no fuzzing) and prints the line coverage of every source file of the native side.
# Without a folder it replays the seed corpus; pass the folder a CTest run filled
# (BUILD_DIR/fuzz/found) to see what that run reached on top.
#
#   bench/fuzz_coverage.sh BUILD_DIR [CORPUS_DIR...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(readlink -f "$1")
shift
out=$build/fuzz-coverage
cmake -S "$root/tests/fuzz/clang" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPARVELA_FUZZ_REPLAY_COVERAGE=ON >/dev/null
cmake --build "$out" -j3 >/dev/null
find "$out" -name '*.gcda' -delete

mapfile -d '' inputs < <(find "$root/tests/fuzz/corpus" "$@" -type f -print0)
"$out/dispatcher_replay" "${inputs[@]}"
echo "calls replayed: ${#inputs[@]}"
cd "$out"
find . -name '*.gcda' -print0 | xargs -0 gcov -n 2>/dev/null |
  awk -v root="$root/src/" '
    /^File / { file = substr($2, 2, length($2) - 2) }
    /^Lines executed:/ && index(file, root) == 1 && file ~ /\.cpp$/ && !seen[file]++ {
      split($2, a, ":"); printf "%-40s %8s of %4d lines\n", substr(file, length(root) + 1), a[2], $4
    }' | sort
