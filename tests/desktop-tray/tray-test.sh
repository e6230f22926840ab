#!/usr/bin/env bash
# The tray icon of the real program under Xvfb, with openbox as window manager and trayer as the
# notification area; xdotool clicks the embedded icon and the items of its popup menu.
#   tray-test.sh PARVELA SCENARIO
# Scenarios: icon_appears, left_click_shows_hidden_window, menu_hide_and_right_click,
#            clicks_while_the_menu_is_open, exit_code_zero, two_instances
# No pipefail: a reader that stops early (head, grep -q) must not fail the pipeline.
set -eu
parvela=$1 scenario=$2
for tool in Xvfb openbox trayer xdotool wmctrl xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"
. "$here/tray-lib.sh"

fail() { desktop_fail "($scenario) $*"; }

desktop_begin
trap tray_cleanup EXIT
desktop_start_display
desktop_spawn trayer trayer --edge top --align right --widthtype pixel --width 240 \
  --heighttype pixel --height 32

# Waits are generous: the machine may be busy with other tests. Nothing here measures time. They
# are bounded by the clock (desktop_wait_until), not by tries: on a loaded machine each try is
# slow, and a wait counted in tries could outlast the test's own time-out and end it without
# saying which step failed.
desktop_wait_until 30 has_output tray_panel || fail "trayer did not start"

is_hidden() { ! desktop_is_mapped "$1"; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(($1))" ]; }

# The popup menu of a process, when one is open.
open_menu_of() { # PID
  local w
  for w in $(xdotool search --pid "$1" --onlyvisible --name '' 2>/dev/null); do
    if [[ "$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" == *_NET_WM_WINDOW_TYPE_POPUP_MENU* ]]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

instance=0
start_parvela() { # → sets $app_pid
  instance=$((instance + 1))
  desktop_spawn "parvela-$instance" "$parvela"
  app_pid=$desktop_last_pid
  app_pids+=("$app_pid")
  desktop_wait_until 60 has_output icons_of "$app_pid" || fail "no tray icon of process $app_pid in the notification area"
  desktop_wait_until 60 main_window_of "$app_pid" >/dev/null || fail "no main window of process $app_pid"
  # The window exists before the window manager has mapped it, and a busy window manager maps
  # it late: the scenarios start from the shown window.
  desktop_wait_until 60 desktop_is_mapped "$(main_window_of "$app_pid")" ||
    fail "the main window of process $app_pid is not shown"
  helper_pids+=($(pgrep -P "$app_pid" || true))
}

click_icon() { # ICON BUTTON
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  sleep 0.2
  xdotool click "$2"
}

choose_menu_item() { # PID INDEX(0-2): clicks an item of the open three-item menu
  local menu
  menu=$(open_menu_of "$1") || fail "no menu open to choose from"
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * (2 * $2 + 1) / 6))
  sleep 0.3
  xdotool click 1
}

menu_geometry() { # PID: "X Y" of the open menu
  local menu
  menu=$(open_menu_of "$1") || return 1
  desktop_geometry "$menu" | awk '{ print $1, $2 }'
}
# The menu is open and sits elsewhere than GEOMETRY: it opened again, at a new pointer.
menu_moved_from() { # PID GEOMETRY
  local now
  now=$(menu_geometry "$1") && [ "$now" != "$2" ]
}

# Into $before. One look is no proof that the menu closed: a search of the windows can come back
# short while other windows come and go, and the menu is there again at the next look.
read_menu_geometry() { before=$(menu_geometry "$app_pid"); }
menu_closed() { ! open_menu_of "$1" >/dev/null; }
close_menu() { # PID
  xdotool key Escape
  desktop_wait_until 15 menu_closed "$1" || fail "the menu did not close"
}

wait_exit() { # PID → sets $rc to its exit code
  desktop_wait_until 30 has_ended "$1" || fail "process $1 did not end"
  rc=0
  wait "$1" || rc=$?
}

case "$scenario" in
  icon_appears)
    start_parvela
    icon=$(icons_of "$app_pid" | head -n1)
    [ "$(icons_of "$app_pid" | wc -l)" -eq 1 ] || fail "expected exactly one tray icon"
    # The picture is the logo: mostly the dark navy of its square, with the green initials.
    import -window "$icon" "$work/icon.png"
    navy=$(convert "$work/icon.png" -alpha off -fill white -fuzz 8% -opaque '#051B30' \
      -fill black +opaque white -format '%[fx:mean]' info:)
    awk -v f="$navy" 'BEGIN { exit !(f > 0.35) }' || fail "the icon does not show the logo (navy share $navy)"
    green=$(convert "$work/icon.png" -alpha off -fill white -fuzz 25% -opaque '#00FF9F' \
      -fill black +opaque white -format '%[fx:mean]' info:)
    awk -v f="$green" 'BEGIN { exit !(f > 0.01) }' || fail "the icon shows no green of the logo ($green)"
    # The tooltip text is the program's name.
    [ "$(xprop -id "$icon" WM_NAME | awk -F'"' '{ print $2 }')" = Parvela ] || fail "the icon is not titled Parvela"
    ;;

  left_click_shows_hidden_window)
    start_parvela
    window=$(main_window_of "$app_pid")
    icon=$(icons_of "$app_pid" | head -n1)
    desktop_is_mapped "$window" || fail "the window is not shown at start"
    wmctrl -i -c "$window"  # a close request, as the window manager sends it
    desktop_wait_until 30 is_hidden "$window" || fail "a close request did not hide the window"
    kill -0 "$app_pid" || fail "a close request ended the program"
    # A press alone does nothing yet.
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    sleep 0.2
    xdotool mousedown 1
    sleep 0.5
    is_hidden "$window" || fail "pressing the left button already showed the window"
    xdotool mouseup 1
    desktop_wait_until 30 desktop_is_mapped "$window" || fail "a left click on the icon did not show the window"
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a left click did not open the menu as well"
    close_menu "$app_pid"
    desktop_is_mapped "$window" || fail "closing the menu hid the window"
    desktop_wait_until 30 is_active "$window" || fail "a left click did not give the window the focus"
    ;;

  menu_hide_and_right_click)
    start_parvela
    window=$(main_window_of "$app_pid")
    icon=$(icons_of "$app_pid" | head -n1)
    # A right click opens the menu and leaves the shown window as it is.
    click_icon "$icon" 3
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a right click did not open the menu"
    desktop_is_mapped "$window" || fail "a right click hid the window"
    choose_menu_item "$app_pid" 1  # "Hide Parvela"
    desktop_wait_until 30 is_hidden "$window" || fail "\"Hide Parvela\" did not hide the window"
    # A right click leaves the hidden window hidden too.
    click_icon "$icon" 3
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a right click did not open the menu"
    sleep 0.5
    is_hidden "$window" || fail "a right click showed the hidden window"
    # A middle click changes nothing and opens no menu.
    close_menu "$app_pid"
    click_icon "$icon" 2
    sleep 0.5
    is_hidden "$window" || fail "a middle click showed the window"
    ! open_menu_of "$app_pid" >/dev/null || fail "a middle click opened the menu"
    # "Open Parvela" brings it back.
    click_icon "$icon" 3
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a right click did not open the menu"
    choose_menu_item "$app_pid" 0  # "Open Parvela"
    desktop_wait_until 30 desktop_is_mapped "$window" || fail "\"Open Parvela\" did not show the window"
    desktop_wait_until 30 is_active "$window" || fail "\"Open Parvela\" did not give the window the focus"
    # On a minimised window it restores it.
    xdotool windowminimize "$window"
    desktop_wait_until 30 is_hidden "$window" || fail "the window did not minimise"
    click_icon "$icon" 3
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a right click did not open the menu"
    choose_menu_item "$app_pid" 0
    desktop_wait_until 30 desktop_is_mapped "$window" || fail "\"Open Parvela\" did not restore the minimised window"
    desktop_wait_until 30 is_active "$window" || fail "\"Open Parvela\" did not focus the restored window"
    ;;

  clicks_while_the_menu_is_open)
    # Each click on the icon comes while the menu of the one before is still open, a few pixels
    # away from it: every release of the left or right button opens the menu at its pointer.
    start_parvela
    window=$(main_window_of "$app_pid")
    icon=$(icons_of "$app_pid" | head -n1)
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    click_at() { # DX BUTTON: clicks the icon DX pixels up and left of its centre, after a moment
      xdotool mousemove $((X + WIDTH / 2 - $1)) $((Y + HEIGHT / 2 - $1))
      sleep 1  # as long as a hand takes: a menu treats a click just after it opened apart
      xdotool click "$2"
    }
    click_at 0 1
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a left click did not open the menu"
    step=0
    for button in 3 3 1 1 3; do
      step=$((step + 2))
      desktop_wait_until 10 read_menu_geometry || fail "the menu closed before click $step"
      if [ "$button" = 1 ]; then
        # Minimised, so the left click has something to show (the open menu holds the pointer,
        # and GTK drops a close request while it does).
        xdotool windowminimize "$window"
        desktop_wait_until 30 is_hidden "$window" || fail "the window did not minimise"
      fi
      click_at "$step" "$button"
      desktop_wait_until 15 menu_moved_from "$app_pid" "$before" ||
        fail "button $button on the icon with the menu open did not open the menu at its pointer"
      if [ "$button" = 1 ]; then
        desktop_wait_until 30 desktop_is_mapped "$window" ||
          fail "a left click with the menu open did not show the window"
      fi
    done
    # The menu opened last is the live one: its items work.
    choose_menu_item "$app_pid" 1  # "Hide Parvela"
    desktop_wait_until 30 is_hidden "$window" || fail "\"Hide Parvela\" of the reopened menu did not hide the window"
    desktop_wait_until 15 menu_closed "$app_pid" || fail "the menu stayed open after a choice"
    ;;

  exit_code_zero)
    start_parvela
    icon=$(icons_of "$app_pid" | head -n1)
    click_icon "$icon" 3
    desktop_wait_until 15 open_menu_of "$app_pid" >/dev/null || fail "a right click did not open the menu"
    choose_menu_item "$app_pid" 2  # "Exit"
    wait_exit "$app_pid"
    [ "$rc" -eq 0 ] || fail "\"Exit\" ended the program with exit code $rc"
    ! kill -0 "$app_pid" 2>/dev/null || fail "the program still runs after \"Exit\""
    desktop_wait_until 15 no_output icons_of "$app_pid" || fail "the tray icon stayed after the program ended"
    ;;

  two_instances)
    start_parvela
    first_pid=$app_pid
    start_parvela
    second_pid=$app_pid
    [ "$first_pid" != "$second_pid" ] || fail "the second start did not make a second process"
    kill -0 "$first_pid" || fail "the first instance ended when the second started"
    [ -n "$(icons_of "$first_pid")" ] || fail "the first instance lost its icon"
    [ "$(icons_of "$first_pid")" != "$(icons_of "$second_pid")" ] || fail "the instances share an icon"
    # Each icon's menu ends its own instance, the other keeps running.
    click_icon "$(icons_of "$second_pid" | head -n1)" 3
    desktop_wait_until 15 open_menu_of "$second_pid" >/dev/null || fail "the second icon opened no menu"
    choose_menu_item "$second_pid" 2
    wait_exit "$second_pid"
    [ "$rc" -eq 0 ] || fail "the second instance ended with exit code $rc"
    kill -0 "$first_pid" || fail "the first instance ended with the second"
    click_icon "$(icons_of "$first_pid" | head -n1)" 3
    desktop_wait_until 15 open_menu_of "$first_pid" >/dev/null || fail "the first icon opened no menu"
    choose_menu_item "$first_pid" 2
    wait_exit "$first_pid"
    [ "$rc" -eq 0 ] || fail "the first instance ended with exit code $rc"
    ;;

  *)
    fail "unknown scenario"
    ;;
esac
echo "desktop tray: $scenario passed"
