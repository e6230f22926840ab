#!/usr/bin/env bash
# Start-up figures of the program beside a bare GTK window with a WebKit view (the baseline),
# measured side by side on one virtual display: time from process start to the window mapped, to
# the first answered call (the program: its page's first saved document; the baseline: its one
# round trip), and the resident memory of the UI and web processes together once started. Two
# baselines: the same built page served by a plain scheme handler (so the difference is the
# shell's alone), and a static page. Writes its section of docs/benchmarks.md.
#   bench/startup.sh PARVELA DIST_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
parvela=$(realpath "$1")
dist=$(realpath "$2")
runs=${3:-5}
. "$root/tests/desktop/lib.sh"

desktop_begin
desktop_start_display 1280x800x24
baseline=$work/startup-baseline
g++ -std=c++20 -O2 -o "$baseline" "$here/startup_baseline.cpp" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }

# A process and all its descendants.
tree_pids() {
  local pids=($1) frontier=($1) next child p
  while ((${#frontier[@]})); do
    next=()
    for p in "${frontier[@]}"; do
      for child in $(pgrep -P "$p" || true); do next+=("$child"); pids+=("$child"); done
    done
    frontier=("${next[@]}")
  done
  echo "${pids[@]}"
}

# Resident memory (KiB) of the processes given.
tree_rss() {
  local total=0 kb p
  for p in "$@"; do
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# measure NAME TITLE MARKER COMMAND…: prints "mapped_ms call_ms rss_kib ui_rss_kib".
measure() {
  local name=$1 title=$2 marker=$3
  shift 3
  rm -rf "$HOME/.config/com.brissom.parvela" "$HOME/.local/share" "$HOME/.cache" "$marker" || true
  local start mapped="" called="" pid
  start=$(now)
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    [ -z "$mapped" ] && xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 && mapped=$(now)
    [ -z "$called" ] && [ -e "$marker" ] && called=$(now)
    [ -n "$mapped" ] && [ -n "$called" ] && break
    sleep 0.01
  done
  sleep 2  # settle before reading memory
  local rss ui tree
  tree=$(tree_pids "$pid")
  rss=$(tree_rss $tree)
  ui=$(tree_rss "$pid")
  kill $tree 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 $tree 2>/dev/null || break; sleep 0.1; done
  [ -n "$mapped" ] && [ -n "$called" ] || { echo "$name did not start" >&2; return 1; }
  echo "$(ms "$start" "$mapped") $(ms "$start" "$called") $rss $ui"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

declare -a p_map p_call p_rss p_ui b_map b_call b_rss b_ui s_map s_call s_rss s_ui
for ((i = 0; i < runs; i++)); do
  read -r m c r u < <(measure parvela '^Parvela$' "$XDG_CONFIG_HOME/com.brissom.parvela/parvela.json" "$parvela")
  p_map+=("$m") p_call+=("$c") p_rss+=("$r") p_ui+=("$u")
  read -r m c r u < <(measure baseline '^Baseline$' "$work/baseline-called" "$baseline" "$work/baseline-called" "$dist")
  b_map+=("$m") b_call+=("$c") b_rss+=("$r") b_ui+=("$u")
  read -r m c r u < <(measure static '^Baseline$' "$work/static-called" "$baseline" "$work/static-called")
  s_map+=("$m") s_call+=("$c") s_rss+=("$r") s_ui+=("$u")
done

pm=$(printf '%s\n' "${p_map[@]}" | median) pc=$(printf '%s\n' "${p_call[@]}" | median)
pr=$(printf '%s\n' "${p_rss[@]}" | median)
bm=$(printf '%s\n' "${b_map[@]}" | median) bc=$(printf '%s\n' "${b_call[@]}" | median)
br=$(printf '%s\n' "${b_rss[@]}" | median)
sm=$(printf '%s\n' "${s_map[@]}" | median) sc=$(printf '%s\n' "${s_call[@]}" | median)
sr=$(printf '%s\n' "${s_rss[@]}" | median)
pu=$(printf '%s\n' "${p_ui[@]}" | median) bu=$(printf '%s\n' "${b_ui[@]}" | median)
su=$(printf '%s\n' "${s_ui[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

report=$(cat <<REPORT

## Start-up of the program (bench/startup.sh)

$(date -u +%Y-%m-%d), $runs runs each, medians, Xvfb + openbox, load average $(cut -d' ' -f1 /proc/loadavg)
at the end. Baselines: a bare GTK window with a WebKit view and one round trip to native code,
showing (a) the same built page through a plain scheme handler, (b) a static page. Ratios are
parvela / (a).

| figure | parvela | (a) same page | (b) static page | ratio |
|---|---|---|---|---|
| process start to window mapped | ${pm} ms | ${bm} ms | ${sm} ms | $(ratio "$pm" "$bm") |
| process start to first answered call (parvela: first saved document) | ${pc} ms | ${bc} ms | ${sc} ms | $(ratio "$pc" "$bc") |
| resident memory, UI + web processes | $((pr / 1024)) MiB | $((br / 1024)) MiB | $((sr / 1024)) MiB | $(ratio "$pr" "$br") |
| of which the UI process | $((pu / 1024)) MiB | $((bu / 1024)) MiB | $((su / 1024)) MiB | $(ratio "$pu" "$bu") |

Every run (parvela / a / b): mapped ${p_map[*]} / ${b_map[*]} / ${s_map[*]} ms; first call
${p_call[*]} / ${b_call[*]} / ${s_call[*]} ms; memory ${p_rss[*]} / ${b_rss[*]} / ${s_rss[*]} KiB.
REPORT
)
echo "$report"
mkdir -p "$root/docs"
doc=$root/docs/benchmarks.md
[ -f "$doc" ] || echo "# Benchmarks" >"$doc"
# Replace this script's earlier section, keep everyone else's.
awk '/^## Start-up of the program/ {skip = 1; next} /^## / {skip = 0} !skip' "$doc" >"$work/doc"
printf '%s\n' "$(cat "$work/doc")" "$report" >"$doc"
