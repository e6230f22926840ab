#!/usr/bin/env bash
# A card's tooltip never names a card that is gone. Pressed before its tooltip shows, a card's
# "Move" (to another category) and "Out" (to the Desktop) ask in a dialog; once answered the card
# leaves the list, and where the pointer rests then there is no card and nothing with a tooltip.
# No tooltip window may come up there, however long the pointer rests. Tooltips still work after
# both: a card's comes up when the pointer moves onto it.
#   stale-tooltip-test.sh PARVELA FRONTEND_DIR DIST_DIR
set -euo pipefail
parvela=$1 frontend=$2 dist=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"
. "$here/page-windows.sh"

desktop_begin
desktop_start_display 1280x800x24
folder=$XDG_CONFIG_HOME/com.brissom.parvela
config=$folder/parvela.json
storage=$HOME/Documents/Parvela_Storage
mkdir -p "$folder" "$storage/Files"
printf alpha >"$storage/Files/alpha.txt"
printf beta >"$storage/Files/beta.txt"
# Two stored files in Files, an empty Apps (after an empty System, so the category buttons lie
# where they lie with the built-in categories); written compactly, so the page's first save (which
# indents) shows that it has read the document.
node -e '
  const [file, storage] = process.argv.slice(1);
  const item = (id, name) => ({ id, label: name, type: "file", target: `${storage}/Files/${name}`, stored: true });
  const doc = {
    activeGroupId: "files",
    groups: [
      { id: "system", name: "System", items: [] },
      { id: "files", name: "Files", items: [item("00000000-0000-4000-8000-00000000000a", "alpha.txt"),
        item("00000000-0000-4000-8000-00000000000b", "beta.txt")] },
      { id: "apps", name: "Apps", items: [] },
    ],
    settings: { alwaysOnTop: false, viewMode: "details", storageDir: storage, moveDroppedItemsToStorage: true,
      showSettings: false, showAbout: false },
  };
  require("fs").writeFileSync(file, JSON.stringify(doc));' "$config" "$storage"
written=$(cat "$config")

# Where the controls lie at the window's size (the page there shows the built-in categories; a
# card's place in the list is the same in every category).
mapfile -t spots < <(node "$here/../desktop-drop/measure.mjs" "$frontend" "$dist" 990 598 \
  '.item:nth-of-type(2) [data-move-id]' '.item:nth-of-type(1) [data-putback-id]' \
  '.item:nth-of-type(1) .item-main' files) || desktop_fail "could not lay out the page"
[ "${#spots[@]}" -eq 4 ] || desktop_fail "layout gave ${#spots[@]} places"
second_move=${spots[0]} first_out=${spots[1]} first_card=${spots[2]} files_button=${spots[3]}

desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
page_saved() { [ "$(cat "$config")" != "$written" ]; }
desktop_wait_until 30 page_saved || desktop_fail "the page did not start on the document"
read -r x y _ _ < <(desktop_geometry "$window")
point_at() {
  local px py
  read -r px py <<<"$1"
  xdotool mousemove $((x + px + ${2:-0})) $((y + py))
}

# A few small moves over a spot, as a hand makes them, bring its tooltip up.
tooltip_comes_up() {
  point_at "$1" $((RANDOM % 3))
  sleep 0.4
  [ -n "$(tooltips)" ]
}

has_dialog() { [ -n "$(find_dialog)" ]; }
no_dialog() { [ -z "$(find_dialog)" ]; }

# press_and_answer SPOT KEYS…: the pointer onto the button and pressed at once (before any
# tooltip's delay), the dialog answered with the keys, its window gone.
press_and_answer() {
  local spot=$1
  shift
  xdotool mousemove 5 5
  desktop_wait_until 10 no_tooltip || desktop_fail "a tooltip stays up with the pointer away"
  point_at "$spot"
  xdotool click 1
  desktop_wait_until 20 has_dialog || desktop_fail "no dialog came up"
  xdotool "$@"
  desktop_wait_until 10 no_dialog || desktop_fail "the dialog did not close"
}

# rests_without_tooltip WHAT: the pointer stays where it is, for many times a tooltip's delay;
# every look finds no tooltip window.
rests_without_tooltip() {
  local deadline=$((SECONDS + 4))
  while ((SECONDS < deadline)); do
    no_tooltip || {
      import -window root "$work/stale-tooltip.png"
      desktop_fail "$1: a tooltip came up where no card is any more"
    }
    sleep 0.1
  done
}

# doc_has EXPRESSION: a test on the saved document (doc), run by node.
doc_has() {
  node -e "const doc = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
    const group = (id) => doc.groups.find((g) => g.id === id);
    process.exit(($1) ? 0 : 1);" "$config"
}

echo "stale-tooltip-test: tooltips show over the cards"
desktop_wait_until 20 tooltip_comes_up "$first_card" ||
  desktop_fail "no card's tooltip ever showed, so the test proves nothing about them"

echo "stale-tooltip-test: the second card moved to Apps"
# "Move to group: 1. System 2. Files 3. Apps": the answer typed over the default.
press_and_answer "$second_move" key --delay 50 ctrl+a 3 Return
moved() {
  doc_has "doc.activeGroupId === 'apps' && group('apps').items.length === 1 &&
    group('apps').items[0].target === '$storage/Apps/beta.txt' && group('files').items.length === 1"
}
desktop_wait_until 20 moved || desktop_fail "the card was not moved to Apps: $(cat "$config")"
# Apps shows its one card; the pointer rests where the second card was.
rests_without_tooltip "after Move"

echo "stale-tooltip-test: the card moved out to the Desktop"
# This time the pointer moves on a little right after the answer, while the page is at work.
press_and_answer "$first_out" key Return mousemove_relative -- 2 0
out() { [ -e "$HOME/Desktop/beta.txt" ] && doc_has "group('apps').items.length === 0"; }
desktop_wait_until 20 out || desktop_fail "the card was not moved out: $(cat "$config")"
# Apps is empty now; the pointer rests about where its card was.
rests_without_tooltip "after Out"

echo "stale-tooltip-test: tooltips still show over the cards"
point_at "$files_button"
xdotool click 1
desktop_wait_until 10 doc_has "doc.activeGroupId === 'files'" || desktop_fail "Files did not open"
desktop_wait_until 20 tooltip_comes_up "$first_card" ||
  desktop_fail "no card's tooltip showed after the dialogs"
echo PASS
