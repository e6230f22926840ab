#!/usr/bin/env bash
# A real desktop drop: under Xvfb with openbox, a helper window offers a real file by XDND and
# xdotool drags it onto the "Files" category button of the running program. The file must leave
# its folder, lie in <storage>/Files/, and the configuration file must list it as a stored item of
# that category. A second file of the same name must get the numbered name.
#   drop-test.sh PARVELA DRAG_SOURCE FRONTEND_DIR DIST_DIR
set -euo pipefail
parvela=$1 drag_source=$2 frontend=$3 dist=$4
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/parvela-drop.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; [ -f "$work/parvela.log" ] && sed 's/^/parvela: /' "$work/parvela.log" >&2; exit 1; }

# A home of our own: the program's folders all follow it.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$HOME/Documents" "$HOME/Desktop" "$XDG_RUNTIME_DIR" "$work/source"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/user-dirs.dirs" <<DIRS
XDG_DOCUMENTS_DIR="\$HOME/Documents"
XDG_DESKTOP_DIR="\$HOME/Desktop"
DIRS
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
storage=$HOME/Documents/Parvela_Storage

# Our own display.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

# Where the "Files" button lies inside the page at the window's size.
read -r button_x button_y < <(node "$here/measure.mjs" "$frontend" "$dist" 990 598 files)

dbus-run-session -- "$parvela" >"$work/parvela.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do [ -s "$config" ] && break; sleep 0.1; done
[ -s "$config" ] || fail "the program wrote no configuration file"
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Parvela$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no Parvela window"
# The page subscribes to drops last in its start: give it a moment after the first save.
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$window")"
target_x=$((X + button_x)) target_y=$((Y + button_y))

drag_file() { # NAME CONTENT: drags a fresh file of that name onto the button
  local file=$work/source/$1
  printf '%s' "$2" >"$file"
  "$drag_source" parvela-drag-source 1000 600 "$file" >"$work/source.out" 2>&1 &
  local source_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/source.out" && break; sleep 0.1; done
  sleep 0.3
  local source_window
  source_window=$(xdotool search --onlyvisible --name '^parvela-drag-source$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$source_window" | sed 's/^/S_/')"
  local sx=$((S_X + 40)) sy=$((S_Y + 40))
  xdotool mousemove "$sx" "$sy"
  sleep 0.2
  xdotool mousedown 1
  # Past the drag threshold in small steps, then over the window to the button.
  for step in 1 2 3 4 5 6; do xdotool mousemove $((sx - step * 4)) $((sy - step * 4)); sleep 0.05; done
  for step in $(seq 1 20); do
    xdotool mousemove $((sx + (target_x - sx) * step / 20)) $((sy + (target_y - sy) * step / 20))
    sleep 0.05
  done
  sleep 0.5
  xdotool mousemove "$target_x" "$target_y"
  sleep 0.3
  xdotool mouseup 1
  for _ in $(seq 100); do grep -q drag-end "$work/source.out" && break; sleep 0.1; done
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
}

stored_in_config() { # PATH: is it a stored item of the Files category?
  node -e '
    const [file, path] = process.argv.slice(1);
    const doc = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const files = doc.groups.find((g) => g.id === "files");
    const hit = files && files.items.find((i) => i.target === path && i.stored === true);
    process.exit(hit ? 0 : 1);' "$config" "$1"
}

wait_for() { # PATH: the file appears within a few seconds
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

drag_file report.txt "first"
wait_for "$storage/Files/report.txt" || fail "the dropped file is not in $storage/Files"
[ ! -e "$work/source/report.txt" ] || fail "the dropped file is still in its folder"
[ "$(cat "$storage/Files/report.txt")" = first ] || fail "the stored file's content changed"
for _ in $(seq 50); do stored_in_config "$storage/Files/report.txt" && break; sleep 0.1; done
stored_in_config "$storage/Files/report.txt" || fail "the configuration does not list the stored file under Files"

# The same name again: the first stays as it is, the second gets the numbered name.
sleep 1.5
drag_file report.txt "second"
wait_for "$storage/Files/report (2).txt" || fail "the second drop did not get the numbered name"
[ "$(cat "$storage/Files/report.txt")" = first ] || fail "the first stored file was replaced"
[ "$(cat "$storage/Files/report (2).txt")" = second ] || fail "the second stored file has the wrong content"
for _ in $(seq 50); do stored_in_config "$storage/Files/report (2).txt" && break; sleep 0.1; done
stored_in_config "$storage/Files/report (2).txt" || fail "the configuration does not list the numbered file"
echo "desktop drop: both drops stored under Files"
