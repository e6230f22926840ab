#!/usr/bin/env bash
# A part of the window that another window covered is drawn again as soon as it is uncovered,
# with no compositor (openbox alone) and the pointer away from the window: a real GTK window is
# mapped over the page, then moved off it, and the uncovered part must match what was there
# before within a few seconds (screenshots in ARTEFACT_DIR when it does not). Given
# COMPOSITOR_CHECK, a compositing manager (xcompmgr) runs when the program starts and stops
# before the cover comes: the same must hold for the rest of the run.
#   uncovered-test.sh PARVELA COVER_WINDOW ARTEFACT_DIR [COMPOSITOR_CHECK]
set -euo pipefail
parvela=$1 cover_program=$2 artefacts=$3 compositor_check=${4:-}
. "$(dirname "$0")/../desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
mkdir -p "$artefacts"
if [ -n "$compositor_check" ]; then
  command -v xcompmgr >/dev/null || desktop_fail "xcompmgr is missing (scripts/setup.sh installs it)"
  desktop_spawn xcompmgr xcompmgr
  compositor=$desktop_last_pid
  desktop_wait_until 20 "$compositor_check" || desktop_fail "the compositor did not start"
fi
desktop_start_parvela "$parvela"
if [ -n "$compositor_check" ]; then
  sleep 1
  kill "$compositor"
  desktop_wait_until 20 eval '! "$compositor_check"' || desktop_fail "the compositor did not stop"
fi
xdotool mousemove 5 795  # off the window: hovering it would make the page draw anew
drawn() { desktop_screenshot "$window" "$work/before.png" && desktop_not_blank "$work/before.png"; }
desktop_wait_until 30 drawn || desktop_fail "the page was never drawn"
sleep 1
desktop_screenshot "$window" "$work/before.png"
read -r x y w h < <(desktop_geometry "$window")

# The part of the window that the cover takes: its own geometry, relative to the window.
touch "$work/anything"
desktop_spawn cover "$cover_program" Cover $((x + 200)) $((y + 150)) "$work/anything"
cover=$(desktop_wait_window '^Cover$' 20) || desktop_fail "no cover window"
read -r cx cy cw ch < <(desktop_geometry "$cover")
part="${cw}x${ch}+$((cx - x))+$((cy - y))"
convert "$work/before.png" -crop "$part" +repage "$work/part-before.png"
# part_matches SHOT: the part of the screen is what was there before the cover came (a small
# fuzz for the edges of anti-aliased text). Two programs a look, so a look is quick.
part_matches() {
  import -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage "$work/$1.png"
  [ "$(compare -fuzz 6% -metric AE "$work/part-before.png" "$work/$1.png" null: 2>&1)" = 0 ]
}
covered() { ! part_matches covered; }
desktop_wait_until 10 covered || desktop_fail "the cover window never showed over the page"

# The screen has no room beside the window for the cover, so it moves to another part of the
# window, clear of the first one.
echo "uncovered-test: moving the cover off that part"
xdotool windowmove "$cover" $((cx + 400)) "$cy"
moved() {
  local nx
  read -r nx _ < <(desktop_geometry "$cover")
  ((nx >= cx + cw))
}
desktop_wait_until 10 moved || desktop_fail "the cover did not move: $(desktop_geometry "$cover")"
# A few seconds from seeing the cover moved, with at least one look however slow a look is: a
# missed part stays grey until something else draws the page, which nothing here does, and a
# loaded machine may take more than a moment to draw.
deadline=$(($(date +%s%N) + 3000000000))
until part_matches uncovered; do
  if (($(date +%s%N) > deadline)); then
    cp "$work/part-before.png" "$artefacts/uncovered-before.png"
    cp "$work/uncovered.png" "$artefacts/uncovered-after.png"
    desktop_fail "the uncovered part ($part) was not drawn again within 3 s"
  fi
done

echo PASS
