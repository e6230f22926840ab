#!/usr/bin/env bash
# save_config and load_config against the limits of a real system: files and folders the user may
# not write or read (as user 65534), a full file system (a small tmpfs) and a read-only mount. The
# old text always survives, the failure names its cause, and no temporary is left.
set -uo pipefail
driver=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to switch users and mount"; exit 77; }
command -v setpriv >/dev/null && command -v unshare >/dev/null ||
  { echo "SKIP: setpriv or unshare missing"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/parvela-config-limits.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
folder=$XDG_CONFIG_HOME/com.brissom.parvela
file=$folder/parvela.json
failures=0
complain() { echo "FAIL: $*"; failures=$((failures + 1)); }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# expect CASE STATUS TEXT: the last run's exit status and error text.
expect() {
  [ "$2" -eq 1 ] || complain "$1: exit status $2, not a failure"
  grep -qF -- "$3" "$work/err" || complain "$1: error text: $(cat "$work/err"), wanted: $3"
}
unchanged() {
  [ "$(cat "$file")" = "old" ] || complain "$1: the old text is gone"
  local names; names=$(ls -A "$folder")
  [ "$names" = "parvela.json" ] || complain "$1: the folder holds: $names"
}
fresh() {
  rm -rf "$HOME"
  "$driver" old || { echo "FAIL: cannot seed"; exit 1; }
  chown -R 65534:65534 "$HOME"
}

fresh
chmod 444 "$file"
as_nobody "$driver" new 2>"$work/err"
expect "read-only file" $? "Could not save Parvela config: Permission denied (os error 13)"
unchanged "read-only file"

fresh
chmod 555 "$folder"
as_nobody "$driver" new 2>"$work/err"
expect "read-only folder" $? "Could not save Parvela config: Permission denied (os error 13)"
chmod 755 "$folder"
unchanged "read-only folder"

fresh
chmod 000 "$file"
as_nobody "$driver" --load >/dev/null 2>"$work/err"
expect "unreadable file" $? "Could not read Parvela config: Permission denied (os error 13)"
chmod 644 "$file"
unchanged "unreadable file"

fresh
chmod 000 "$XDG_CONFIG_HOME"
as_nobody "$driver" new 2>"$work/err"
expect "unreachable folder" $? "Could not create config directory: Permission denied (os error 13)"
chmod 755 "$XDG_CONFIG_HOME"
unchanged "unreachable folder"

# parvela.json as a link to a device: the device is never replaced by a file. A link to a file the
# user may write, in a folder the user may not, is written where it stands.
fresh
mkdir "$work/dev"
mknod -m 666 "$work/dev/null" c 1 3
ln -sf "$work/dev/null" "$file"
"$driver" new 2>"$work/err"
expect "link to a device" $? "Could not save Parvela config: Not a regular file: $work/dev/null"
[ -c "$work/dev/null" ] || complain "link to a device: the device was replaced"
[ "$(ls -A "$folder")" = "parvela.json" ] || complain "link to a device: left $(ls -A "$folder")"

fresh
mkdir -p "$work/locked"
echo old >"$work/locked/parvela.json"
chown 65534:65534 "$work/locked/parvela.json"
chmod 555 "$work/locked"
ln -sf "$work/locked/parvela.json" "$file"
as_nobody "$driver" new 2>"$work/err" || complain "link into a read-only folder: $(cat "$work/err")"
[ "$(cat "$work/locked/parvela.json")" = new ] || complain "link into a read-only folder: not saved"
[ -L "$file" ] || complain "link into a read-only folder: the link was replaced"
[ "$(ls -A "$work/locked")" = "parvela.json" ] || complain "link into a read-only folder: left $(ls -A "$work/locked")"

# No HOME, no XDG_CONFIG_HOME and a user the password database does not know: no folder at all.
getent passwd 54321 >/dev/null && complain "user 54321 exists here; pick another id"
for mode in new --load; do
  env -u HOME -u XDG_CONFIG_HOME setpriv --reuid=54321 --regid=54321 --clear-groups \
    "$driver" $mode >/dev/null 2>"$work/err"
  expect "no configuration folder ($mode)" $? "Could not locate app config directory: unknown path"
done

# Mounts happen in a mount namespace of their own, gone when the shell ends.
if unshare -m true 2>/dev/null; then
  rm -rf "$HOME"; mkdir -p "$folder"
  big=$(printf '%0120000d' 0)
  unshare -m bash -c '
    mount -t tmpfs -o size=64k tmpfs "$1" || exit 77
    "$2" old || exit 3
    "$2" "$3" 2>"$4/err"; status=$?
    cp "$1/parvela.json" "$4/after"; ls -A "$1" > "$4/names"
    exit $status' full "$folder" "$driver" "$big" "$work"
  status=$?
  if [ $status -eq 77 ]; then echo "SKIP (part): cannot mount tmpfs"; else
    expect "full file system" $status "Could not save Parvela config: No space left on device (os error 28)"
    [ "$(cat "$work/after")" = "old" ] || complain "full file system: the old text is gone"
    [ "$(cat "$work/names")" = "parvela.json" ] || complain "full file system: left $(cat "$work/names")"
  fi

  rm -rf "$HOME"
  "$driver" old
  unshare -m bash -c '
    mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 77
    "$2" new 2>"$3/err"' ro "$folder" "$driver" "$work"
  status=$?
  if [ $status -eq 77 ]; then echo "SKIP (part): cannot make a read-only mount"; else
    expect "read-only mount" $status "Could not save Parvela config: Read-only file system (os error 30)"
    unchanged "read-only mount"
  fi
else
  echo "SKIP (part): no mount namespaces here"
fi

[ $failures -eq 0 ] && echo "config save limits: all held"
exit $(( failures > 0 ))
