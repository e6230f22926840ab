#!/usr/bin/env bash
# The top bar in the real program: a double press maximises the window, the next double press
# restores its size and place. (The press and move that drags it: tests/desktop/window-test.sh.)
#   top-bar-test.sh PARVELA
set -euo pipefail
parvela=$1
. "$(dirname "$0")/../desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
desktop_start_parvela "$parvela"
sleep 1
read -r x0 y0 w0 h0 < <(desktop_geometry "$window")

# A double press on the bar, away from its buttons, wherever the window is now.
double_press() {
  local x y w
  read -r x y w _ < <(desktop_geometry "$window")
  xdotool mousemove $((x + w / 2)) $((y + 14))
  sleep 0.3
  xdotool click --repeat 2 --delay 120 1
}
maximised() {
  local state
  state=$(xprop -id "$window" _NET_WM_STATE)
  [[ $state == *_NET_WM_STATE_MAXIMIZED_VERT* && $state == *_NET_WM_STATE_MAXIMIZED_HORZ* ]] &&
    [ "$(desktop_geometry "$window")" = "0 0 1280 800" ]
}
restored() {
  [[ $(xprop -id "$window" _NET_WM_STATE) != *MAXIMIZED* ]] &&
    [ "$(desktop_geometry "$window")" = "$x0 $y0 $w0 $h0" ]
}

echo "top-bar-test: maximising"
double_press
desktop_wait_until 10 maximised ||
  desktop_fail "a double press did not maximise: $(xprop -id "$window" _NET_WM_STATE), $(desktop_geometry "$window")"

echo "top-bar-test: restoring"
sleep 1  # apart from the first pair, so the four presses are two double presses
double_press
desktop_wait_until 10 restored ||
  desktop_fail "a second double press did not restore $x0 $y0 $w0 $h0: $(desktop_geometry "$window")"

echo PASS
