#!/usr/bin/env bash
# The frameless window resizes from its edges with the real pointer (Xvfb + openbox): a press
# on the right edge and a drag widen it, one on the bottom-right corner grows both ways, and no
# drag makes it smaller than 700 x 410. A press on the page's control nearest a corner still
# reaches the page.
#   resize-test.sh PARVELA
set -euo pipefail
parvela=$1
. "$(dirname "$0")/../desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
desktop_start_parvela "$parvela"
sleep 1

# drag FROM_X FROM_Y BY_X BY_Y: press, move there in small steps, release (screen pixels).
drag() {
  local i steps=10
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for ((i = 1; i <= steps; i++)); do
    xdotool mousemove $(($1 + $3 * i / steps)) $(($2 + $4 * i / steps))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
}
size_is() { [ "$(desktop_geometry "$window" | cut -d' ' -f3-4)" = "$1 $2" ]; }
geometry() { desktop_geometry "$window"; }

read -r x y w h < <(geometry)
[ "$w $h" = "990 598" ] || desktop_fail "the window starts at ${w}x${h}"

echo "resize-test: the right edge"
drag $((x + w - 2)) $((y + h / 2)) 120 0
desktop_wait_until 5 size_is $((w + 120)) "$h" ||
  desktop_fail "a drag of the right edge by 120 px gave $(geometry) from $x $y $w $h"
read -r x y w h < <(geometry)

echo "resize-test: the bottom-right corner"
drag $((x + w - 1)) $((y + h - 1)) -200 70
desktop_wait_until 5 size_is $((w - 200)) $((h + 70)) ||
  desktop_fail "a drag of the bottom-right corner by -200,70 gave $(geometry) from $x $y $w $h"
read -r x y w h < <(geometry)

echo "resize-test: never below 700 x 410"
drag $((x + w - 1)) $((y + h - 1)) -700 -500
desktop_wait_until 5 size_is 700 410 || desktop_fail "the corner dragged far in gave $(geometry)"
read -r x y w h < <(geometry)
drag $((x + w - 2)) $((y + h / 2)) -300 0
sleep 0.5
size_is 700 410 || desktop_fail "the right edge dragged in past the minimum gave $(geometry)"

# The close button sits in the top-right corner, its right edge 9 px in: a press 2 px inside
# it is the page's, and hides the window.
echo "resize-test: the control in the corner"
read -r x y w h < <(geometry)
xdotool mousemove $((x + w - 11)) $((y + 11)) click 1
hidden() { ! desktop_is_mapped "$window"; }
desktop_wait_until 10 hidden || desktop_fail "the close button in the corner did not reach the page"

echo PASS
