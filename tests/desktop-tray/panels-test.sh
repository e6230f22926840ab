#!/usr/bin/env bash
# The tray on the panels of today's desktops, with the real program: its StatusNotifierItem
# against a watcher and host of the test's own (sni-panel) on a private session bus, the XEmbed
# icon standing in while no watcher runs, the close with no notification area at all, and the
# display backend taken beside a (headless) Wayland display.
#   panels-test.sh PARVELA SNI_PANEL ICON_PNG SCENARIO
# Scenarios: sni_registers_picture_tooltip_menu, sni_activate_and_menu_items,
#            sni_follows_the_watcher, no_tray_close_minimises, x11_beside_wayland,
#            wayland_without_x
set -eu
parvela=$1 panel=$2 icon_png=$3 scenario=$4
for tool in Xvfb openbox trayer weston dbus-daemon xdotool wmctrl xwininfo xprop compare; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../desktop/lib.sh"
. "$here/tray-lib.sh"

fail() { desktop_fail "($scenario) $*"; }

desktop_begin
trap tray_cleanup EXIT
app_pid=
# The whole output is read before matching: a reader that stops early must not fail the pipe.
output_has() { local out; out=$("${@:2}" 2>/dev/null) || return 1; [[ $out == *"$1"* ]]; }

# ---- the display, the bus and the panels --------------------------------------------------

start_weston() { # a headless Wayland compositor; WAYLAND_DISPLAY names its socket
  local socket=parvela-wayland-$$
  desktop_spawn weston weston --backend=headless-backend.so --socket="$socket" --idle-time=0
  desktop_wait_until 30 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not start"
  export WAYLAND_DISPLAY=$socket
}

watcher_runs=0
start_watcher() { # [--no-host]: sni-panel as the session's watcher, its lines in $watcher_log
  watcher_runs=$((watcher_runs + 1))
  watcher_log=$work/watcher-$watcher_runs.log
  desktop_spawn "watcher-$watcher_runs" "$panel" watch "$@"
  watcher_pid=$desktop_last_pid
  desktop_wait_until 20 grep -qx watching "$watcher_log" || fail "the test's watcher did not start"
}
stop_watcher() {
  kill "$watcher_pid"
  desktop_wait_until 20 has_ended "$watcher_pid" || fail "the test's watcher did not end"
}

# The item the program registered with the current watcher: "SERVICE PATH".
registered_item() {
  awk -v name="org.kde.StatusNotifierItem-$app_pid-" '$1 == "registered" && index($2, name) == 1 { print $2, $3 }' \
    "$watcher_log" | tail -n1
}
wait_registered() {
  desktop_wait_until 30 has_output registered_item || fail "the program registered no item with the watcher"
  read -r service path < <(registered_item)
}

start_trayer() {
  desktop_spawn trayer trayer --edge top --align right --widthtype pixel --width 240 \
    --heighttype pixel --height 32
  desktop_wait_until 30 has_output tray_panel || fail "trayer did not start"
}
xembed_icons() { icons_of "$app_pid"; }

# ---- the program and its window -----------------------------------------------------------

start_parvela() { # → $app_pid, $window (the X window, where there is an X display)
  config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
  desktop_spawn parvela "$parvela"
  app_pid=$desktop_last_pid
  app_pids+=("$app_pid")
  if [ -n "${DISPLAY:-}" ]; then
    desktop_wait_until 60 main_window_of "$app_pid" >/dev/null || fail "no window of the program on the X display"
    window=$(main_window_of "$app_pid")
    desktop_wait_until 60 desktop_is_mapped "$window" || fail "the window is not shown at start"
  fi
  desktop_wait_until 120 test -s "$config" || fail "the page did not start"
  helper_pids+=($(pgrep -P "$app_pid" || true))
}
hex() { printf '0x%x' "$1"; }
in_task_list() { output_has "$(hex "$window")" xprop -root _NET_CLIENT_LIST; }
# Minimised: iconic for the window manager, hidden, still in the task list.
is_minimised() {
  output_has "window state: Iconic" xprop -id "$window" WM_STATE &&
    output_has _NET_WM_STATE_HIDDEN xprop -id "$window" _NET_WM_STATE && in_task_list
}
# Hidden: unmapped and withdrawn, out of the task list.
is_hidden() { ! desktop_is_mapped "$window" && ! in_task_list; }
is_shown() { desktop_is_mapped "$window" && ! output_has _NET_WM_STATE_HIDDEN xprop -id "$window" _NET_WM_STATE; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(($window))" ]; }

close_window() { wmctrl -i -c "$window"; }  # a close request, as the window manager sends it

wait_exit() {
  desktop_wait_until 30 has_ended "$app_pid" || fail "the program did not end"
  rc=0
  wait "$app_pid" || rc=$?
}

case "$scenario" in
  sni_registers_picture_tooltip_menu)
    desktop_start_display
    desktop_start_private_bus
    start_watcher
    start_parvela
    wait_registered
    "$panel" show "$service" "$path" "$work/icon.pam" >"$work/item.txt" || fail "the item could not be read"
    sed 's/^/item: /' "$work/item.txt"
    for line in Category=ApplicationStatus Status=Active Title=Parvela ToolTip=Parvela ItemIsMenu=false \
                IconPixmap=512x512; do
      grep -qx "$line" "$work/item.txt" || fail "the item does not have $line"
    done
    # The menu, as the panel lays it out: the three items in order, all enabled.
    menu=$(awk '$1 == "item" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' "$work/item.txt")
    [ "$menu" = $'enabled Open Parvela\nenabled Hide Parvela\nenabled Exit' ] ||
      fail "the exported menu is not Open Parvela, Hide Parvela, Exit: $menu"
    # The picture is the program's 512 x 512 logo, pixel for pixel (alpha included).
    differing=$(compare -metric AE "$icon_png" "$work/icon.pam" null: 2>&1) || true
    [ "$differing" = 0 ] || fail "the item's picture differs from $icon_png in $differing pixels"
    # An icon is shown, so a close request hides the window (out of the task list).
    close_window
    desktop_wait_until 30 is_hidden || fail "a close request did not hide the window"
    ! is_minimised || fail "the window was minimised although the panel shows the icon"
    kill -0 "$app_pid" || fail "a close request ended the program"
    ;;

  sni_activate_and_menu_items)
    desktop_start_display
    desktop_start_private_bus
    start_watcher
    start_parvela
    wait_registered
    close_window
    desktop_wait_until 30 is_hidden || fail "a close request did not hide the window"
    # A left click on the icon, as the panel reports it, shows and focuses the hidden window.
    "$panel" activate "$service" "$path" 1200 10 || fail "Activate failed"
    desktop_wait_until 30 is_shown || fail "activating the item did not show the window"
    desktop_wait_until 30 is_active || fail "activating the item did not focus the window"
    "$panel" choose "$service" "$path" "Hide Parvela" || fail "\"Hide Parvela\" could not be chosen"
    desktop_wait_until 30 is_hidden || fail "\"Hide Parvela\" did not hide the window"
    "$panel" choose "$service" "$path" "Open Parvela" || fail "\"Open Parvela\" could not be chosen"
    desktop_wait_until 30 is_shown || fail "\"Open Parvela\" did not show the window"
    xdotool windowminimize "$window"
    desktop_wait_until 30 is_minimised || fail "the window did not minimise"
    "$panel" choose "$service" "$path" "Open Parvela" || fail "\"Open Parvela\" could not be chosen"
    desktop_wait_until 30 is_shown || fail "\"Open Parvela\" did not restore the minimised window"
    desktop_wait_until 30 is_active || fail "\"Open Parvela\" did not focus the restored window"
    "$panel" choose "$service" "$path" "Exit" || fail "\"Exit\" could not be chosen"
    wait_exit
    [ "$rc" -eq 0 ] || fail "\"Exit\" ended the program with exit code $rc"
    desktop_wait_until 20 grep -q "^unregistered $service " "$watcher_log" ||
      fail "the item stayed with the watcher after the program ended"
    ;;

  sni_follows_the_watcher)
    desktop_start_display
    desktop_start_private_bus
    start_trayer
    # No watcher yet: the XEmbed icon stands in, and a close hides the window.
    start_parvela
    desktop_wait_until 30 has_output xembed_icons || fail "no XEmbed icon while no watcher runs"
    close_window
    desktop_wait_until 30 is_hidden || fail "a close request with the XEmbed icon shown did not hide the window"
    # A watcher comes: the item registers and the XEmbed icon goes, so no panel shows two.
    start_watcher
    wait_registered
    desktop_wait_until 30 no_output xembed_icons || fail "the XEmbed icon stayed beside the registered item"
    # It goes: the XEmbed icon is back. It comes again: the item registers with the new one.
    stop_watcher
    desktop_wait_until 30 has_output xembed_icons || fail "the XEmbed icon did not come back when the watcher went"
    start_watcher
    wait_registered
    desktop_wait_until 30 no_output xembed_icons || fail "the XEmbed icon stayed beside the item registered again"
    # A watcher that reports no host showing items: the item is registered but shown nowhere.
    stop_watcher
    start_watcher --no-host
    wait_registered
    desktop_wait_until 30 has_output xembed_icons || fail "no XEmbed icon while the watcher reports no host"
    ;;

  no_tray_close_minimises)
    desktop_start_display
    desktop_start_private_bus
    # No notification area at all: no XEmbed tray and no watcher.
    start_parvela
    close_window
    desktop_wait_until 30 is_minimised || fail "a close request with no tray did not minimise the window"
    kill -0 "$app_pid" || fail "a close request ended the program"
    # The page's own close button hides through the same rule.
    xdotool windowactivate --sync "$window" 2>/dev/null || wmctrl -i -a "$window"
    desktop_wait_until 30 is_shown || fail "the minimised window could not be restored"
    read -r x y w h < <(desktop_geometry "$window")
    sleep 1  # the restored page takes a moment to lay out its top bar again
    xdotool mousemove $((x + w - 11)) $((y + 11)) click 1
    desktop_wait_until 30 is_minimised || fail "the page's close button with no tray did not minimise the window"
    # A panel comes: with the icon shown, a close hides again.
    start_watcher
    wait_registered
    xdotool windowactivate --sync "$window" 2>/dev/null || wmctrl -i -a "$window"
    desktop_wait_until 30 is_shown || fail "the minimised window could not be restored"
    close_window
    desktop_wait_until 30 is_hidden || fail "a close request did not hide the window once the icon was shown"
    ;;

  x11_beside_wayland)
    # An X server (as Xwayland is) and a Wayland display both: the window goes to the X server.
    desktop_start_display
    desktop_start_private_bus
    start_weston
    start_parvela
    output_has 'WM_CLASS(STRING) = "parvela", "Parvela"' xprop -id "$window" WM_CLASS ||
      fail "the program's window on the X display is not its main window"
    # Its XEmbed icon goes to the X display's tray as well.
    start_trayer
    desktop_wait_until 30 has_output xembed_icons || fail "no XEmbed icon on the X display"
    ;;

  wayland_without_x)
    # No X server: the program runs on Wayland, and its item registers there too.
    unset DISPLAY
    desktop_start_private_bus
    start_weston
    start_watcher
    start_parvela
    wait_registered
    "$panel" choose "$service" "$path" "Exit" || fail "\"Exit\" could not be chosen"
    wait_exit
    [ "$rc" -eq 0 ] || fail "\"Exit\" on Wayland ended the program with exit code $rc"
    if grep -q "Gtk-CRITICAL" "$work/parvela.log"; then fail "GTK complained on Wayland"; fi
    ;;

  *)
    fail "unknown scenario"
    ;;
esac
echo "desktop tray: $scenario passed"
