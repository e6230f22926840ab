# The page's other windows on the screen, for the dialog tests: GTK's tooltips and our dialogs.
# Source it after tests/desktop/lib.sh; find_dialog needs $window, the main window's id.

# Viewable tooltip windows on the screen.
tooltips() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
    desktop_is_mapped "$id" && echo "$id"
  done
  return 0
}
no_tooltip() { [ -z "$(tooltips)" ]; }

# The visible "Parvela" window that is neither the main one nor a tooltip (GTK's tooltips carry
# their window's title too).
find_dialog() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Parvela$' 2>/dev/null | grep -vx "$window"); do
    [[ $(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) == *_NET_WM_WINDOW_TYPE_TOOLTIP* ]] ||
      { echo "$id"; return 0; }
  done
  return 0
}
