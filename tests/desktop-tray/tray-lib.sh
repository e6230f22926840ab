# What the tray tests share on top of tests/desktop/lib.sh: trayer's panel, the icons it holds
# for a process, and the program's main window. Source it after lib.sh.

tray_panel() { xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; exit }'; }

pid_of_window() { xprop -id "$1" _NET_WM_PID 2>/dev/null | awk -F' = ' '/CARDINAL/ { print $2 }'; }

# The icon windows the notification area holds for one process (each inside a socket of its own).
icons_of() { # PID
  local child panel
  panel=$(tray_panel)
  [ -n "$panel" ] || return 0
  for child in $(xwininfo -tree -id "$panel" | awk '/^ +0x/ { print $1 }'); do
    [ "$(pid_of_window "$child")" = "$1" ] && echo "$child"
  done
  return 0
}

main_window_of() { # PID: the program's window with the page (990 x 598 at start)
  local w width
  for w in $(xdotool search --pid "$1" --name '^Parvela$' 2>/dev/null); do
    width=$(xwininfo -id "$w" | awk '/Width:/ { print $2 }')
    [ "${width:-0}" -ge 700 ] && { echo "$w"; return 0; }
  done
  return 1
}

# The page's helper processes outlive the program for a moment and keep writing to the cache in
# the work folder: end the program first and let them go before the work folder is removed.
# A test lists the programs it starts in app_pids and their children in helper_pids, and
# installs tray_cleanup as its exit trap.
app_pids=() helper_pids=()
tray_cleanup() {
  local pid
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  desktop_wait_until 10 all_ended "${app_pids[@]}" "${helper_pids[@]}" || true
  desktop_cleanup
}
# bash reaps its children as they end, so an ended child is gone at once, not a zombie.
has_ended() { ! kill -0 "$1" 2>/dev/null; }
all_ended() { local pid; for pid in "$@"; do has_ended "$pid" || return 1; done; }
has_output() { [ -n "$("$@")" ]; }  # COMMAND...: it prints something
no_output() { [ -z "$("$@")" ]; }
