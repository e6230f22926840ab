#!/usr/bin/env bash
# A real desktop drop: under Xvfb with openbox, a helper window offers a real file by XDND and
# xdotool drags it onto the "Files" category button of the running program. The file must leave
# its folder, lie in <storage>/Files/, and the configuration file must list it as a stored item of
# that category. A second file of the same name must get the numbered name.
#   drop-test.sh PARVELA DRAG_SOURCE FRONTEND_DIR DIST_DIR
set -euo pipefail
parvela=$1 drag_source=$2 frontend=$3 dist=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"
. "$here/drop-lib.sh"

drop_start

drag_file report.txt first
first=$storage/Files/report.txt
desktop_wait_until 20 test -e "$first" || desktop_fail "the dropped file is not in $storage/Files"
[ ! -e "$outside/report.txt" ] || desktop_fail "the dropped file is still in its folder"
[ "$(cat "$first")" = first ] || desktop_fail "the stored file's content changed"
desktop_wait_until 10 listed "$first" || desktop_fail "the configuration does not list $first under Files"

# The same name again, after the de-duplication window: the numbered name, the first untouched.
sleep 1.5
drag_file report.txt second
second="$storage/Files/report (2).txt"
desktop_wait_until 20 test -e "$second" || desktop_fail "the second drop did not get the numbered name"
[ "$(cat "$first")" = first ] || desktop_fail "the first stored file was replaced"
[ "$(cat "$second")" = second ] || desktop_fail "the second stored file has the wrong content"
desktop_wait_until 10 listed "$second" || desktop_fail "the configuration does not list $second"
echo "desktop drop: both files stored under Files and listed"
