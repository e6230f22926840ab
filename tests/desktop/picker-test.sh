#!/usr/bin/env bash
# The system pickers in the real program: "+ File" opens "Add file to Parvela" without an owner;
# a file chosen there moves into the storage folder of the active category and is listed; a
# cancelled "+ Folder" ("Add folder to Parvela") changes nothing and leaves the window working.
#   picker-test.sh PARVELA
set -euo pipefail
parvela=$1
. "$(dirname "$0")/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
storage=$HOME/Documents/Parvela_Storage
mkdir -p "$work/source"
echo "quarterly figures" >"$work/source/report.txt"

desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
desktop_wait_until 30 test -s "$config" || desktop_fail "the page did not start"
read -r x y _ _ < <(desktop_geometry "$window")
sleep 1

# The toolbar's first buttons, at their place in the 990 x 598 window.
click_in_window() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; }
add_file=(175 63) add_folder=(240 63)

# dialog TITLE: waits for the dialog and gives it the keyboard.
dialog() {
  local d
  d=$(desktop_wait_window "^$1\$" 20) || desktop_fail "no dialog titled $1"
  xdotool windowactivate --sync "$d" >/dev/null 2>&1 || true
  sleep 0.5
  echo "$d"
}

echo "picker-test: choosing a file"
click_in_window "${add_file[@]}"
dialog "Add file to Parvela" >/dev/null
xdotool key ctrl+l
sleep 0.3
xdotool type --delay 15 "$work/source/report.txt"
sleep 0.3
xdotool key Return
stored=$storage/System/report.txt
desktop_wait_until 20 test -f "$stored" || desktop_fail "the chosen file is not in $storage/System"
[ ! -e "$work/source/report.txt" ] || desktop_fail "the chosen file is still in its folder"
[ "$(cat "$stored")" = "quarterly figures" ] || desktop_fail "the stored file's content changed"
desktop_wait_until 10 grep -q "\"target\": \"$stored\"" "$config" ||
  desktop_fail "the stored file is not listed in the document"

echo "picker-test: cancelling a folder picker"
before=$(cat "$config")
click_in_window "${add_folder[@]}"
dialog "Add folder to Parvela" >/dev/null
xdotool key Escape
desktop_wait_until 10 bash -c "! xdotool search --onlyvisible --name '^Add folder to Parvela\$' >/dev/null" ||
  desktop_fail "the folder dialog did not close"
sleep 1
[ "$(cat "$config")" = "$before" ] || desktop_fail "a cancelled picker changed the document"

# The window still answers: the file picker opens again.
click_in_window "${add_file[@]}"
dialog "Add file to Parvela" >/dev/null
xdotool key Escape
echo PASS
