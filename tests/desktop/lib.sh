# Shared helpers of the desktop tests: a home folder of the test's own, a virtual display with a
# window manager, a session bus, waiting for windows, screenshots. Source it from a bash script:
#   . "$(dirname "$0")/lib.sh"
#   desktop_begin            # work folder, home, cleanup on exit
#   desktop_start_display    # Xvfb on a free display (-displayfd), openbox, a session bus
#   desktop_start_private_bus  # a session bus from a configuration of the test's own
#   desktop_spawn NAME cmd…  # starts a program in the background, its output in $work/NAME.log
#   desktop_start_parvela PARVELA  # the program, its window in $window, once the page started
# Every process started here is ended, by its pid, when the script exits.

desktop_pids=()

desktop_fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && sed "s|^|$(basename "$log" .log): |" "$log" | tail -n 40 >&2
  done
  exit 1
}

# A child that outlives its TERM by 15 s is killed and named: a bare wait on it would hang the
# test past its time-out, after it has passed, with nothing said.
desktop_cleanup() {
  local i pid deadline=$((SECONDS + 15))
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    kill "${desktop_pids[i]}" 2>/dev/null || true
  done
  while ((SECONDS < deadline)) && [ -n "$(jobs -pr)" ]; do sleep 0.1; done
  for pid in $(jobs -pr); do
    echo "clean-up: process $pid ($(ps -o args= -p "$pid" 2>/dev/null)) did not end on TERM" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && [ -z "${DESKTOP_KEEP_WORK:-}" ] && rm -rf "$work"
}

# A fresh work folder and a home inside it: HOME and the XDG folders all follow it.
desktop_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/parvela-desktop.XXXXXX")
  trap desktop_cleanup EXIT
  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME/Documents" \
    "$HOME/Desktop" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # A developer runs the suite inside a desktop session of their own: nothing of it may reach the
  # programs started here (its session manager, its desktop's name, the ids of its starts).
  unset WAYLAND_DISPLAY GDK_BACKEND SESSION_MANAGER XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
    DESKTOP_SESSION DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN GIO_LAUNCHED_DESKTOP_FILE \
    GIO_LAUNCHED_DESKTOP_FILE_PID AT_SPI_BUS_ADDRESS
  cat >"$XDG_CONFIG_HOME/user-dirs.dirs" <<'DIRS'
XDG_DOCUMENTS_DIR="$HOME/Documents"
XDG_DESKTOP_DIR="$HOME/Desktop"
DIRS
}

# Xvfb on the first free display (it picks one itself), openbox, and a session bus.
desktop_start_display() {
  local size=${1:-1280x800x24}
  exec {desktop_display_fd}>"$work/display"
  Xvfb -displayfd "$desktop_display_fd" -screen 0 "$size" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  desktop_pids+=($!)
  desktop_wait_until 20 test -s "$work/display" || desktop_fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display")
  openbox >"$work/openbox.log" 2>&1 &
  desktop_pids+=($!)
  desktop_wait_until 20 eval 'wmctrl -m >/dev/null 2>&1' || desktop_fail "openbox did not start"
  desktop_start_bus --session
}

desktop_start_bus() { # dbus-daemon's choice of configuration
  dbus-daemon "$@" --fork --nopidfile --print-address=1 --print-pid=1 >"$work/bus" \
    2>"$work/dbus.log" || desktop_fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
  desktop_pids+=("$(sed -n 2p "$work/bus")")
}

# A session bus that knows no services to start and reads nothing of the machine's session.d:
# no panel, tray or watcher installed on the machine can come up on it unasked. Replaces the
# bus of desktop_start_display (that one is ended with the others).
desktop_start_private_bus() {
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/private-bus</listen>
  <auth>EXTERNAL</auth>
  <!-- The stock session bus's policy: with less, GTK's accessibility bridge waits 25 s at start. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  desktop_start_bus --config-file="$work/bus.conf"
}

# desktop_spawn NAME COMMAND…: background process; its pid in $desktop_last_pid.
desktop_spawn() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  desktop_last_pid=$!
  desktop_pids+=("$desktop_last_pid")
}

# desktop_start_parvela PARVELA: starts the program; sets $window once the window is shown and
# the page's start has written the configuration file ($config).
desktop_start_parvela() {
  config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
  desktop_spawn parvela "$1"
  window=$(desktop_wait_window '^Parvela$' 40) || desktop_fail "no window titled Parvela"
  desktop_wait_until 30 test -s "$config" || desktop_fail "the page did not start"
}

# desktop_wait_window NAME_REGEX [SECONDS]: prints the id of a visible window with that title.
desktop_wait_window() {
  local name=$1 seconds=${2:-30} id deadline
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# desktop_wait_until SECONDS COMMAND…: polls until the command succeeds, for at most SECONDS of
# wall-clock time (a loaded machine makes each try slow, so tries are not counted).
desktop_wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# desktop_is_mapped WINDOW_ID: true while the window is shown.
# (the whole output is read first: grep -q would end the pipe early and fail it under pipefail)
desktop_is_mapped() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  [[ $info == *"Map State: IsViewable"* ]]
}

# desktop_geometry WINDOW_ID: prints "X Y WIDTH HEIGHT" (absolute position, inner size).
desktop_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
    END {print x, y, w, h}'
}

# desktop_screenshot WINDOW_ID FILE: the window's area of the screen as PNG.
desktop_screenshot() {
  local x y w h
  read -r x y w h < <(desktop_geometry "$1")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# desktop_not_blank FILE: the picture holds more than one flat colour.
desktop_not_blank() {
  local deviation colours
  deviation=$(convert "$1" -colorspace gray -format '%[fx:standard_deviation]' info:)
  colours=$(convert "$1" -format '%k' info:)
  awk -v d="$deviation" -v c="$colours" 'BEGIN { exit !(d > 0.02 && c > 16) }'
}
