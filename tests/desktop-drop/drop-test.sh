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

desktop_begin
desktop_start_display
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
storage=$HOME/Documents/Parvela_Storage
outside=$work/outside
mkdir -p "$outside"

# Where the "Files" button lies inside the page at the window's size.
read -r button_x button_y < <(node "$here/measure.mjs" "$frontend" "$dist" 990 598 files) ||
  desktop_fail "could not lay out the page"

desktop_spawn parvela "$parvela"
desktop_wait_until 30 test -s "$config" || desktop_fail "the program wrote no configuration file"
window=$(desktop_wait_window '^Parvela$' 30) || desktop_fail "no Parvela window"
# The page's start ends with its drop subscriptions, after its first save and sync.
sleep 2
read -r wx wy _ _ < <(desktop_geometry "$window")
target_x=$((wx + button_x)) target_y=$((wy + button_y))

# drag_file NAME CONTENT: a fresh file of that name, dragged from the helper onto the button.
drag_file() {
  local file=$outside/$1
  printf '%s' "$2" >"$file"
  desktop_spawn source "$drag_source" parvela-drag-source 1100 650 "$file"
  local source_pid=$desktop_last_pid
  desktop_wait_until 20 grep -q ready "$work/source.log" || desktop_fail "the drag source did not show"
  local source_window sx sy
  source_window=$(desktop_wait_window '^parvela-drag-source$' 20) || desktop_fail "no drag source window"
  read -r sx sy _ _ < <(desktop_geometry "$source_window")
  sx=$((sx + 40)) sy=$((sy + 40))
  xdotool mousemove "$sx" "$sy"
  sleep 0.3
  xdotool mousedown 1
  # Past the drag threshold in small steps, then across to the button, then a rest there.
  local step
  for step in 1 2 3 4 5 6; do xdotool mousemove $((sx - step * 4)) $((sy - step * 4)); sleep 0.05; done
  for step in $(seq 1 25); do
    xdotool mousemove $((sx + (target_x - sx) * step / 25)) $((sy + (target_y - sy) * step / 25))
    sleep 0.05
  done
  sleep 0.5
  xdotool mousemove $((target_x + 1)) "$target_y"
  sleep 0.5
  xdotool mouseup 1
  desktop_wait_until 20 grep -q drag-end "$work/source.log" || desktop_fail "the drag did not end"
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
}

# listed PATH: the configuration lists PATH as a stored item of the Files category.
listed() {
  node -e '
    const [file, path] = process.argv.slice(1);
    const doc = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const files = doc.groups.find((g) => g.id === "files");
    process.exit(files && files.items.some((i) => i.target === path && i.stored === true) ? 0 : 1);' \
    "$config" "$1"
}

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
