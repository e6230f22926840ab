#!/usr/bin/env bash
# Runs one Windows program under wine64 in the build folder's own wine prefix and answers its exit
# code. The prefix is made on first use (under a lock, so parallel tests wait for one set-up) and
# points nowhere outside itself: its home, Desktop and Documents are folders of its own, never the
# real HOME. A second drive, S:, lies on /dev/shm, another Linux file system, for cross-volume moves.
#
#   wine-run.sh --prefix DIR [--dpi N] [--display] [--check] [--] PROGRAM [ARGS...]
#
# --dpi      the prefix's display has N dots per inch (96 is 100 %, 144 is 150 %); set when the
#            prefix is made, before any program starts in it, so a prefix keeps one.
# --display  runs the program on a fresh Xvfb display of its own (for dialogs) and ends every
#            process of the prefix afterwards: programs run this way take turns in one prefix.
# --check    makes the prefix afresh and proves that wine runs a program in it.
# When wine cannot run at all, this says so loudly and fails: Windows tests are never skipped.
set -uo pipefail

prefix=""
dpi=""
display=0
check=0
while (($#)); do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --display) display=1; shift ;;
    --check) check=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

die() {
  {
    echo "******************************************************************"
    echo "wine-run: WINDOWS TESTS CANNOT RUN: $*"
    echo "******************************************************************"
  } >&2
  exit 1
}

[[ -n $prefix ]] || die "no --prefix given"
if ((!check)) && (($# == 0)); then die "no program given"; fi

wine=$(command -v wine64 || true)
[[ -n $wine ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64; }
[[ -n $wine ]] || die "wine64 is not installed (Debian package wine64)"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

mkdir -p "$prefix.home" || die "cannot create $prefix.home"
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$prefix.home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

make_prefix() {
  [[ -f $prefix/.parvela-ready ]] && return 0
  rm -rf "$prefix"
  "$wine" wineboot --init >"$prefix.init.log" 2>&1 || {
    cat "$prefix.init.log" >&2
    die "wineboot could not make the prefix $prefix"
  }
  "$wineserver" -w
  # wine links the user's shell folders to HOME; give each a folder of its own inside the prefix.
  local user
  for user in "$prefix"/drive_c/users/*/; do
    local f
    for f in Desktop Documents Downloads Music Pictures Videos Templates; do
      if [[ -L $user$f ]]; then rm -f "$user$f" && mkdir -p "$user$f"; fi
    done
  done
  [[ -d /dev/shm && -w /dev/shm ]] && ln -sfn /dev/shm "$prefix/dosdevices/s:"
  # Roaming application data, Documents and Desktop follow variables of the process, so each test
  # can point them at folders of its own (or at nothing, for "unknown path") without touching what
  # other tests running in the same prefix see.
  local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
  local value name
  for value in AppData:APPDATA Personal:DOCUMENTS Desktop:DESKTOP; do
    name=${value%%:*}
    "$wine" reg add "$key" /v "$name" /t REG_EXPAND_SZ /d "%PARVELA_TEST_${value#*:}%" /f \
      >>"$prefix.init.log" 2>&1 || die "could not set the user folder $name in $prefix"
  done
  # Wine reports every name with a leading dot as hidden; Windows does not, so neither does the
  # prefix: what the program hides must be hidden by the program.
  "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /t REG_SZ /d Y /f >>"$prefix.init.log" 2>&1 ||
    die "could not set ShowDotFiles in $prefix"
  if [[ -n $dpi ]]; then
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
      >>"$prefix.init.log" 2>&1 || die "could not set LogPixels in $prefix"
  fi
  "$wineserver" -w
  touch "$prefix/.parvela-ready"
}

exec 9>"$prefix.lock" || die "cannot open $prefix.lock"
flock 9 || die "cannot lock $prefix.lock"
# A check starts the suite over in a fresh prefix: nothing an earlier run left behind counts.
if ((check)); then
  [[ -d $prefix ]] && { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; rm -rf "$prefix" "$prefix.home"; }
  mkdir -p "$prefix.home" || die "cannot create $prefix.home"
fi
make_prefix
flock -u 9

user_dir=""
for d in "$prefix"/drive_c/users/*/; do
  [[ $(basename "$d") == Public ]] || user_dir='C:\users\'$(basename "$d")
done
[[ -n $user_dir ]] || die "the prefix $prefix has no user folder"
export PARVELA_TEST_APPDATA=${PARVELA_TEST_APPDATA:-$user_dir'\AppData\Roaming'}
export PARVELA_TEST_DOCUMENTS=${PARVELA_TEST_DOCUMENTS:-$user_dir'\Documents'}
export PARVELA_TEST_DESKTOP=${PARVELA_TEST_DESKTOP:-$user_dir'\Desktop'}

if ((check)); then
  "$wine" cmd.exe /c exit 7 >/dev/null 2>&1
  rc=$?
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  ((rc == 7)) || die "wine64 did not run cmd.exe in $prefix (exit code $rc, expected 7)"
  echo "wine-run: wine runs programs in $prefix"
  exit 0
fi

if [[ $1 == */* && ! -f $1 ]]; then die "$1 has not been built"; fi

xvfb_pid=""
cleanup() { [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT
if ((display)); then
  command -v Xvfb >/dev/null || die "Xvfb is not installed (Debian package xvfb)"
  fd_file=$(mktemp)
  # A scaled display is a screen with more pixels: 1280 x 800 logical pixels at any DPI.
  scale=${dpi:-96}
  Xvfb -displayfd 8 -screen 0 "$((1280 * scale / 96))x$((800 * scale / 96))x24" -nolisten tcp \
    8>"$fd_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $fd_file ]] && break
    sleep 0.05
  done
  number=$(tr -d '[:space:]' <"$fd_file")
  rm -f "$fd_file"
  [[ -n $number ]] || die "Xvfb did not start"
  export DISPLAY=:$number
fi

"$wine" "$@"
rc=$?
# The prefix's own processes (its desktop among them) end with the program, before its display
# goes: the next program brings up its own.
if ((display)); then
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
fi
exit "$rc"
