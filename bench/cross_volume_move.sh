#!/usr/bin/env bash
# A 1 GiB tree moved between the build folder's disk and /dev/shm (tmpfs), both ways, by the real
# move command and by `cp -a` + `rm -r` (and `cp -a` + `sync` + `rm -r`, which, like the command,
# has the copy on disk before the source goes). Prints seconds and peak memory of each run.
#
#   bench/cross_volume_move.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=$(readlink -f "$1")
size_mib=${2:-1024}
mover=$build/bench/parvela-bench-move
[ -x "$mover" ] || { echo "build $mover first (-DPARVELA_WITH_BENCH=ON)" >&2; exit 2; }

disk=$(mktemp -d "$build/bench-move-XXXXXX")
shm=$(mktemp -d /dev/shm/parvela-bench-move-XXXXXX)
trap 'rm -rf "$disk" "$shm"' EXIT

# 64 folders of 16 files of SIZE/1024 MiB each (1 MiB at the default size).
file_kib=$((size_mib * 1024 / 1024))
mkdir -p "$disk/pristine"
for d in $(seq 1 64); do
  mkdir -p "$disk/pristine/folder $d"
  for f in $(seq 1 16); do
    head -c "$((file_kib * 1024))" /dev/urandom >"$disk/pristine/folder $d/file $f.bin"
  done
done
sync

timed() {  # LABEL COMMAND...
  local label=$1
  shift
  sync
  local figures
  figures=$({ /usr/bin/time -f '%e %M' "$@" >/dev/null; } 2>&1 | tail -1)
  printf '%-40s %8s s %8s KiB peak\n' "$label" ${figures}
}

for round in 1 2 3; do
  echo "round $round"
  # Disk to tmpfs and back with the command.
  cp -a "$disk/pristine" "$disk/tree"
  sync
  timed "move disk -> tmpfs" "$mover" "$disk/tree" "$shm"
  timed "move tmpfs -> disk" "$mover" "$shm/tree" "$disk/back"
  rm -rf "$disk/back"

  cp -a "$disk/pristine" "$disk/tree"
  sync
  timed "cp -a + rm -r disk -> tmpfs" sh -c 'cp -a "$1" "$2/" && rm -r "$1"' - "$disk/tree" "$shm"
  timed "cp -a + rm -r tmpfs -> disk" sh -c 'mkdir -p "$2" && cp -a "$1" "$2/" && rm -r "$1"' - "$shm/tree" "$disk/back"
  rm -rf "$disk/back"

  cp -a "$disk/pristine" "$disk/tree"
  sync
  timed "cp -a + sync + rm -r disk -> tmpfs" sh -c 'cp -a "$1" "$2/" && sync && rm -r "$1"' - "$disk/tree" "$shm"
  timed "cp -a + sync + rm -r tmpfs -> disk" sh -c 'mkdir -p "$2" && cp -a "$1" "$2/" && sync && rm -r "$1"' - "$shm/tree" "$disk/back"
  rm -rf "$disk/back"
done
