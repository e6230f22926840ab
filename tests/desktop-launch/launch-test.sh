#!/usr/bin/env bash
# The launch rules in a plain session: Xvfb, openbox, a session bus, XDG_CURRENT_DESKTOP unset,
# PCManFM and gvfs, and an application database with nothing for text files. Other desktops'
# programs may be installed beside them: the test names the file manager it relies on.
# "This PC" and "Recycle Bin" must open a window; a text file must fail before anything starts.
# Every answer of success must show a new window, every failure none.
#   launch-test.sh PARVELA_IPC
set -eu
ipc=$1
for tool in Xvfb openbox xdotool xwininfo xprop wmctrl dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"

desktop_begin
opened_pids=()
launch_cleanup() {
  local pid
  for pid in "${opened_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  desktop_cleanup
}
trap launch_cleanup EXIT
fail() { desktop_fail "$*"; }

[ -e /usr/share/dbus-1/services/org.gtk.vfs.Daemon.service ] ||
  fail "gvfs is missing (scripts/setup.sh installs it)"
# The file manager is PCManFM, by name: other file managers may be installed beside it.
file_manager=/usr/share/applications/pcmanfm.desktop
[ -f "$file_manager" ] && command -v pcmanfm >/dev/null ||
  fail "PCManFM is missing (scripts/setup.sh installs it)"

desktop_start_display
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION GIO_USE_VFS
# The system's data folders as they are (the file manager needs their schemas, icons and MIME
# database), each mirrored without its application database; the one application is PCManFM.
data=$work/data
mirrors=()
IFS=: read -ra system_data <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "${system_data[@]}"; do
  [ -d "$dir" ] || continue
  mirror=$data/${#mirrors[@]}
  mkdir -p "$mirror"
  for entry in "$dir"/*; do
    [ "${entry##*/}" = applications ] || ln -s "$entry" "$mirror/"
  done
  mirrors+=("$mirror")
done
mkdir -p "$data/apps/applications"
cp "$file_manager" "$data/apps/applications/"
# GIO finds defaults through mimeinfo.cache, as update-desktop-database writes it.
{
  echo '[MIME Cache]'
  sed -n 's/^MimeType=//p' "$file_manager" | tr ';' '\n' | sed -n "s|.\+|&=$(basename "$file_manager");|p"
} >"$data/apps/applications/mimeinfo.cache"
XDG_DATA_DIRS=$data/apps$(printf ':%s' "${mirrors[@]}")
export XDG_DATA_DIRS
printf 'plain words\n' >"$HOME/notes.txt"

visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
pid_of_window() { xprop -id "$1" _NET_WM_PID 2>/dev/null | awk -F' = ' '/CARDINAL/ { print $2 }'; }

# One command through parvela-ipc; prints its answer line.
ask() { # COMMAND TARGET
  printf '{"cmd": "%s", "args": {"target": "%s"}}\n' "$1" "$2" |
    "$ipc" --startup-id "parvela-launch-test_TIME$RANDOM" 2>>"$work/ipc.log"
}

# A window that was not there before: prints its id.
new_window() { # BEFORE_FILE
  comm -13 "$1" <(visible_windows) | while read -r w; do
    [ -n "$(pid_of_window "$w")" ] && { echo "$w"; break; }
  done
}
has_new_window() { [ -n "$(new_window "$1")" ]; }

# Ends the program that showed WINDOW and waits until its windows are gone.
close_program_of() { # WINDOW
  local pid
  pid=$(pid_of_window "$1")
  opened_pids+=("$pid")
  kill "$pid" 2>/dev/null || true
  desktop_wait_until 30 eval '! kill -0 '"$pid"' 2>/dev/null' || fail "the opened program $pid did not end"
}

check() { # LABEL TARGET EXPECTED(opens|"failure text")
  local label=$1 target=$2 expected=$3 answer window
  visible_windows >"$work/before"
  answer=$(ask launch_target "$target")
  echo "$label: $answer"
  if [ "$answer" = '{"ok":null}' ]; then
    desktop_wait_until 30 has_new_window "$work/before" ||
      fail "$label: answered that it opened, but no window appeared"
    window=$(new_window "$work/before")
    echo "$label: window $window \"$(xdotool getwindowname "$window")\""
    close_program_of "$window"
  else
    sleep 2
    ! has_new_window "$work/before" || fail "$label: answered a failure, but a window appeared"
  fi
  [ "$expected" = opens ] && [ "$answer" != '{"ok":null}' ] && fail "$label: did not open: $answer"
  [ "$expected" != opens ] && [ "$answer" != "{\"error\":\"$expected\"}" ] &&
    fail "$label: expected the failure \"$expected\", got $answer"
  return 0
}

check "This PC" shell:MyComputerFolder opens
check "Recycle Bin" shell:RecycleBinFolder opens
check "a text file" "$HOME/notes.txt" \
  "Could not open file with Windows default app: No application on this desktop opens text/plain files"
check "the Documents folder" "$HOME/Documents" opens
echo "desktop launch: passed"
