#!/usr/bin/env bash
# Unpacks the Windows program's zip into a fresh folder, as a user would, and runs a test program
# under wine with the unpacked parvela.exe as its first argument.
#
#   unpacked-run.sh [--loader DLL] [--dpi N] WINE_RUN PREFIX ZIP TEST_EXE [ARGS...]
#
# --loader  puts the given DLL in place of the unpacked WebView2Loader.dll (the tests' stand-in
#           of the runtime); the zip itself is never changed.
# --dpi     runs in a prefix whose display has that many dots per inch (wine-run.sh --dpi).
set -euo pipefail
loader="" dpi=()
while (($#)); do
  case "$1" in
    --loader) loader=$2; shift 2 ;;
    --dpi) dpi=(--dpi "$2"); shift 2 ;;
    *) break ;;
  esac
done
wine_run=$1 prefix=$2 zip=$3 test_exe=$4
shift 4
[[ -f $zip ]] || { echo "unpacked-run: $zip has not been built" >&2; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/parvela-unpacked.XXXXXX")
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$zip")
for file in parvela.exe WebView2Loader.dll WebView2Loader-LICENSE.txt Brotli-LICENSE.txt; do
  [[ -f $folder/Parvela/$file ]] || { echo "unpacked-run: the zip lacks Parvela/$file" >&2; exit 1; }
done
if [[ -n $loader ]]; then
  [[ -f $loader ]] || { echo "unpacked-run: $loader has not been built" >&2; exit 1; }
  cp "$loader" "$folder/Parvela/WebView2Loader.dll"
fi
"$wine_run" --prefix "$prefix" "${dpi[@]}" --display "$test_exe" "$folder/Parvela/parvela.exe" "$@"
