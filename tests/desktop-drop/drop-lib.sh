# What the drop tests share: the program started under Xvfb + openbox with a fresh home, the place
# of the "Files" button on the screen, and a real XDND drag of one file from a fresh helper window
# onto it. Source it after tests/desktop/lib.sh, with $parvela, $drag_source, $frontend and $dist set:
#   drop_start            # the program and its window; $target_x/$target_y, $storage, $config,
#                         # $seed (a file in Files before the start, listed by its first sync)
#   drag_file NAME TEXT   # a fresh file in $outside, dragged onto the button and released there
#   listed PATH           # the configuration lists PATH as a stored item of the Files category

drop_start() {
  desktop_begin
  desktop_start_display
  config=$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json
  storage=$HOME/Documents/Parvela_Storage
  outside=$work/outside
  mkdir -p "$outside" "$storage/Files"
  # Found by the page's first storage sync, which comes right before its drop subscriptions.
  seed=$storage/Files/already-there.txt
  printf seed >"$seed"

  # Where the "Files" button lies inside the page at the window's size.
  local button_x button_y wx wy
  read -r button_x button_y < <(node "$here/measure.mjs" "$frontend" "$dist" 990 598 files) ||
    desktop_fail "could not lay out the page"

  desktop_spawn parvela "$parvela"
  desktop_wait_until 30 test -s "$config" || desktop_fail "the program wrote no configuration file"
  window=$(desktop_wait_window '^Parvela$' 30) || desktop_fail "no Parvela window"
  # The page's start ends with its drop subscriptions, right after its first sync.
  desktop_wait_until 30 listed "$seed" || desktop_fail "the page's first sync did not list $seed"
  read -r wx wy _ _ < <(desktop_geometry "$window")
  target_x=$((wx + button_x)) target_y=$((wy + button_y))
}

# Each drag comes from a helper of its own, as a new drag from a file manager would: every drop
# is a new drag for the program.
drag_file() {
  local file=$outside/$1
  printf '%s' "$2" >"$file"
  desktop_spawn source "$drag_source" parvela-drag-source 1100 650 "$file"
  local source_pid=$desktop_last_pid
  desktop_wait_until 20 grep -q ready "$work/source.log" || desktop_fail "the drag source did not show"
  local source_window sx sy step
  source_window=$(desktop_wait_window '^parvela-drag-source$' 20) || desktop_fail "no drag source window"
  read -r sx sy _ _ < <(desktop_geometry "$source_window")
  sx=$((sx + 40)) sy=$((sy + 40))
  xdotool mousemove "$sx" "$sy"
  sleep 0.3
  xdotool mousedown 1
  # Past the drag threshold in small steps, then across to the button, then a rest there.
  for step in 1 2 3 4 5 6; do xdotool mousemove $((sx - step * 4)) $((sy - step * 4)); sleep 0.05; done
  for step in $(seq 1 25); do
    xdotool mousemove $((sx + (target_x - sx) * step / 25)) $((sy + (target_y - sy) * step / 25))
    sleep 0.05
  done
  sleep 0.5
  xdotool mousemove $((target_x + 1)) "$target_y"
  sleep 0.5
  xdotool mouseup 1
  desktop_wait_until 20 grep -q drag-end "$work/source.log" || desktop_fail "the drag did not end"
  kill "$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
}

listed() {
  node -e '
    const [file, path] = process.argv.slice(1);
    let doc;
    try {
      doc = JSON.parse(require("fs").readFileSync(file, "utf8"));
    } catch {
      process.exit(1);  // not written yet, or caught half written
    }
    const files = doc.groups.find((g) => g.id === "files");
    process.exit(files && files.items.some((i) => i.target === path && i.stored === true) ? 0 : 1);' \
    "$config" "$1"
}
