#!/usr/bin/env bash
# save_config under injected faults: each write, flush, rename, create, lock, metadata read and
# unlink of the save fails in turn, then the process is killed at each of them. After every run the
# file holds the old or the new text, with its old mode (never a wider one); a failed save leaves
# no temporary; after a kill the next save succeeds and leaves the folder holding the file alone.
set -uo pipefail
driver=$1
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvela-config-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
folder=$XDG_CONFIG_HOME/com.brissom.parvela
file=$folder/parvela.json
old='{"old": true}'
new=$(printf '{"new": "%090000d"}' 0)
failures=0

probe=$(strace -o /dev/null -e trace=none -e inject=write:error=EIO:when=1 true 2>&1)
if [ -n "$probe" ] && ! strace -o /dev/null -e inject=write:error=EIO:when=1 true 2>/dev/null; then
  echo "SKIP: strace cannot inject faults here: $probe"; exit 77
fi

complain() { echo "FAIL: $*"; failures=$((failures + 1)); }

reset() {
  rm -rf "$HOME"
  "$driver" "$old" || { echo "FAIL: cannot seed the old text"; exit 1; }
  chmod 600 "$file"
}

holds_old_or_new() {
  local content; content=$(cat "$file" 2>/dev/null) || { complain "$1: the file is gone"; return; }
  [ "$content" = "$old" ] || [ "$content" = "$new" ] || complain "$1: the file holds a mix"
  local mode; mode=$(stat -c %a "$file")
  [ "$mode" = 600 ] || complain "$1: the file's mode went from 600 to $mode"
}

only_the_file() {
  local names; names=$(ls -A "$folder")
  [ "$names" = "parvela.json" ] || complain "$1: the folder holds: $names"
}

# The calls of each kind that the save itself makes (the loader's come before its first mkdir):
# their ordinal numbers, from one undisturbed run.
reset
strace -o "$work/base" "$driver" "$new" || { echo "FAIL: the undisturbed save failed"; exit 1; }
start=$(grep -n '^mkdir(' "$work/base" | head -1 | cut -d: -f1)
[ -n "$start" ] || { echo "FAIL: the save made no mkdir"; exit 1; }
ordinals() {
  local before total
  before=$(head -n $((start - 1)) "$work/base" | grep -c "^$1(")
  total=$(grep -c "^$1(" "$work/base")
  [ "$total" -gt "$before" ] && seq $((before + 1)) "$total"
}

# Each call of each kind fails in turn; each kind but the last three must really make the save
# fail (a failed listing only skips the sweep of stale temporaries; mkdir of a folder that exists;
# a failed fchmod leaves the temporary at the old mode less the umask, never wider).
for group in write fsync renameat openat close newfstatat flock getdents64 mkdir fchmod; do
  hit=0
  for n in $(ordinals $group); do
    reset
    strace -o /dev/null -e inject="$group":error=EIO:when=$n "$driver" "$new" 2>"$work/err"
    status=$?
    holds_old_or_new "error in $group #$n"
    if [ $status -eq 1 ]; then
      grep -q '^Could not \(save Parvela config\|create config directory\): ' "$work/err" ||
        complain "error in $group #$n: unexpected text: $(cat "$work/err")"
      hit=1
    elif [ $status -eq 0 ]; then
      [ "$(cat "$file")" = "$new" ] || complain "error in $group #$n: success but old text"
    fi
    only_the_file "error in $group #$n"
  done
  case $group in getdents64|mkdir|fchmod) ;; *) [ $hit -eq 1 ] || complain "no injection into $group made the save fail" ;; esac
done

# A stale temporary whose removal fails: the save still succeeds and removes nothing else; the
# next save removes it. The temporary is a real one, left by a save killed at its first write.
reset
(strace -o /dev/null -e inject=write:signal=KILL:when="$(ordinals write | head -1)" "$driver" "$new") 2>/dev/null
stale=$(ls -A "$folder" | grep '^\.parvela\.json\..*\.tmp$')
[ -n "$stale" ] || complain "the killed save left no temporary to sweep"
strace -o /dev/null -e inject=unlink,unlinkat:error=EIO:when=1 "$driver" "$new" 2>"$work/err" ||
  complain "failed unlink of a stale temporary failed the save"
[ "$(cat "$file")" = "$new" ] || complain "failed unlink: the new text was not saved"
[ -z "$stale" ] || [ -e "$folder/$stale" ] || complain "failed unlink: the stale temporary is gone all the same"
"$driver" "$new" || complain "the save after a failed unlink failed"
only_the_file "the save after a failed unlink"

# A kill at each step: old or new text; the next save cleans up after it.
for group in write fsync renameat openat close newfstatat flock; do
  killed=0
  for n in $(ordinals $group); do
    reset
    (strace -o /dev/null -e inject="$group":signal=KILL:when=$n "$driver" "$new") 2>/dev/null
    [ $? -ge 128 ] && killed=1
    holds_old_or_new "kill at $group #$n"
    "$driver" "$new" || complain "kill at $group #$n: the next save failed"
    [ "$(cat "$file")" = "$new" ] || complain "kill at $group #$n: the next save did not store"
    only_the_file "kill at $group #$n, after the next save"
  done
  [ $killed -eq 1 ] || complain "no kill at $group happened"
done

[ $failures -eq 0 ] && echo "config save faults: all held"
exit $(( failures > 0 ))
