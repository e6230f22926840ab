#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the page's npm
# packages. Quick when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config g++
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev libdbusmenu-glib-dev
  librsvg2-bin icoutils fonts-inter fonts-noto-color-emoji fonts-symbola
  nodejs chromium
  xvfb xauth openbox trayer xcompmgr xdotool imagemagick wmctrl x11-utils dbus-bin dbus-x11 weston
  xdg-utils libglib2.0-bin xclip
  pcmanfm gvfs
  clang-14 libclang-rt-14-dev strace util-linux attr acl exfat-fuse exfatprogs fuse3
  g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev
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

# The Windows program's SDKs, into a cache that the cross build knows (cmake/webview2.cmake):
# - the WebView2 SDK through the .NET SDK's own restore of a project that only references it;
# - the Brotli decoder's C sources (MinGW has no Brotli library), from Debian's own source package
#   of Brotli at the version of the Linux build's libbrotli-dev (below).
# Without dotnet, or when the sources cannot be had, the step says so; the configure step then
# leaves the Windows program out, loudly.
windows_cache=${PARVELA_WINDOWS_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parvela/windows-sdk}
webview2_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  scripts/windows-sdk/webview2-sdk.csproj)
if [ ! -f "$windows_cache/nuget/microsoft.web.webview2/$webview2_version/build/native/include/WebView2.h" ]; then
  if command -v dotnet >/dev/null 2>&1; then
    mkdir -p "$windows_cache/restore"
    cp scripts/windows-sdk/webview2-sdk.csproj "$windows_cache/restore/"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
      dotnet restore "$windows_cache/restore/webview2-sdk.csproj" --packages "$windows_cache/nuget"
  else
    echo "setup: dotnet is missing: the WebView2 SDK is not fetched and parvela.exe is not built" >&2
  fi
fi
scripts/windows-sdk/fetch-brotli.sh "$windows_cache/brotli-debian" ||
  echo "setup: the Brotli sources are not fetched (above): parvela.exe is not built" >&2
