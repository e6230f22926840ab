#!/usr/bin/env bash
# Puts the Brotli decoder's C sources for the Windows build into DIR (DIR/c, DIR/LICENSE), taken
# from Debian's own source package of Brotli at the version of the Linux build's libbrotli-dev:
# the same decoder on both systems, with the distribution's fixes.
#
#   fetch-brotli.sh DIR
#
# apt-get fetches the source package under a source list and state of its own, made from the
# machine's own entries for its release (same archives, same keyrings), so the system's package
# lists, caches and locks are never touched and no root is needed. apt checks every file against
# the archive's signed index; dpkg-source checks them against the .dsc and applies the patches.
# DIR/version is the source package's version, DIR/for-libbrotli-dev the libbrotli-dev version
# they were fetched for: when that is the machine's, nothing is done.
set -euo pipefail

dir=${1:?usage: fetch-brotli.sh DIR}
say() { echo "fetch-brotli: $*" >&2; }

wanted=$(dpkg-query -W -f='${source:Version}' libbrotli-dev 2>/dev/null) || {
  say "libbrotli-dev is not installed: run scripts/setup.sh"
  exit 1
}
if [ -f "$dir/c/dec/decode.c" ] && [ "$(cat "$dir/for-libbrotli-dev" 2>/dev/null)" = "$wanted" ]; then
  exit 0
fi
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || {
    say "$tool is missing (dpkg-dev): the Brotli sources for parvela.exe are not fetched"
    exit 1
  }
done
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || {
  say "/etc/os-release names no release"
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# apt running as root fetches as its own unprivileged user, which must reach these folders.
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
: >"$work/etc/sources.list"

# The machine's binary entries for its release, as source entries: one-line lists and deb822
# files alike, every other field (keyring included) as it stands.
release_suite='^'"$codename"'(-[a-z]+)?$'
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  awk -v suite="$release_suite" '
    $1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) ~ suite) { $1 = "deb-src"; print }
    }' "$list" >>"$work/etc/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  awk -v suite="$release_suite" '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = 0; enabled = 1; kept = ""; out = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (tolower(line) ~ /^types:/) {
          n = split(substr(line, 7), t, /[ \t]+/)
          for (j = 1; j <= n; j++) if (t[j] == "deb") types = 1
          line = "Types: deb-src"
        } else if (tolower(line) ~ /^enabled:[ \t]*no/) {
          enabled = 0
        } else if (tolower(line) ~ /^suites:/) {
          n = split(substr(line, 8), t, /[ \t]+/)
          for (j = 1; j <= n; j++) if (t[j] ~ suite) kept = kept " " t[j]
          line = "Suites:" kept
        }
        out = out line "\n"
      }
      if (types && enabled && kept != "") printf "%s\n", out
    }' "$sources" >"$work/etc/sources.list.d/$(basename "$sources")"
  [ -s "$work/etc/sources.list.d/$(basename "$sources")" ] || rm -f "$work/etc/sources.list.d/$(basename "$sources")"
done
if ! grep -qs . "$work/etc/sources.list" "$work"/etc/sources.list.d/*.sources; then
  say "the machine's apt sources name no archive for $codename"
  exit 1
fi

apt_private=(
  -o Dir::Etc::SourceList="$work/etc/sources.list"
  -o Dir::Etc::SourceParts="$work/etc/sources.list.d"
  -o Dir::State::Lists="$work/lists"
  -o Dir::Cache="$work/cache"
)
say "reading the source index of $codename"
apt-get "${apt_private[@]}" -q update >"$work/update.log" 2>&1 || {
  cat "$work/update.log" >&2
  say "apt-get update of the private source list failed"
  exit 1
}
# The version of the Linux build's library; when the archive cannot give that one (gone from it,
# or its files not served), the newest that it can, loudly.
mapfile -t offered < <(apt-cache "${apt_private[@]}" showsrc --only-source brotli 2>/dev/null |
  sed -n 's/^Version: //p' | sort -u | sort -r -V)
candidates=("$wanted")
for v in "${offered[@]}"; do [ "$v" = "$wanted" ] || candidates+=("$v"); done
version=""
for v in "${candidates[@]}"; do
  rm -rf "${work:?}/src/"*
  if (cd "$work/src" && apt-get "${apt_private[@]}" -q --only-source source --download-only "brotli=$v") \
    >"$work/source.log" 2>&1; then
    version=$v
    break
  fi
  say "brotli $v could not be fetched: $(grep -m1 '^E:' "$work/source.log" || tail -n1 "$work/source.log")"
done
[ -n "$version" ] || {
  say "no brotli source package could be fetched"
  exit 1
}
[ "$version" = "$wanted" ] ||
  say "WARNING: brotli $version in place of $wanted, the version of libbrotli-dev here"
(cd "$work/src" && dpkg-source -x "brotli_${version#*:}.dsc" brotli) >"$work/unpack.log" 2>&1 || {
  cat "$work/unpack.log" >&2
  say "dpkg-source could not unpack brotli $version"
  exit 1
}
unpacked=$work/src/brotli
[ -f "$unpacked/c/dec/decode.c" ] && [ -f "$unpacked/LICENSE" ] || {
  say "the brotli source package has no c/dec/decode.c or LICENSE"
  exit 1
}

# Into place whole: a run cut short leaves the old folder or none, never half of one.
mkdir -p "$(dirname "$dir")"
next=$dir.new.$$
rm -rf "$next"
mkdir -p "$next"
cp -a "$unpacked/c" "$unpacked/LICENSE" "$next/"
echo "$version" >"$next/version"
echo "$wanted" >"$next/for-libbrotli-dev"
rm -rf "$dir"
mv "$next" "$dir"
say "brotli $version sources in $dir"
