#!/usr/bin/env bash
# Fault tests of the storage moves and copies: a full disk, read-only volumes, an unprivileged
# user and a failure (or a kill) injected at each system call of a move. Every case checks that
# it really got its fault and exits 77 (skipped) when the machine refuses to make it.
#
#   storage_faults.sh CASE DRIVER [EXCHANGE_LOOP] [DEEP_TREE]
#
# What must hold after every fault: the source is whole, or a complete copy stands under the
# final name; nothing half-written ever stands under the final name; no temporary is left behind
# (a kill may leave one, and nothing else); and after a kill, the next scan (or move) into that
# folder lists no temporary and removes the abandoned one.
set -uo pipefail

case_name=$1
driver=$(readlink -f "$2")
exchange=$(readlink -f "${3:-}")
deep=$(readlink -f "${4:-}")
self=$(readlink -f "$0")

skip() { echo "SKIP ($case_name): $*" >&2; exit 77; }
die() { echo "FAIL ($case_name): $*" >&2; exit 1; }
note() { echo "$case_name: $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root for mounts and for changing user"

# Cases that mount run in a mount namespace of their own, so nothing shows outside the test.
case $case_name in
  full_disk_* | read_only | mounts | attributes | swap_race_* | exfat)
    if [ -z "${PARVELA_FAULT_NS:-}" ]; then
      unshare -m --propagation private true 2>/dev/null || skip "unshare -m is refused here"
      PARVELA_FAULT_NS=1 exec unshare -m --propagation private "$self" "$@"
    fi
    ;;
esac

work=$(mktemp -d /tmp/parvela-fault-XXXXXX) || die "no temporary folder"
shm=$(mktemp -d /dev/shm/parvela-fault-XXXXXX) || die "no folder in /dev/shm"
chmod 755 "$work" "$shm"
cleanup() {
  [ -n "${swapper:-}" ] && kill "$swapper" 2>/dev/null
  umount -l "$work/small" "$work/ro" "$work/usb" "$work/disk/tree/usb" "$work/mnt/x" "$work/ram" "$work/vol" 2>/dev/null
  [ -n "${stick_loop:-}" ] && losetup -d "$stick_loop" 2>/dev/null
  chmod -R u+rwx "$work" "$shm" 2>/dev/null
  rm -rf "$work" "$shm"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"

# Runs the driver; sets $out and $status.
run() {
  out=$("$@")
  status=$?
}

expect_error() {  # TEXT: the run failed with exactly this text
  [ "$status" -eq 1 ] || die "expected a failure, got status $status: $out"
  [ "$out" = "error	$1" ] || die "expected error '$1', got: $out"
}

make_source_file() {  # PATH SIZE_KIB
  mkdir -p "$(dirname "$1")"
  head -c "$(($2 * 1024))" /dev/urandom >"$1"
  chmod 640 "$1"
  touch -d '2020-02-02 02:02:02' "$1"
}

make_source_tree() {  # PATH SIZE_KIB_OF_EACH_BIG_FILE
  mkdir -p "$1/sub/deeper" "$1/empty"
  echo "note" >"$1/a.txt"
  make_source_file "$1/sub/b.bin" "$2"
  make_source_file "$1/sub/deeper/c.bin" "$2"
  chmod 750 "$1/sub"
}

same() {  # REFERENCE COPY: same content, modes and modification times
  diff -r --no-dereference "$1" "$2" >/dev/null 2>&1 || return 1
  [ "$(cd "$1" 2>/dev/null && find . -printf '%p %m %TY%Tm%Td%TH%TM%TS\n' | sort)" = \
    "$(cd "$2" 2>/dev/null && find . -printf '%p %m %TY%Tm%Td%TH%TM%TS\n' | sort)" ] || return 1
  [ -d "$1" ] || [ "$(stat -c '%a %Y' "$1")" = "$(stat -c '%a %Y' "$2")" ]
}

# What is left of a source whose deletion failed part way: every file still there is whole.
remnant_is_whole() {  # REFERENCE SOURCE
  [ -e "$2" ] || return 0
  if [ -d "$1" ]; then
    (cd "$2" && find . -type f) | while read -r f; do cmp -s "$1/$f" "$2/$f" || exit 1; done
  else
    cmp -s "$1" "$2"
  fi
}

temporaries_in() { find "$1" -maxdepth 1 -name '.parvela-*' 2>/dev/null; }

# Judges one move of SOURCE (a copy of it in REFERENCE) whose final name is FINAL.
# KILLED=1 allows the temporary that a killed process cannot remove.
check_move() {  # SOURCE REFERENCE FINAL KILLED
  local source=$1 reference=$2 final=$3 killed=$4 dest
  dest=$(dirname "$final")
  if [ "$status" -eq 0 ]; then
    [ "$out" = "ok	$final" ] || die "answer '$out' is not $final"
    same "$reference" "$final" || die "the moved item differs from the source"
    [ ! -e "$source" ] && [ ! -L "$source" ] || die "source still there after success"
    outcome=moved
  elif [ "$status" -eq 1 ] || { [ "$killed" = 1 ] && [ "$status" -eq 137 ]; }; then
    if [ -e "$final" ]; then
      same "$reference" "$final" || die "something incomplete stands under the final name"
      remnant_is_whole "$reference" "$source" || die "the source was damaged"
      outcome=copied-source-kept
    else
      same "$reference" "$source" || die "the source was damaged though nothing was placed"
      outcome=source-kept
    fi
  else
    die "unexpected status $status: $out"
  fi
  local temps
  temps=$(temporaries_in "$dest")
  if [ -n "$temps" ]; then
    [ "$killed" = 1 ] || die "temporary left behind: $temps"
    outcome="$outcome+temporary"
  fi
  local others
  others=$(find "$dest" -mindepth 1 -maxdepth 1 ! -name '.parvela-*' ! -path "$final" 2>/dev/null)
  [ -z "$others" ] || die "unexpected entries in the destination: $others"
}

# After a kill: the next scan of the storage (into) or the next copy into the destination folder
# (out of storage) lists no temporary and leaves none behind, held or not.
check_swept() {  # into|out FOLDER ROOT
  local direction=$1 folder=$2 root=$3
  if [ "$direction" = into ]; then
    run "$driver" scan_storage "$root"
    [ "$status" -eq 0 ] || die "scan after the kill failed: $out"
    case $out in *.parvela-*) die "the scan lists a temporary: $out" ;; esac
  else
    echo probe >"$work/probe"
    run "$driver" copy_to_folder "$work/probe" "$folder"
    [ "$status" -eq 0 ] || die "copy after the kill failed: $out"
    rm -f "$folder/probe"
  fi
  [ -z "$(temporaries_in "$folder")" ] || die "an abandoned temporary stays: $(temporaries_in "$folder")"
}

# Full disk: the storage root on a 1 MiB tmpfs, the source on the disk.
full_disk() {  # file|tree
  mkdir -p "$work/small"
  mount -t tmpfs -o size=1m tmpfs "$work/small" 2>/dev/null || skip "cannot mount a small tmpfs"
  local source=$work/disk/item
  if [ "$1" = file ]; then make_source_file "$source" 2048; else make_source_tree "$source" 600; fi
  cp -a "$source" "$work/reference"
  run "$driver" move_to_storage "$source" "$work/small/store" G
  expect_error "Could not move into Parvela storage: No space left on device (os error 28)"
  check_move "$source" "$work/reference" "$work/small/store/G/item" 0
  [ "$outcome" = source-kept ] || die "outcome $outcome"
  [ "$(df --output=used -k "$work/small" | tail -1 | tr -d ' ')" -lt 64 ] || die "space not given back"
  note "full disk during a $1 move: $outcome, space given back"
}

# A read-only volume as the destination, then as the source of a cross-volume move.
read_only() {
  mkdir -p "$work/ro/store/G" "$work/ro/out"
  mount --bind "$work/ro" "$work/ro" && mount -o remount,bind,ro "$work/ro" 2>/dev/null ||
    skip "cannot make a read-only bind mount"
  touch "$work/ro/probe" 2>/dev/null && skip "the read-only mount is writable"

  make_source_file "$shm/file" 64
  cp -a "$shm/file" "$work/reference"
  run "$driver" move_to_storage "$shm/file" "$work/ro/store" G
  expect_error "Could not move into Parvela storage: Read-only file system (os error 30)"
  run "$driver" move_out_of_storage "$shm/file" "$work/ro/out"
  expect_error "Could not move item out of Parvela storage: Read-only file system (os error 30)"
  run "$driver" copy_to_folder "$shm/file" "$work/ro/out"
  expect_error "Could not copy item out of Parvela storage: Read-only file system (os error 30)"
  run "$driver" move_to_storage "$shm/file" "$work/ro/store" New
  expect_error "Could not create group storage folder: Read-only file system (os error 30)"
  same "$work/reference" "$shm/file" || die "source changed"
  note "read-only destination: refused with the system's text, source whole"

  # The source on the read-only volume could not be deleted after its copy: refused before
  # anything is copied, into storage and out of it.
  umount "$work/ro"
  make_source_file "$work/ro/src/file" 64
  make_source_tree "$work/ro/src/tree" 16
  cp -a "$work/ro/src" "$work/reference-src"
  mount --bind "$work/ro" "$work/ro" && mount -o remount,bind,ro "$work/ro" || die "remount"
  for item in file tree; do
    run "$driver" move_to_storage "$work/ro/src/$item" "$shm/store" "G-$item"
    expect_error "Could not move into Parvela storage: Read-only file system (os error 30)"
    check_move "$work/ro/src/$item" "$work/reference-src/$item" "$shm/store/G-$item/$item" 0
    [ "$outcome" = source-kept ] || die "outcome $outcome"
    run "$driver" move_out_of_storage "$work/ro/src/$item" "$shm/desk-$item"
    expect_error "Could not move item out of Parvela storage: Read-only file system (os error 30)"
    check_move "$work/ro/src/$item" "$work/reference-src/$item" "$shm/desk-$item/$item" 0
    [ "$outcome" = source-kept ] || die "outcome $outcome"
  done
  run "$driver" copy_to_folder "$work/ro/src/tree" "$shm/copies"
  [ "$status" -eq 0 ] || die "a copy from the read-only volume failed: $out"
  note "read-only source: refused before copying, sources whole, nothing at the destinations; copying works"
}

# Permission errors as the unprivileged user 65534.
unprivileged() {
  setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null || skip "setpriv is refused"
  local as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${as_nobody[@]}" test -x "$driver" || skip "user 65534 cannot run $driver"

  mkdir -p "$work/store/Locked" "$work/store/Open"
  touch "$work/store/Open/x"
  chown -R 65534:65534 "$work/store"
  chmod 000 "$work/store/Locked"
  run "${as_nobody[@]}" "$driver" scan_storage "$work/store"
  expect_error "Could not read storage category Locked: Permission denied (os error 13)"

  # Sources the user may read but whose deletion would fail, moved across volumes (into a
  # tmpfs) and within one volume (where the rename is refused too and the move would copy):
  # each is refused with the deletion's error before anything is copied.
  mkdir -p "$work/theirs" "$shm/mine" "$work/mine" "$work/sticky" "$work/own"
  chown 65534:65534 "$shm/mine" "$work/mine" "$work/own"
  chmod 1777 "$work/sticky"
  make_source_file "$work/theirs/file" 64  # root's file in root's 0755 folder
  chmod 644 "$work/theirs/file"
  make_source_tree "$work/theirs/tree" 16  # the user's own tree in root's 0755 folder
  make_source_file "$work/sticky/roots" 16  # root's file in a sticky folder anyone may write
  chmod 644 "$work/sticky/roots"
  make_source_tree "$work/own/closed" 16  # the user's own tree, its top folder 0555
  make_source_tree "$work/own/inner" 16  # ... a folder deep inside it 0555
  make_source_tree "$work/own/shared" 16  # ... a sticky folder inside holding root's file
  chown -R 65534:65534 "$work/theirs/tree" "$work/own"
  chmod 555 "$work/own/closed"
  chmod 555 "$work/own/inner/sub/deeper"
  chown 0:0 "$work/own/shared/sub"
  chmod 1777 "$work/own/shared/sub"
  make_source_file "$work/own/shared/sub/roots" 4
  chmod 644 "$work/own/shared/sub/roots"
  mkdir -p "$work/reference-unpriv"
  cp -a "$work/theirs" "$work/own" "$work/sticky" "$work/reference-unpriv/"
  # ITEM:WHERE:TEXT; WHERE "both" also moves within the volume, where the rename is refused and
  # the move would copy (a rename of the user's own folder whose inside is closed just works).
  local row item where text store stores
  for row in "theirs/file:both:Permission denied (os error 13)" \
    "theirs/tree:both:Permission denied (os error 13)" \
    "sticky/roots:both:Operation not permitted (os error 1)" \
    "own/closed:both:Permission denied (os error 13)" \
    "own/inner:other:Permission denied (os error 13)" \
    "own/shared:other:Operation not permitted (os error 1)"; do
    IFS=: read -r item where text <<<"$row"
    stores=("$shm/mine/store")
    [ "$where" = both ] && stores+=("$work/mine/store")
    for store in "${stores[@]}"; do
      run "${as_nobody[@]}" "$driver" move_to_storage "$work/$item" "$store" G
      expect_error "Could not move into Parvela storage: $text"
      check_move "$work/$item" "$work/reference-unpriv/$item" "$store/G/$(basename "$item")" 0
      [ "$outcome" = source-kept ] || die "$item into $store: outcome $outcome"
    done
  done
  # What the user may delete still moves: their own file in the sticky folder.
  make_source_file "$work/sticky/mine" 4
  chown 65534:65534 "$work/sticky/mine"
  run "${as_nobody[@]}" "$driver" move_to_storage "$work/sticky/mine" "$shm/mine/store" G
  [ "$status" -eq 0 ] || die "the user's own file in a sticky folder did not move: $out"

  # A storage root the user may not write.
  mkdir -p "$work/root-owned"
  run "${as_nobody[@]}" "$driver" move_to_storage "$work/theirs/file" "$work/root-owned" G
  expect_error "Could not create group storage folder: Permission denied (os error 13)"

  # Unreadable content: a file, and a folder deep in a tree; nothing is left at the destination.
  mkdir -p "$work/mixed"
  chown 65534:65534 "$work/mixed"
  make_source_file "$work/mixed/secret" 4
  chmod 600 "$work/mixed/secret"
  make_source_tree "$work/mixed/tree" 4
  chown -R 65534:65534 "$work/mixed/tree"
  mkdir -p "$work/mixed/tree/sub/deeper/closed"
  chmod 700 "$work/mixed/tree/sub/deeper/closed"
  echo x >"$work/mixed/tree/sub/deeper/closed/y"
  cp -a "$work/mixed" "$work/reference-mixed"
  for item in secret tree; do
    run "${as_nobody[@]}" "$driver" move_to_storage "$work/mixed/$item" "$shm/mine/store" H
    expect_error "Could not move into Parvela storage: Permission denied (os error 13)"
    check_move "$work/mixed/$item" "$work/reference-mixed/$item" "$shm/mine/store/H/$item" 0
    [ "$outcome" = source-kept ] || die "outcome $outcome"
  done
  note "unprivileged user: every refusal carries the system's text, nothing lost or left"
}

# "MODE OWNER:GROUP" of each entry of ITEM, path by path, for comparing owners across a move.
owners_of() {  # FOLDER ITEM
  (cd "$1" && find "$2" -printf '%p %04m %u:%g\n' | sort)
}

# Owners, groups and set-user-ID bits across volumes: kept where the mover may set them, as `mv`
# keeps them; where it may not, the copy is the mover's and loses its set-ID bits, as with `cp`.
owners() {
  setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null || skip "setpriv is refused"
  # The user's supplementary group: the one a file of theirs may have besides their own.
  local as_user=(setpriv --reuid=65534 --regid=65534 --groups=100)
  "${as_user[@]}" test -x "$driver" || skip "user 65534 cannot run $driver"
  mkdir -p "$work/user" "$shm/user"
  chown 65534:65534 "$work/user" "$shm/user"

  # As root: another user's set-ID tool stays theirs, a user's 0600 file stays readable by them,
  # a tree of the user's keeps each owner, group and mode. Into storage, back out, and copied.
  cp /usr/bin/id "$work/tool"
  chown 65534:65534 "$work/tool"
  chmod 6755 "$work/tool"
  echo "private" >"$work/private"
  chown 65534:65534 "$work/private"
  chmod 600 "$work/private"
  mkdir -p "$work/shared/inner"
  echo "one" >"$work/shared/inner/file"
  chown -R 65534:100 "$work/shared"
  chown 0:65534 "$work/shared/inner/file"
  chmod 2775 "$work/shared" "$work/shared/inner"
  chmod 640 "$work/shared/inner/file"
  local item before
  for item in tool private shared; do
    before=$(owners_of "$work" "$item")
    run "$driver" copy_to_folder "$work/$item" "$shm/copies"
    [ "$status" -eq 0 ] || die "root's copy of $item failed: $out"
    [ "$(owners_of "$shm/copies" "$item")" = "$before" ] ||
      die "root's copy of $item: $(owners_of "$shm/copies" "$item") in place of $before"
    run "$driver" move_to_storage "$work/$item" "$shm/store" G
    [ "$status" -eq 0 ] || die "root's move of $item failed: $out"
    [ "$(owners_of "$shm/store/G" "$item")" = "$before" ] ||
      die "root's move of $item: $(owners_of "$shm/store/G" "$item") in place of $before"
    run "$driver" move_out_of_storage "$shm/store/G/$item" "$work"
    [ "$(owners_of "$work" "$item")" = "$before" ] || die "$item moved back: $(owners_of "$work" "$item")"
  done
  "${as_user[@]}" cat "$shm/copies/private" >/dev/null || die "the user cannot read their own file's copy"
  # Root's copies stand under their owner's name before they are placed: one killed then is still
  # root's abandoned temporary, never listed and swept by the next scan.
  if command -v strace >/dev/null && strace -f -qq -o /dev/null -e trace=none true 2>/dev/null; then
    for item in private shared; do
      run strace -f -qq -o "$work/trace" -e trace=renameat2 -e inject=renameat2:signal=KILL:when=2 \
        "$driver" move_to_storage "$work/$item" "$shm/killed" G
      grep -q 'killed by SIGKILL' "$work/trace" || die "the move of $item was not killed"
      [ -n "$(temporaries_in "$shm/killed/G")" ] || die "the killed move of $item left no temporary"
      check_swept into "$shm/killed/G" "$shm/killed"
    done
  fi

  # As the user: root's set-ID files in the user's folder become the user's own without their
  # set-ID bits; the user's files of their supplementary group keep it, set-group-ID folder too.
  cp /usr/bin/id "$work/user/roots-tool"
  chmod 4755 "$work/user/roots-tool"
  cp /usr/bin/id "$work/user/roots-group-tool"
  chmod 2755 "$work/user/roots-group-tool"
  mkdir -p "$work/user/team/sub"
  echo "two" >"$work/user/team/sub/file"
  chown -R 65534:100 "$work/user/team"
  chmod 2775 "$work/user/team" "$work/user/team/sub"
  local row expected
  for row in "roots-tool:0755 nobody:nogroup" "roots-group-tool:0755 nobody:nogroup" \
    "team:2775 nobody:users"; do
    item=${row%%:*} expected=${row#*:}
    before=$(owners_of "$work/user" "$item")
    run "${as_user[@]}" "$driver" copy_to_folder "$work/user/$item" "$shm/user/copies"
    [ "$status" -eq 0 ] || die "the user's copy of $item failed: $out"
    local got
    got=$(owners_of "$shm/user/copies" "$item" | head -1)
    [ "$got" = "$item $expected" ] || die "the user's copy of $item: $got, expected $item $expected"
    run "${as_user[@]}" "$driver" move_to_storage "$work/user/$item" "$shm/user/store" G
    [ "$status" -eq 0 ] || die "the user's move of $item failed: $out"
    got=$(owners_of "$shm/user/store/G" "$item" | head -1)
    [ "$got" = "$item $expected" ] || die "the user's move of $item: $got, expected $item $expected"
    # Inside the folder: every entry as it was.
    [ "$item" != team ] || [ "$(owners_of "$shm/user/store/G" team)" = "$before" ] ||
      die "inside the user's folder: $(owners_of "$shm/user/store/G" team) in place of $before"
  done
  note "owners kept where the mover may set them; set-ID bits dropped where not"
}

# An exFAT stick through FUSE (exfat-fuse), as desktops mount one where the kernel has no exFAT
# driver: no no-replace renames, no hard links, no extended attributes, fixed owners and modes.
# Files and folders move and copy onto it, within it and off it, beside what is there.
exfat() {
  command -v mkfs.exfat >/dev/null || skip "no mkfs.exfat (exfatprogs)"
  command -v mount.exfat-fuse >/dev/null || skip "no mount.exfat-fuse (exfat-fuse)"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  truncate -s 48M "$work/stick.img" && mkfs.exfat "$work/stick.img" >/dev/null 2>&1 || skip "mkfs.exfat failed"
  stick_loop=$(losetup -f --show "$work/stick.img" 2>/dev/null) || skip "no loop device"
  mkdir -p "$work/usb"
  mount.exfat-fuse "$stick_loop" "$work/usb" >/dev/null 2>&1 || skip "cannot mount exFAT through FUSE"
  [ "$(stat -f -c %T "$work/usb")" = fuseblk ] || skip "the stick is not a FUSE mount"
  local stick=$work/usb
  echo "the first report" >"$stick/seed"
  ln "$stick/seed" "$stick/linked" 2>/dev/null && die "the stick takes hard links: no test of their absence"
  rm -f "$stick/seed"

  make_source_file "$work/disk/report.txt" 64
  cp -a "$work/disk/report.txt" "$work/reference"
  # Copies onto the stick, the second beside the first.
  for expected in "report.txt" "report (2).txt"; do
    run "$driver" copy_to_folder "$work/disk/report.txt" "$stick/out"
    [ "$out" = "ok	$stick/out/$expected" ] || die "copy onto the stick: $out"
    cmp -s "$work/reference" "$stick/out/$expected" || die "the copy $expected differs"
  done
  # Into storage on the stick from the disk, twice the same name: the first stays as it is.
  echo "stored before" >"$work/disk/second"
  mkdir -p "$stick/store/G"
  echo "stored before" >"$stick/store/G/report.txt"
  run "$driver" move_to_storage "$work/disk/report.txt" "$stick/store" G
  [ "$out" = "ok	$stick/store/G/report (2).txt" ] || die "move into storage on the stick: $out"
  [ ! -e "$work/disk/report.txt" ] || die "the source stays after the move"
  cmp -s "$work/reference" "$stick/store/G/report (2).txt" || die "the stored file differs"
  [ "$(cat "$stick/store/G/report.txt")" = "stored before" ] || die "a stored file was replaced"
  # Within the stick (rename refused, copy unnecessary) and off it.
  run "$driver" move_out_of_storage "$stick/store/G/report (2).txt" "$stick/out"
  [ "$out" = "ok	$stick/out/report (2) (2).txt" ] || die "move within the stick: $out"
  cmp -s "$work/reference" "$stick/out/report (2) (2).txt" || die "the file moved within the stick differs"
  cmp -s "$work/reference" "$stick/out/report (2).txt" || die "the copy beside it was replaced"
  run "$driver" move_out_of_storage "$stick/out/report (2) (2).txt" "$work/desk"
  [ "$out" = "ok	$work/desk/report (2) (2).txt" ] || die "move off the stick: $out"
  cmp -s "$work/reference" "$work/desk/report (2) (2).txt" || die "the file moved off the stick differs"
  # Another user's set-ID tool, copied by root: the stick keeps no owners, so the bits go and the
  # copy works (before: the mode was refused and the copy failed).
  cp /usr/bin/id "$work/disk/tool"
  chown 65534:65534 "$work/disk/tool"
  chmod 6755 "$work/disk/tool"
  run "$driver" copy_to_folder "$work/disk/tool" "$stick/out"
  [ "$out" = "ok	$stick/out/tool" ] || die "copy of a set-ID tool onto the stick: $out"
  # Folders, as before.
  make_source_tree "$work/disk/tree" 16
  cp -a "$work/disk/tree" "$work/reference-tree"
  mkdir -p "$stick/store/G/tree"
  run "$driver" move_to_storage "$work/disk/tree" "$stick/store" G
  [ "$out" = "ok	$stick/store/G/tree (2)" ] || die "folder move onto the stick: $out"
  diff -r "$work/reference-tree" "$stick/store/G/tree (2)" >/dev/null || die "the folder on the stick differs"
  [ -z "$(ls -A "$stick/store/G/tree")" ] || die "the folder there was merged into"
  local left
  left=$(find "$stick" -name '.parvela-*')
  [ -z "$left" ] || die "temporaries or notes left on the stick: $left"
  note "exFAT through FUSE: files and folders placed beside what is there, nothing replaced or left"
}

# A failure (or a kill) injected at the Nth call of each system call that writes, flushes,
# renames or deletes, for every N at which the move makes that call: a move into storage (disk to
# tmpfs), or out of it (tmpfs to a folder on the disk).
inject() {  # file|tree error|kill into|out
  command -v strace >/dev/null || skip "no strace"
  strace -f -qq -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"
  local kind=$1 mode=$2 direction=$3 calls=0 outcomes="" source final command
  local syscalls=(write copy_file_range fsync syncfs renameat2 rename link unlink unlinkat rmdir
    mkdir fchmod chmod utimensat flock)
  if [ "$kind" = file ]; then make_source_file "$work/pristine" 300; else make_source_tree "$work/pristine" 40; fi
  for sc in "${syscalls[@]}"; do
    local err=EIO
    case $sc in write | copy_file_range) err=ENOSPC ;; esac
    for ((n = 1; n <= 60; n++)); do
      rm -rf "$work/disk" "$shm/store" "$work/desk"
      if [ "$direction" = into ]; then
        mkdir -p "$work/disk"
        source=$work/disk/item final=$shm/store/G/item
        command=(move_to_storage "$source" "$shm/store" G)
      else
        mkdir -p "$shm/store/G"
        source=$shm/store/G/item final=$work/desk/item
        command=(move_out_of_storage "$source" "$work/desk")
      fi
      cp -a "$work/pristine" "$source"
      local action="error=$err"
      [ "$mode" = kill ] && action="signal=KILL"
      run strace -f -qq -o "$work/trace" -e trace="$sc" -e inject="$sc:$action:when=$n" \
        "$driver" "${command[@]}"
      if [ "$mode" = kill ]; then
        grep -q 'killed by SIGKILL' "$work/trace" || break
      else
        grep -q 'INJECTED' "$work/trace" || break
      fi
      calls=$((calls + 1))
      check_move "$source" "$work/pristine" "$final" "$([ "$mode" = kill ] && echo 1 || echo 0)"
      [ "$mode" = kill ] && check_swept "$direction" "$(dirname "$final")" "$shm/store"
      outcomes+="$sc#$n:$outcome "
    done
  done
  [ "$calls" -ge 8 ] || die "only $calls faults were injected; the tracing did not take"
  local where="into storage"
  [ "$direction" = out ] && where="out of storage"
  note "$calls faults ($mode) in a $kind move $where across volumes, every one held"
  echo "$outcomes" | tr ' ' '\n' | grep . | sed "s/^/$case_name: /"
}

# A file system without no-replace renames: every renameat2 fails with EINVAL, as there, so the
# moves take the link + unlink way (files) and the placeholder-folder way (folders).
no_noreplace_rename() {  # [no_links: link(2) refused too, as on exFAT]
  command -v strace >/dev/null || skip "no strace"
  strace -f -qq -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"
  local store=$work/store refuse=(-e trace=renameat2 -e inject=renameat2:error=EINVAL)
  [ "${1:-}" = no_links ] && refuse=(-e trace=renameat2,link -e inject=renameat2:error=EINVAL -e inject=link:error=EPERM)
  mkdir -p "$store/G" "$work/disk"
  echo "already stored" >"$store/G/item.txt"
  mkdir -p "$store/G/folder"
  echo "already stored" >"$store/G/folder/inside"
  make_source_file "$work/disk/item.txt" 8
  make_source_tree "$work/disk/folder" 8
  cp -a "$work/disk" "$work/reference"
  for item in item.txt folder; do
    local final=$store/G/${item/item.txt/item (2).txt}
    [ "$item" = folder ] && final="$store/G/folder (2)"
    run strace -f -qq -o "$work/trace" "${refuse[@]}" "$driver" move_to_storage "$work/disk/$item" "$store" G
    grep -q 'INJECTED' "$work/trace" || die "renameat2 was not made to fail"
    [ "${1:-}" != no_links ] || [ "$item" != item.txt ] || grep -q '^[0-9]* *link(.*INJECTED' "$work/trace" ||
      die "link was not made to fail"
    [ "$status" -eq 0 ] || die "move of $item failed: $out"
    [ "$out" = "ok	$final" ] || die "answer '$out' is not $final"
    same "$work/reference/$item" "$final" || die "$item differs after the move"
    [ ! -e "$work/disk/$item" ] || die "source $item still there"
  done
  [ "$(cat "$store/G/item.txt")" = "already stored" ] || die "a stored file was replaced"
  [ "$(ls -A "$store/G/folder")" = inside ] || die "a stored folder was merged into"
  [ -z "$(temporaries_in "$store/G")" ] || die "temporary left"
  note "without no-replace renames${1:+ and hard links}: file and folder moved beside what was there, nothing replaced"
}

# Without no-replace renames a folder's final name is reserved by an empty placeholder folder:
# a kill at each step of that way never leaves anything that a scan lists but the folder moved
# whole (or nothing), and the stored folder of the same name is never merged into.
kill_no_noreplace() {  # [file: a file where link(2) is refused too, as on exFAT]
  command -v strace >/dev/null || skip "no strace"
  strace -f -qq -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"
  local store=$work/store kills=0 item=folder moved="folder (2)" traced=renameat2 refuse=()
  if [ "${1:-}" = file ]; then
    item=item.txt moved="item (2).txt" traced=renameat2,link refuse=(-e inject=link:error=EPERM)
    make_source_file "$work/pristine" 8
  else
    make_source_tree "$work/pristine" 8
  fi
  for sc in openat flock write mkdir lstat newfstatat rename unlink; do
    for ((n = 1; n <= 40; n++)); do
      rm -rf "$store" "$work/disk"
      mkdir -p "$store/G" "$work/disk"
      if [ "$item" = folder ]; then
        mkdir -p "$store/G/folder"
        echo "already stored" >"$store/G/folder/inside"
      else
        echo "already stored" >"$store/G/item.txt"
      fi
      cp -a "$work/pristine" "$work/disk/$item"
      run strace -f -qq -o "$work/trace" -e trace="$traced,$sc" -e inject=renameat2:error=EINVAL "${refuse[@]}" \
        -e inject="$sc:signal=KILL:when=$n" "$driver" move_to_storage "$work/disk/$item" "$store" G
      grep -q 'killed by SIGKILL' "$work/trace" || break
      kills=$((kills + 1))
      run "$driver" scan_storage "$store"
      [ "$status" -eq 0 ] || die "scan after the kill failed: $out"
      case $out in *.parvela-*) die "the scan lists a temporary: $out" ;; esac
      if [ -e "$store/G/$moved" ]; then
        case $out in *"$moved"*) ;; *) die "the moved $item is not listed: $out" ;; esac
        same "$work/pristine" "$store/G/$moved" || die "$sc#$n: '$moved' is not the whole $item"
        [ ! -e "$work/disk/$item" ] || die "$sc#$n: the $item stands in both places"
      else
        case $out in *"$moved"*) die "$sc#$n: the scan lists an entry that is not there" ;; esac
        same "$work/pristine" "$work/disk/$item" || die "$sc#$n: the source was damaged"
      fi
      if [ "$item" = folder ]; then
        [ "$(ls -A "$store/G/folder")" = inside ] || die "$sc#$n: the stored folder was merged into"
      else
        [ "$(cat "$store/G/item.txt")" = "already stored" ] || die "$sc#$n: the stored file was replaced"
      fi
      [ -z "$(temporaries_in "$store/G")" ] || die "$sc#$n: an abandoned temporary stays"
    done
  done
  [ "$kills" -gt 5 ] || die "only $kills kills; the tracing did not take"
  note "$kills kills without no-replace renames${1:+ and hard links}: nothing listed but whole entries, nothing left"
}

# Mounted volumes: a mount point as the source (a USB stick's stand-in), a tree with a volume
# mounted inside, and a destination that a bind mount puts inside the copied tree.
mounts() {
  mkdir -p "$work/usb"
  mount -t tmpfs -o size=4m tmpfs "$work/usb" 2>/dev/null || skip "cannot mount a tmpfs"
  make_source_tree "$work/usb" 16
  cp -a "$work/usb" "$work/reference-usb"
  run "$driver" move_to_storage "$work/usb" "$work/store" G
  expect_error "Could not move into Parvela storage: the root of a mounted volume cannot be moved away, only what it holds: $work/usb"
  run "$driver" move_out_of_storage "$work/usb/" "$work/out"
  expect_error "Could not move item out of Parvela storage: the root of a mounted volume cannot be moved away, only what it holds: $work/usb"
  same "$work/reference-usb" "$work/usb" || die "the mounted volume was changed"
  [ -z "$(ls -A "$work/store/G")" ] && [ -z "$(ls -A "$work/out")" ] || die "something was left at a destination"
  run "$driver" copy_to_folder "$work/usb" "$work/copies"
  [ "$status" -eq 0 ] || die "a copy of the volume failed: $out"
  same "$work/reference-usb" "$work/copies/usb" || die "the copy of the volume differs"
  note "mount point as the source: refused before anything moved; copying it works"

  # A volume mounted inside a tree moved across volumes: the copy would empty it, and its mount
  # point could not be deleted.
  make_source_tree "$work/disk/tree" 16
  mkdir -p "$work/disk/tree/usb"
  mount -t tmpfs -o size=1m tmpfs "$work/disk/tree/usb" || die "cannot mount inside the tree"
  echo "on the stick" >"$work/disk/tree/usb/file"
  cp -a "$work/disk/tree" "$work/reference-tree"
  run "$driver" move_to_storage "$work/disk/tree" "$shm/store" G
  expect_error "Could not move into Parvela storage: the root of a mounted volume cannot be moved away, only what it holds: $work/disk/tree/usb"
  same "$work/reference-tree" "$work/disk/tree" || die "the tree or its mounted volume was changed"
  [ -z "$(ls -A "$shm/store/G")" ] || die "something was left in storage"
  note "a volume mounted inside a moved tree: refused, tree and volume whole"

  # A bind mount that leads from the destination back into the source.
  mkdir -p "$work/a/tree/sub" "$work/mnt/x"
  echo a >"$work/a/tree/a.txt"
  echo b >"$work/a/tree/sub/b.txt"
  mount --bind "$work/a/tree/sub" "$work/mnt/x" || die "cannot bind mount"
  cp -a "$work/a/tree" "$work/reference-a"
  run "$driver" copy_to_folder "$work/a/tree" "$work/mnt/x"
  expect_error "Could not copy item out of Parvela storage: a folder cannot be put into itself or into a folder inside it"
  run "$driver" move_out_of_storage "$work/a/tree" "$work/mnt/x"
  expect_error "Could not move item out of Parvela storage: a folder cannot be put into itself or into a folder inside it"
  same "$work/reference-a" "$work/a/tree" || die "the tree was changed"
  note "copy and move into the tree's own folder through a bind mount: refused, tree whole"
}

# The user attributes and the ACLs of everything in ITEM, path by path.
attributes_of() {  # FOLDER ITEM
  (cd "$1" && find "$2" | sort | while read -r f; do
    getfattr -h -d -m 'user\.' -- "$f" 2>/dev/null
    getfacl -p -- "$f" 2>/dev/null
  done)
}

# Extended attributes and ACLs go with a move across volumes, on files and folders; a volume that
# cannot hold them (ramfs) still gets the move.
attributes() {
  command -v setfattr >/dev/null && command -v setfacl >/dev/null || skip "no setfattr/setfacl (attr, acl)"
  mkdir -p "$work/ram"
  mount -t ramfs ramfs "$work/ram" 2>/dev/null || skip "cannot mount a ramfs"
  local url=https://example.org/download/item
  for item in file tree; do
    if [ $item = file ]; then make_source_file "$work/disk/$item" 16; else make_source_tree "$work/disk/$item" 16; fi
    setfattr -n user.xdg.origin.url -v "$url" "$work/disk/$item" || skip "the disk holds no user attributes"
    setfacl -m u:65534:r "$work/disk/$item"
    [ $item = tree ] && setfattr -n user.xdg.origin.url -v "$url" "$work/disk/$item/sub/b.bin" &&
      setfacl -d -m u:65534:rx "$work/disk/$item/sub"
    local attributes
    attributes=$(attributes_of "$work/disk" "$item")
    cp -a "$work/disk/$item" "$work/reference-$item"
    run "$driver" move_to_storage "$work/disk/$item" "$shm/store" G
    [ "$status" -eq 0 ] || die "move of the $item failed: $out"
    same "$work/reference-$item" "$shm/store/G/$item" || die "the moved $item differs"
    [ "$(attributes_of "$shm/store/G" "$item")" = "$attributes" ] ||
      die "extended attributes or ACLs of the $item were lost"
    run "$driver" move_out_of_storage "$shm/store/G/$item" "$work/ram/out"
    [ "$status" -eq 0 ] || die "move of the $item to ramfs failed: $out"
    same "$work/reference-$item" "$work/ram/out/$item" || die "the $item moved to ramfs differs"
  done
  note "attributes and ACLs kept across volumes; a volume without them still takes the move"
}


# Another program swaps a sub-folder of a tree with a link to a folder outside it
# (renameat2 RENAME_EXCHANGE in a tight loop) while the tree moves across volumes: into storage
# (disk to a tmpfs) or out of it (tmpfs to the disk). Whatever the timing, nothing from outside
# may be read into the copy, and none of the user's files may be lost: the tree is moved whole,
# or the move fails and every file is still at the source (or also in a complete copy).
swap_race() {  # into|out
  local direction=$1 rounds=30 round hit=0 outcomes=""
  [ -x "$exchange" ] || die "no exchange helper"
  mkdir -p "$work/vol"
  mount -t tmpfs -o size=64m tmpfs "$work/vol" 2>/dev/null || skip "cannot mount a tmpfs"
  # The decoy: files a move of the tree must never read, in a folder it must never change.
  # Few files, so that a copy that strays there finishes before the next swap more often.
  mkdir -p "$work/decoy"
  for i in 1 2 3; do echo "DECOY outside file $i" >"$work/decoy/outside-$i"; done
  cp -a "$work/decoy" "$work/reference-decoy"
  # The user's tree: files around the swapped sub-folder, so that the copy, the check and the
  # deletion each take a while.
  mkdir -p "$work/pristine/sw/deeper"
  for i in $(seq 1 60); do echo "top $i" >"$work/pristine/top-$i"; done
  for i in 1 2 3 4; do echo "in sw $i" >"$work/pristine/sw/f-$i"; done
  for i in 1 2 3; do echo "deeper $i" >"$work/pristine/sw/deeper/g-$i"; done
  local base source final link command
  for ((round = 1; round <= rounds; round++)); do
    rm -rf "$work/disk" "$work/desk" "$work/vol/store" "$work/link"
    if [ "$direction" = into ]; then
      base=$work/disk source=$work/disk/tree final=$work/vol/store/G/tree
      command=(move_to_storage "$source" "$work/vol/store" G)
    else
      base=$work/vol/store/G source=$work/vol/store/G/tree final=$work/desk/tree
      command=(move_out_of_storage "$source" "$work/desk")
    fi
    mkdir -p "$base"
    cp -a "$work/pristine" "$source"
    link=$(dirname "$base")/link
    ln -s "$work/decoy" "$link"
    "$exchange" "$source/sw" "$link" &
    swapper=$!
    run "$driver" "${command[@]}"
    kill "$swapper"
    wait "$swapper" 2>/dev/null
    swapper=
    # Put the sub-folder back where it belongs if the loop left it outside.
    if [ -L "$source/sw" ]; then "$exchange" "$source/sw" "$link" once || die "cannot swap back"; fi

    diff -r "$work/reference-decoy" "$work/decoy" >/dev/null || die "round $round: the outside folder was changed"
    if grep -rqs DECOY "$(dirname "$final")"; then
      die "round $round: outside files were read into the copy: $(grep -rls DECOY "$(dirname "$final")" | head -3)"
    fi
    [ -z "$(temporaries_in "$(dirname "$final")")" ] || die "round $round: temporary left behind"
    if [ "$status" -eq 0 ]; then
      [ "$out" = "ok	$final" ] || die "round $round: answer '$out' is not $final"
      diff -r --no-dereference "$work/pristine" "$final" >/dev/null || die "round $round: the moved tree differs"
      [ ! -e "$source" ] || die "round $round: source still there after success"
      outcomes+="moved "
    elif [ "$status" -eq 1 ]; then
      hit=$((hit + 1))
      if [ -e "$final" ]; then
        diff -r --no-dereference "$work/pristine" "$final" >/dev/null || die "round $round: an incomplete copy stands in place"
        remnant_is_whole "$work/pristine" "$source" || die "round $round: the source was damaged"
        outcomes+="copied-source-kept "
      else
        diff -r --no-dereference "$work/pristine" "$source" >/dev/null ||
          die "round $round: files lost though nothing was placed: $(diff -rq "$work/pristine" "$source" | head -3)"
        outcomes+="source-kept "
      fi
      note "round $round: $out"
    else
      die "round $round: unexpected status $status: $out"
    fi
  done
  # The loop must really have got in the way, or the rounds showed nothing.
  [ "$hit" -gt 0 ] || die "no round was disturbed by the swapping"
  local where="into storage"
  [ "$direction" = out ] && where="out of storage"
  note "$rounds rounds $where with a sub-folder swapped for a link: nothing read from outside, nothing lost"
  echo "$outcomes" | tr ' ' '\n' | grep . | sort | uniq -c | sed "s/^/$case_name: /"
}

# A tree 5,000 folders deep (its paths far longer than the system takes) at the usual limit of
# 1,024 open files: moved from the disk into storage on tmpfs, copied back and moved out. Then, at
# a limit too low for any walk, the move fails naming where it stopped and the source stays whole.
deep_trees() {
  local depth=5000
  [ -x "$deep" ] || die "no deep-tree helper"
  ulimit -n 1024 || skip "cannot set the limit of open files"
  mkdir -p "$work/disk"
  "$deep" make "$work/disk/deep" "$depth" || die "cannot make the deep tree"
  echo top >"$work/disk/deep/top.txt"
  run "$driver" move_to_storage "$work/disk/deep" "$shm/store" G
  [ "$out" = "ok	$shm/store/G/deep" ] || die "move into storage: $out"
  [ ! -e "$work/disk/deep" ] || die "the source is still there after success"
  "$deep" check "$shm/store/G/deep" "$depth" || die "the stored tree differs"
  run "$driver" copy_to_folder "$shm/store/G/deep" "$work/copies"
  [ "$out" = "ok	$work/copies/deep" ] || die "copy: $out"
  "$deep" check "$work/copies/deep" "$depth" || die "the copied tree differs"
  run "$driver" move_out_of_storage "$shm/store/G/deep" "$work/desk"
  [ "$out" = "ok	$work/desk/deep" ] || die "move out: $out"
  "$deep" check "$work/desk/deep" "$depth" && [ "$(cat "$work/desk/deep/top.txt")" = top ] ||
    die "the tree moved out differs"
  [ -z "$(ls -A "$shm/store/G")" ] && [ -z "$(temporaries_in "$work/desk")" ] || die "something was left behind"
  note "$depth levels at 1,024 open files: moved in, copied, moved out, whole"

  # Too few descriptors for any walk: the failure says where the walk stopped.
  run bash -c 'ulimit -n 12 && exec "$@"' - "$driver" move_to_storage "$work/desk/deep" "$shm/store" G
  [ "$status" -eq 1 ] || die "expected a failure at 12 open files, got: $out"
  case $out in
    "error	Could not move into Parvela storage: Too many open files (os error 24): $work/desk/deep/d"*) ;;
    *) die "the failure does not say where the walk stopped: $out" ;;
  esac
  "$deep" check "$work/desk/deep" "$depth" || die "the source was damaged"
  [ -z "$(ls -A "$shm/store/G")" ] || die "something was left in storage"
  note "at 12 open files: ${out#error	}" | cut -c1-200
}

case $case_name in
  deep_trees) deep_trees ;;
  swap_race_into) swap_race into ;;
  swap_race_out) swap_race out ;;
  no_noreplace_rename) no_noreplace_rename ;;
  no_hard_links) no_noreplace_rename no_links ;;
  kill_no_noreplace) kill_no_noreplace ;;
  kill_no_hard_links) kill_no_noreplace file ;;
  exfat) exfat ;;
  mounts) mounts ;;
  attributes) attributes ;;
  full_disk_file) full_disk file ;;
  full_disk_tree) full_disk tree ;;
  read_only) read_only ;;
  unprivileged) unprivileged ;;
  owners) owners ;;
  inject_file) inject file error into ;;
  inject_tree) inject tree error into ;;
  kill_file) inject file kill into ;;
  kill_tree) inject tree kill into ;;
  inject_out_file) inject file error out ;;
  inject_out_tree) inject tree error out ;;
  kill_out_file) inject file kill out ;;
  kill_out_tree) inject tree kill out ;;
  *) die "unknown case" ;;
esac
