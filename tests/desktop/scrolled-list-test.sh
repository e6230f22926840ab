#!/usr/bin/env bash
# In the program's own web view: a double-click on a card of an item list scrolled to its end
# opens that card's item, not the one that sat there before the first click's redraw. 31 stored
# files in three columns leave "file-31.txt" alone in the last row, at its left; the default
# application for text files is a recorder of what the program opens.
#   scrolled-list-test.sh PARVELA ARTEFACT_DIR
set -euo pipefail
parvela=$1 artefacts=$2
. "$(dirname "$0")/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
store=$HOME/Documents/Parvela_Storage
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
mkdir -p "$store/Files" "$(dirname "$config")" "$work/bin"
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$work" >"$work/bin/recorder"
chmod +x "$work/bin/recorder"
export PATH=$work/bin:$PATH
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=recorder %%F\nMimeType=text/plain;\n' \
  >"$XDG_DATA_HOME/applications/recorder.desktop"
printf '[Default Applications]\ntext/plain=recorder.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
node -e '
  const fs = require("fs");
  const [store, config] = process.argv.slice(1);
  const items = [];
  for (let i = 1; i <= 31; i++) {
    const target = `${store}/Files/file-${i}.txt`;
    fs.writeFileSync(target, `file ${i}`);
    items.push({ id: `f${i}`, label: `file-${i}.txt`, type: "file", target, stored: true });
  }
  fs.writeFileSync(config, JSON.stringify({ activeGroupId: "files", groups: [{ id: "files", name: "Files", items }], settings: { storageDir: store } }));
' "$store" "$config"

desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
mkdir -p "$artefacts"
shot=$artefacts/desktop-scrolled-list.png
rendered() { desktop_screenshot "$window" "$shot" && desktop_not_blank "$shot"; }
desktop_wait_until 30 rendered || desktop_fail "screenshot $shot is blank"
sleep 1  # the start's storage sync

read -r x y w h < <(desktop_geometry "$window")
# The wheel over the item grid, well past its end.
xdotool mousemove $((x + 400)) $((y + 300))
for _ in $(seq 1 40); do xdotool click 5; done
sleep 1
# 40 px above the grid's bottom edge (status bar 24 px, grid padding 8 px), in the left column.
xdotool mousemove $((x + 250)) $((y + h - 24 - 8 - 40)) click --repeat 2 --delay 80 1
desktop_wait_until 10 test -s "$work/opened" || desktop_fail "the double-click opened nothing"
desktop_screenshot "$window" "$shot"
opened=$(cat "$work/opened")
[ "$opened" = "$store/Files/file-31.txt" ] || desktop_fail "opened $opened instead of file-31.txt"
echo "PASS"
