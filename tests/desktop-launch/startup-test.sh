#!/usr/bin/env bash
# The real program opens its items with a startup id, and the desktop's task bar reads what it
# announces: a start is announced under the name of the application that opens the item, never
# the program's own, and an application that never confirms its start is not announced at all
# (its id only carries the time of the click). Two applications of the test's own home, one
# for text files that confirms its start and one for folders that does not, record what they get.
#   startup-test.sh PARVELA STARTUP_LISTENER
set -euo pipefail
parvela=$1 listener=$2
. "$(dirname "$0")/../desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
store=$HOME/Documents/Parvela_Storage
config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
mkdir -p "$store/Files/Papers" "$(dirname "$config")" "$work/bin" "$XDG_DATA_HOME/applications"
printf 'plain words\n' >"$store/Files/notes.txt"

# recorder NAME: writes the startup id it was given to $work/NAME.id.
for name in noted quiet; do
  printf '#!/bin/sh\nprintf "%%s\\n" "${DESKTOP_STARTUP_ID-}" >"%s/%s.tmp"\nmv "%s/%s.tmp" "%s/%s.id"\n' \
    "$work" "$name" "$work" "$name" "$work" "$name" >"$work/bin/$name-recorder"
  chmod +x "$work/bin/$name-recorder"
done
export PATH=$work/bin:$PATH
cat >"$XDG_DATA_HOME/applications/noted.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Noted
Icon=text-x-generic
Exec=noted-recorder %F
MimeType=text/plain;
StartupNotify=true
ENTRY
cat >"$XDG_DATA_HOME/applications/quiet.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Quiet Folders
Exec=quiet-recorder %F
MimeType=inode/directory;
StartupNotify=false
ENTRY
printf '[Default Applications]\ntext/plain=noted.desktop\ninode/directory=quiet.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
node -e '
  const fs = require("fs");
  const [store, config] = process.argv.slice(1);
  const items = [
    { id: "n", label: "notes.txt", type: "file", target: `${store}/Files/notes.txt`, stored: true },
    { id: "p", label: "Papers", type: "folder", target: `${store}/Files/Papers`, stored: true },
  ];
  fs.writeFileSync(config, JSON.stringify({ activeGroupId: "files", groups: [{ id: "files", name: "Files", items }], settings: { storageDir: store } }));
' "$store" "$config"

desktop_spawn listener "$listener"
desktop_wait_until 20 grep -q '^listening$' "$work/listener.log" || desktop_fail "the listener did not start"
desktop_spawn parvela "$parvela"
window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
shot=$work/window.png
rendered() { desktop_screenshot "$window" "$shot" && desktop_not_blank "$shot"; }
desktop_wait_until 30 rendered || desktop_fail "the page was never drawn"
sleep 1  # the start's storage sync
read -r x y _ _ < <(desktop_geometry "$window")

# open_card COLUMN NAME: double-clicks the card in that column of the first row; prints the
# startup id its application got.
open_card() {
  xdotool mousemove $((x + 230 + 279 * $1)) $((y + 170)) click --repeat 2 --delay 80 1
  desktop_wait_until 15 test -s "$work/$2.id" || desktop_fail "the double-click opened nothing for $2"
  cat "$work/$2.id"
}
# announcements ID: the "new:" lines the desktop got for that startup id.
announcements() { grep -F "ID=\"$1\"" "$work/listener.log" | grep '^new:' || true; }

echo "startup-test: an application that confirms its start"
id=$(open_card 0 noted)
[ -n "$id" ] || desktop_fail "the text file's application got no startup id"
desktop_wait_until 10 eval '[ -n "$(announcements "$id")" ]' ||
  desktop_fail "the start of Noted was not announced (id $id)"
line=$(announcements "$id")
echo "startup-test: $line"
[[ $line == *' NAME="Noted"'* ]] || desktop_fail "the start was not announced as Noted: $line"

echo "startup-test: an application that never confirms its start"
id=$(open_card 1 quiet)
[[ $id =~ _TIME[0-9]+$ ]] || desktop_fail "the folder's application got no id with the click's time: '$id'"
sleep 1  # an announcement is sent before the start; any would be here by now
[ -z "$(announcements "$id")" ] ||
  desktop_fail "a start that nothing confirms was announced: $(announcements "$id")"

! grep -q 'NAME="Parvela"' "$work/listener.log" ||
  desktop_fail "a start was announced under the program's own name: $(grep 'NAME="Parvela"' "$work/listener.log")"
echo PASS
