#!/usr/bin/env bash
# Without a display the shell cannot be built: the program says so on standard error and ends
# with exit code 101.
#   no-display-test.sh PARVELA
set -uo pipefail
parvela=$1
. "$(dirname "$0")/lib.sh"
desktop_begin
unset DISPLAY WAYLAND_DISPLAY
export DISPLAY=:65000  # nothing listens there
"$parvela" >"$work/out.log" 2>"$work/err.log"
code=$?
[ "$code" = 101 ] || desktop_fail "exit code $code, expected 101"
grep -q '^error while running Parvela: ' "$work/err.log" || desktop_fail "no failure message"
echo PASS
