#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the page's npm
# packages. Quick when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config g++
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev
  librsvg2-bin icoutils fonts-inter fonts-noto-color-emoji fonts-symbola
  nodejs chromium
  xvfb xauth openbox trayer xdotool imagemagick wmctrl x11-utils dbus-bin dbus-x11
  xdg-utils libglib2.0-bin xclip
  pcmanfm gvfs
  clang-14 libclang-rt-14-dev strace util-linux attr acl
  g++-mingw-w64-x86-64-posix wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ships with Node.js on some machines and as its own package on others.
if ! command -v npm >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi

if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
