#!/usr/bin/env bash
# A dozen drops one after another in one run, each a new drag from a helper window of its own,
# each of a file of its own name onto the "Files" category: every one must leave its folder, lie
# in <storage>/Files/ with its content and be listed as a stored item of that category. A new
# drag must never be taken for the one before it, however the desktop hands them over.
#   dozen-drops-test.sh PARVELA DRAG_SOURCE FRONTEND_DIR DIST_DIR
set -euo pipefail
parvela=$1 drag_source=$2 frontend=$3 dist=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"
. "$here/drop-lib.sh"

drop_start

lost=()
for n in $(seq -w 1 12); do
  name=drop-$n.txt
  drag_file "$name" "content $n"
  stored=$storage/Files/$name
  if desktop_wait_until 15 test -e "$stored" && [ ! -e "$outside/$name" ] &&
    [ "$(cat "$stored")" = "content $n" ] && desktop_wait_until 10 listed "$stored"; then
    echo "drop $n: stored and listed"
  else
    echo "drop $n: LOST (in storage: $([ -e "$stored" ] && echo yes || echo no)," \
      "still in its folder: $([ -e "$outside/$name" ] && echo yes || echo no))"
    lost+=("$n")
  fi
done
((${#lost[@]} == 0)) || desktop_fail "${#lost[@]} of 12 drops were lost: ${lost[*]}"
[ "$(find "$storage/Files" -type f ! -path "$seed" | wc -l)" = 12 ] ||
  desktop_fail "the Files folder holds other than the 12 dropped files: $(ls "$storage/Files")"
echo "desktop drop: 12 drops in a row, all stored under Files and listed"
