#!/usr/bin/env bash
# The real program on a virtual display with a window manager: the window "Parvela" appears
# undecorated, 990 x 598 and centred; the page's start reaches the command set and writes the
# configuration file; a close request takes the window off the screen (no tray runs here, so it
# is minimised: tests/desktop-tray/panels-test.sh tells minimised from hidden) and the process
# keeps running. A
# screenshot of the window is kept as an artefact and must not be blank; the top bar drags the
# window.
#   window-test.sh PARVELA ARTEFACT_DIR
set -euo pipefail
parvela=$1 artefacts=$2
. "$(dirname "$0")/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json

# Arguments change nothing: the program reads none.
desktop_spawn parvela "$parvela" --ignored-argument
pid=$desktop_last_pid
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"

# Undecorated: Motif hints with the decorations flag set and no decorations.
hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
[[ $hints == *"= 0x2, 0x0"* ]] || desktop_fail "window is decorated: $hints"
[ "$(xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "parvela", "Parvela"' ] ||
  desktop_fail "unexpected class: $(xprop -id "$window" WM_CLASS)"

echo "window-test: window mapped"
read -r x y w h < <(desktop_geometry "$window")
[ "$w" = 990 ] && [ "$h" = 598 ] || desktop_fail "size ${w}x${h}, expected 990x598"
within_one() { [ $(($1 - $2)) -ge -1 ] && [ $(($1 - $2)) -le 1 ]; }
within_one "$x" $(((1280 - 990) / 2)) && within_one "$y" $(((800 - 598) / 2)) ||
  desktop_fail "window at $x,$y is not centred"

echo "window-test: checking the saved document"
# The page's start loads, repairs and saves the document through the command set.
desktop_wait_until 30 test -s "$config" || desktop_fail "the page's start wrote no $config"
node -e '
  const doc = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (!Array.isArray(doc.groups) || !doc.groups.length || typeof doc.activeGroupId !== "string")
    process.exit(1);' "$config" || desktop_fail "configuration is not the page's document"

# The rendered page, kept for a look; a blank view fails.
echo "window-test: taking the screenshot"
mkdir -p "$artefacts"
shot=$artefacts/desktop-window.png
rendered() { desktop_screenshot "$window" "$shot" && desktop_not_blank "$shot"; }
desktop_wait_until 30 rendered || desktop_fail "screenshot $shot is blank"

echo "window-test: dragging by the top bar"
# The top bar drags the window: a press away from its buttons, a move, a release.
read -r x0 y0 _ _ < <(desktop_geometry "$window")
xdotool mousemove $((x0 + 560)) $((y0 + 14)) mousedown 1
sleep 1.5  # the press reaches the page, which asks for the move; then the pointer moves
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((x0 + 560 + step * 8)) $((y0 + 14 + step * 4))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
moved() { read -r x1 y1 _ _ < <(desktop_geometry "$window"); [ "$x1,$y1" = "$((x0 + 80)),$((y0 + 40))" ]; }
desktop_wait_until 5 moved || desktop_fail "top bar drag moved the window from $x0,$y0 to $x1,$y1"

echo "window-test: closing"
# Off the screen, still running; a second close while it is off changes nothing.
wmctrl -i -c "$window"
desktop_wait_until 10 bash -c "! xwininfo -id $window 2>/dev/null | grep -q IsViewable" ||
  desktop_fail "close request did not hide the window"
sleep 1
kill -0 "$pid" 2>/dev/null || desktop_fail "the process ended on a close request"
xwininfo -id "$window" >/dev/null 2>&1 || desktop_fail "the window was destroyed"
wmctrl -i -c "$window" || true
sleep 0.5
kill -0 "$pid" 2>/dev/null || desktop_fail "the process ended on a second close request"
desktop_is_mapped "$window" && desktop_fail "a close request showed the window again"
echo "PASS"
