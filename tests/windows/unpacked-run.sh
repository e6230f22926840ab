#!/usr/bin/env bash
# Unpacks the Windows program's zip into a fresh folder, as a user would, and runs a test program
# under wine with the unpacked parvela.exe as its argument.
#
#   unpacked-run.sh WINE_RUN PREFIX ZIP TEST_EXE
set -euo pipefail
wine_run=$1 prefix=$2 zip=$3 test_exe=$4
[[ -f $zip ]] || { echo "unpacked-run: $zip has not been built" >&2; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/parvela-unpacked.XXXXXX")
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$zip")
[[ -f $folder/Parvela/parvela.exe && -f $folder/Parvela/WebView2Loader.dll ]] ||
  { echo "unpacked-run: the zip lacks Parvela/parvela.exe or Parvela/WebView2Loader.dll" >&2; exit 1; }
"$wine_run" --prefix "$prefix" --display "$test_exe" "$folder/Parvela/parvela.exe"
