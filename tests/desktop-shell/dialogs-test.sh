#!/usr/bin/env bash
# The page's prompts and confirmations in the real program come up as our own dialog: titled
# "Parvela", a modal dialog transient for the main window. What is typed and the button chosen
# (Enter = OK, Escape = Cancel) reach the page's operation exactly; a cancelled prompt or
# confirmation changes nothing. The card's tooltip, shown when the dialog opens or asked for by the
# pointer moving over the card while a dialog is up, never shows above the dialog and leaves no
# mark on the page, during the dialog or after it (screenshots, kept as artefacts).
#   dialogs-test.sh PARVELA ARTEFACT_DIR
set -euo pipefail
parvela=$1 artefacts=$2
. "$(dirname "$0")/../desktop/lib.sh"
. "$(dirname "$0")/page-windows.sh"

desktop_begin
desktop_start_display 1280x800x24
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
mkdir -p "$artefacts"

desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
desktop_wait_until 30 test -s "$config" || desktop_fail "the page did not start"
read -r x y w h < <(desktop_geometry "$window")
sleep 1

# The first card of the start document ("This PC"), at its place in the 990 x 598 window.
rename_button=(183 207) remove_button=(403 207)
point_at() { xdotool mousemove $((x + $1)) $((y + $2)); }
park_pointer() { xdotool mousemove 5 5; sleep 1; }

# Every dialog of the test must be modal and transient for the main one.
wait_dialog() {
  local d="" deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)) && [ -z "$d" ]; do
    d=$(find_dialog) || true
    sleep 0.1
  done
  [ -n "$d" ] || desktop_fail "no window titled Parvela over the main window"
  # The window manager writes its state a moment after the window shows.
  transient_modal() {
    [[ $(xprop -id "$d" WM_TRANSIENT_FOR) == *"$(printf '0x%x' "$window")" ]] &&
      [[ $(xprop -id "$d" _NET_WM_STATE) == *_NET_WM_STATE_MODAL* ]] &&
      [[ $(xprop -id "$d" _NET_WM_WINDOW_TYPE) == *_NET_WM_WINDOW_TYPE_DIALOG* ]]
  }
  desktop_wait_until 10 transient_modal >/dev/null 2>&1 ||
    desktop_fail "the dialog is not a modal dialog of the main window:" \
      "$(xprop -id "$d" WM_TRANSIENT_FOR _NET_WM_STATE _NET_WM_WINDOW_TYPE)"
  sleep 0.5
  echo "$d"
}
wait_dialog_gone() {
  dialog_gone() { [ -z "$(find_dialog)" ]; }
  desktop_wait_until 10 dialog_gone ||
    desktop_fail "the dialog did not close"
  sleep 1
}

# How many pixels of two screenshots of the window differ.
differing_pixels() { compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true; }

# settled_screenshot FILE: the window once the page has finished drawing (two shots alike).
settled_screenshot() {
  local deadline=$((SECONDS + 20))
  desktop_screenshot "$window" "$1"
  while ((SECONDS < deadline)); do
    sleep 0.5
    desktop_screenshot "$window" "$work/next.png"
    if desktop_not_blank "$1" && [ "$(differing_pixels "$1" "$work/next.png")" = 0 ]; then
      return 0
    fi
    mv "$work/next.png" "$1"
  done
  desktop_fail "the page did not come to rest after the dialog"
}

# page_shot FILE DIALOG: the main window as the screen shows it, the dialog's part blacked out.
page_shot() {
  local dx dy dw dh
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
  read -r dx dy dw dh < <(desktop_geometry "$2")
  # The window manager's frame around the dialog too.
  convert "$1" -fill black -draw "rectangle $((dx - x - 8)),$((dy - y - 32)) $((dx - x + dw + 8)),$((dy - y + dh + 8))" "$1"
}

label_of_first_item() {
  node -e '
    const doc = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const group = doc.groups.find((g) => g.id === "system");
    process.stdout.write(group.items.length ? group.items[0].label : "");' "$config"
}

echo "dialogs-test: a prompt typed into"
point_at "${rename_button[@]}"
xdotool click 1
wait_dialog >/dev/null
# The default answer is in the box: typing at its end keeps it.
xdotool key End
xdotool type --delay 20 " 2"
xdotool key Return
wait_dialog_gone
renamed() { [ "$(label_of_first_item)" = "This PC 2" ]; }
desktop_wait_until 10 renamed ||
  desktop_fail "the typed answer did not rename the item: '$(label_of_first_item)'"

echo "dialogs-test: a prompt pressed with the mouse, which moves on a little while it is up"
before=$(cat "$config")
park_pointer
settled_screenshot "$work/before.png"
point_at "${rename_button[@]}"
sleep 0.3
xdotool click 1
dialog=$(wait_dialog)
page_shot "$work/dialog-up.png" "$dialog"
# The pointer stays over the card, where the path's tooltip would come up: each rest is longer
# than the tooltip's delay.
for _ in 1 2 3; do
  xdotool mousemove_relative -- 2 1
  sleep 1
done
import -window root "$artefacts/desktop-prompt-dialog.png"
no_tooltip || desktop_fail "a tooltip of the page is above the dialog ($artefacts/desktop-prompt-dialog.png)"
page_shot "$work/dialog-later.png" "$dialog"
changed=$(differing_pixels "$work/dialog-up.png" "$work/dialog-later.png")
[ "$changed" -lt 50 ] 2>/dev/null ||
  desktop_fail "the page around the dialog changed while it was up ($changed pixels;" \
    "$artefacts/desktop-prompt-dialog.png)"
xdotool type --delay 20 "Discarded"
xdotool key Escape
wait_dialog_gone
sleep 1
[ "$(cat "$config")" = "$before" ] || desktop_fail "a cancelled prompt changed the document"

echo "dialogs-test: a confirmation with the card's tooltip up"
# A few small moves over the card, as a hand makes them, bring the tooltip up.
tooltip_up() {
  point_at $((remove_button[0] + RANDOM % 3)) "${remove_button[1]}"
  sleep 0.4
  [ -n "$(tooltips)" ]
}
desktop_wait_until 10 tooltip_up ||
  desktop_fail "the card's tooltip never showed, so the test proves nothing about it"
point_at "${remove_button[@]}"
xdotool click 1
wait_dialog >/dev/null
sleep 1.5  # longer than the tooltip's delay: a tooltip that comes back is up by now
import -window root "$artefacts/desktop-confirm-dialog.png"
no_tooltip || desktop_fail "a tooltip stays above the dialog ($artefacts/desktop-confirm-dialog.png)"

# Cancelled: the item stays, and the page looks as it did before the two dialogs.
xdotool key Escape
wait_dialog_gone
no_tooltip || desktop_fail "a tooltip is left after the dialog"
[ "$(cat "$config")" = "$before" ] || desktop_fail "a cancelled confirmation changed the document"
park_pointer
settled_screenshot "$work/after.png"
cp "$work/before.png" "$artefacts/desktop-before-dialogs.png"
cp "$work/after.png" "$artefacts/desktop-after-dialogs.png"
changed=$(differing_pixels "$work/before.png" "$work/after.png")
echo "dialogs-test: $changed pixels differ from the page before the dialogs"
[ "$changed" -lt 50 ] 2>/dev/null ||
  desktop_fail "the page shows a mark where the dialog or the tooltip was ($changed pixels differ; $artefacts/desktop-after-dialogs.png)"

echo "dialogs-test: a confirmation answered with Enter"
point_at "${remove_button[@]}"
xdotool click 1
wait_dialog >/dev/null
xdotool key Return
wait_dialog_gone
removed() { ! grep -q '"This PC 2"' "$config"; }
desktop_wait_until 10 removed ||
  desktop_fail "the confirmed removal did not happen"
[ "$(label_of_first_item)" = "Recycle Bin" ] || desktop_fail "the wrong item went: $(label_of_first_item)"
echo PASS
