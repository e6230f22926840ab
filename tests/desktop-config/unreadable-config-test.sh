#!/usr/bin/env bash
# The real program started on a parvela.json that is not valid UTF-8: the window works on its
# document in memory (category clicks redraw, the view button, a quick add, a selection), the
# status line says that the file could not be read and nothing is saved, and the stored file is
# byte for byte, inode and time the same after all of it. The page's text is read back through
# the clipboard (select all, copy).
#   unreadable-config-test.sh PARVELA FRONTEND_DIR DIST_DIR ARTEFACT_DIR
set -euo pipefail
parvela=$1 frontend=$2 dist=$3 artefacts=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
folder=$XDG_CONFIG_HOME/com.brissom.parvela
config=$folder/parvela.json
mkdir -p "$folder"
printf '{"groups": [{"id": "mine", "name": "Caf\xe9"}]}' >"$config"
cp "$config" "$work/original.json"
before=$(stat -c '%i %Y.%y' "$config")
notice="Not saving: parvela.json unreadable"

# Where the controls lie at the window's size (the page shows the built-in categories).
mapfile -t spots < <(node "$here/../desktop-drop/measure.mjs" "$frontend" "$dist" 990 598 \
  files web "#viewBtn" "#quickAddInput" "#quickAddBtn" ".item-main" ".panel-head h1") ||
  desktop_fail "could not lay out the page"
[ "${#spots[@]}" -eq 7 ] || desktop_fail "layout gave ${#spots[@]} places"
files=${spots[0]} web=${spots[1]} view=${spots[2]} quick_add=${spots[3]} add_button=${spots[4]}
first_card=${spots[5]} heading=${spots[6]}

desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
read -r x y _ _ < <(desktop_geometry "$window")
click_at() {
  local px py
  read -r px py <<<"$1"
  xdotool mousemove $((x + px)) $((y + py)) click 1
  sleep 0.6
}

# The page's visible text, in $text: select all away from any text box, copy, read the clipboard.
# The clipboard is emptied first, so what is read is this copy and not an earlier one that a busy
# machine has not replaced yet.
clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
clear_clipboard() { xclip -selection clipboard -i </dev/null; }
copied() { [ -n "$(clipboard)" ]; }
# Fails when nothing was copied (a page still loading shows no text).
page_text() {
  click_at "$heading"
  clear_clipboard
  xdotool key --clearmodifiers ctrl+a ctrl+c
  text=
  desktop_wait_until 5 copied || return 1
  text=$(clipboard)
}
# expect WHAT PATTERN / expect_not WHAT PATTERN: the page comes to show (or no longer show)
# PATTERN, a fixed string; the page answers in its own time, so both wait for it.
holds() { page_text && grep -qF -- "$1" <<<"$text"; }
lacks() { page_text && ! grep -qF -- "$1" <<<"$text"; }
expect() { desktop_wait_until 20 holds "$2" || desktop_fail "$1: the page does not show \"$2\"; it shows: $text"; }
expect_not() { desktop_wait_until 20 lacks "$2" || desktop_fail "$1: the page still shows \"$2\""; }

echo "unreadable-config-test: the start"
desktop_wait_until 30 holds "$notice" || desktop_fail "the status line never said that nothing is saved: $text"
expect "start" "Recycle Bin"

echo "unreadable-config-test: category clicks redraw"
click_at "$files"
expect_not "Files clicked" "Recycle Bin"
expect "Files clicked" "$notice"
click_at "$web"
expect "Web clicked" "Brissom Store"

echo "unreadable-config-test: view button, quick add, selection"
shot_before=$work/before-view.png
desktop_screenshot "$window" "$shot_before"
click_at "$view"
changed() {
  desktop_screenshot "$window" "$work/after-view.png"
  [ "$(compare -metric AE "$shot_before" "$work/after-view.png" null: 2>&1 || true)" != 0 ]
}
desktop_wait_until 20 changed || desktop_fail "the view button changed nothing on screen"
# The web view takes typed keys in its own time, and a click can overtake keys still on their
# way: the text box's whole text is copied back before the click on "Add".
url=https://www.example.org/notes
click_at "$quick_add"
xdotool type --delay 20 "$url"
clear_clipboard
xdotool key --clearmodifiers ctrl+a ctrl+c
typed() { [ "$(clipboard)" = "$url" ]; }
desktop_wait_until 20 typed || desktop_fail "the quick add box did not take the typed address"
click_at "$add_button"
expect "quick add" "$notice — Added example.org to Web."
click_at "$first_card"
expect "selection" "Selected. Double-click to open/run"
expect "selection" "$notice"

mkdir -p "$artefacts"
click_at "$heading"  # ends the select-all, for a clean picture
desktop_screenshot "$window" "$artefacts/desktop-unreadable-config.png"

echo "unreadable-config-test: the stored file"
sleep 1
cmp -s "$config" "$work/original.json" || desktop_fail "the stored file changed: $(od -c "$config" | head)"
[ "$(stat -c '%i %Y.%y' "$config")" = "$before" ] || desktop_fail "the stored file was rewritten"
[ "$(ls -A "$folder")" = "parvela.json" ] || desktop_fail "the configuration folder holds: $(ls -A "$folder")"
echo PASS
