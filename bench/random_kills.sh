#!/usr/bin/env bash
# Reliability run of the storage moves across volumes: each round moves a 30 MB file or a tree
# of 24 MB into storage (disk to tmpfs) or out of it (tmpfs to a folder on the disk, as to the
# Desktop) and either kills the process (SIGKILL) at a random moment of the move or makes one
# random system call of it fail (strace). After each round it checks what is left and then does
# what the program does next in that folder: a scan of the storage, or another copy into the
# destination. Prints one line of figures per direction.
#
#   bench/random_kills.sh BUILD_DIR [ROUNDS] [SEED]
set -uo pipefail
build=$(readlink -f "$1")
rounds=${2:-400}
RANDOM=${3:-10}
driver=$build/tests/faults/storage_fault_driver
[ -x "$driver" ] || { echo "build $driver first" >&2; exit 2; }
command -v strace >/dev/null || { echo "needs strace" >&2; exit 2; }

disk=$(mktemp -d "$build/random-kills-XXXXXX")
shm=$(mktemp -d /dev/shm/parvela-random-kills-XXXXXX)
trap 'chmod -R u+rwx "$disk" "$shm" 2>/dev/null; rm -rf "$disk" "$shm"' EXIT

mkdir -p "$disk/pristine/tree/a/b" "$disk/pristine/tree/empty"
head -c 30000000 /dev/urandom >"$disk/pristine/file"
for i in 1 2 3 4 5 6; do head -c 4000000 /dev/urandom >"$disk/pristine/tree/a/f$i"; done
echo small >"$disk/pristine/tree/a/b/note.txt"
sync

same() { diff -r --no-dereference "$1" "$2" >/dev/null 2>&1; }

# Per direction: rounds, kills that landed, errors injected, survived, lost, replaced,
# half-written, temporaries a scan listed, temporaries left after the next operation there.
declare -A n
for d in into out; do for k in rounds killed errors survived lost replaced half temps listed left; do n[$d.$k]=0; done; done

# Milliseconds an undisturbed move of ITEM takes in DIRECTION, to spread the kills over it.
declare -A span
setup() {  # DIRECTION ITEM: sets source, dest, final and the command
  rm -rf "$disk/src" "$disk/desk" "$shm/store"
  if [ "$1" = into ]; then
    mkdir -p "$disk/src" "$shm/store/G"
    source=$disk/src/$2 dest=$shm/store/G
    cmd=(move_to_storage "$source" "$shm/store" G)
  else
    mkdir -p "$shm/store/G" "$disk/desk"
    source=$shm/store/G/$2 dest=$disk/desk
    cmd=(move_out_of_storage "$source" "$disk/desk")
  fi
  cp -a "$disk/pristine/$2" "$source"
  # A stored item of the same name that must never be replaced.
  echo "already here" >"$dest/$2"
  final="$dest/$2 (2)"
}
for d in into out; do
  for item in file tree; do
    best=999999
    for try in 1 2 3; do
      setup $d $item
      start=$(date +%s%N)
      "$driver" "${cmd[@]}" >/dev/null
      took=$((($(date +%s%N) - start) / 1000000 + 1))
      ((took < best)) && best=$took
    done
    span[$d.$item]=$best
  done
done

syscalls=(write copy_file_range fsync syncfs renameat2 unlink unlinkat rmdir mkdir fchmod utimensat flock)
for ((r = 0; r < rounds; r++)); do
  d=into; ((r % 2)) && d=out
  item=file; ((RANDOM % 2)) && item=tree
  setup $d $item
  n[$d.rounds]=$((n[$d.rounds] + 1))
  if ((RANDOM % 10 < 7)); then
    "$driver" "${cmd[@]}" >"$disk/answer" 2>/dev/null &
    pid=$!
    ms=$((RANDOM % span[$d.$item]))
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    kill -KILL $pid 2>/dev/null
    wait $pid 2>/dev/null
    [ $? -eq 137 ] && n[$d.killed]=$((n[$d.killed] + 1))
  else
    sc=${syscalls[RANDOM % ${#syscalls[@]}]}
    strace -f -qq -o "$disk/trace" -e trace="$sc" -e inject="$sc:error=EIO:when=$((RANDOM % 8 + 1))" \
      "$driver" "${cmd[@]}" >"$disk/answer" 2>/dev/null
    grep -q INJECTED "$disk/trace" && n[$d.errors]=$((n[$d.errors] + 1))
  fi
  ok=1
  [ "$(cat "$dest/$item")" = "already here" ] || { n[$d.replaced]=$((n[$d.replaced] + 1)); ok=0; }
  if [ -e "$final" ]; then
    same "$disk/pristine/$item" "$final" || { n[$d.half]=$((n[$d.half] + 1)); ok=0; }
  elif ! same "$disk/pristine/$item" "$source"; then
    n[$d.lost]=$((n[$d.lost] + 1))
    ok=0
  fi
  [ -n "$(find "$dest" -maxdepth 1 -name '.parvela-*')" ] && n[$d.temps]=$((n[$d.temps] + 1))
  # What the program does next there: a scan of the storage, another copy into the destination.
  if [ $d = into ]; then
    listing=$("$driver" scan_storage "$shm/store")
    [[ $listing == *.parvela-* ]] && { n[$d.listed]=$((n[$d.listed] + 1)); ok=0; }
  else
    "$driver" copy_to_folder "$disk/pristine/tree/a/b/note.txt" "$dest" >/dev/null
  fi
  [ -n "$(find "$dest" -maxdepth 1 -name '.parvela-*')" ] && { n[$d.left]=$((n[$d.left] + 1)); ok=0; }
  n[$d.survived]=$((n[$d.survived] + ok))
done

for d in into out; do
  printf '%-4s rounds %d: kills %d, errors %d, survived %d, lost %d, replaced %d, half-written %d, temporaries after the fault %d, listed by the next scan %d, left after the next operation %d\n' \
    $d "${n[$d.rounds]}" "${n[$d.killed]}" "${n[$d.errors]}" "${n[$d.survived]}" "${n[$d.lost]}" "${n[$d.replaced]}" \
    "${n[$d.half]}" "${n[$d.temps]}" "${n[$d.listed]}" "${n[$d.left]}"
done
echo "undisturbed moves (ms): ${span[into.file]} ${span[into.tree]} into, ${span[out.file]} ${span[out.tree]} out"
