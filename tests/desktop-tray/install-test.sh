#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the menu entry names an installed program and an icon
# that the hicolor theme holds at every installed size, each picture of its folder's size.
#   install-test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/parvela-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log" >&2; fail "cmake --install failed"; }

entry=$prefix/share/applications/com.brissom.parvela.desktop
[ -f "$entry" ] || fail "no menu entry installed"
key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(sed -n 1p "$entry")" = "[Desktop Entry]" ] || fail "the menu entry does not start with its group"
[ "$(key Type)" = Application ] || fail "Type is not Application"
[ "$(key Name)" = Parvela ] || fail "Name is not Parvela"
exec_name=$(key Exec)
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
icon=$(key Icon)
[ -n "$icon" ] || fail "no Icon key"
count=0
for size in 32 128 256 512; do
  file=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$file" ] || fail "no ${size}x${size} icon named $icon"
  [ "$(identify -format '%wx%h' "$file")" = "${size}x${size}" ] || fail "$file is not ${size}x${size}"
  count=$((count + 1))
done
echo "install: menu entry, program and $count icon sizes in place"
