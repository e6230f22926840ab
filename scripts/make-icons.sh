#!/usr/bin/env bash
# Renders the page's logo drawing (logoSvg of frontend/src/logo.js) into the committed icon files.
# Run it again only when the logo changes; the build reads the committed files and needs no renderer.
#
#   icons/icon.png         512 x 512 (also the source of the tray picture)
#   icons/32x32.png        32 x 32
#   icons/128x128.png      128 x 128
#   icons/128x128@2x.png   256 x 256
#   icons/icon.ico         16, 24, 32, 48, 64, 128 as 32-bit bitmaps with mask, 256 as PNG
#
# Usage: scripts/make-icons.sh [module exporting logoSvg]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
module=$(realpath "${1:-frontend/src/logo.js}")
out=$root/icons

for tool in node rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The drawing comes from the page's own module, so page and icons never drift apart.
node --input-type=module -e '
  const { logoSvg } = await import(process.argv[1]);
  if (typeof logoSvg !== "string" || !logoSvg.startsWith("<svg")) {
    console.error("make-icons: logoSvg is not an SVG text");
    process.exit(1);
  }
  process.stdout.write(logoSvg);
' "file://$module" >"$work/logo.svg"

render() {  # size → $work/<size>.png; the drawing has no fill of its own outside the curved square,
            # so everything beyond it stays fully transparent.
  rsvg-convert --width "$1" --height "$1" --format png --output "$work/$1.png" "$work/logo.svg"
}
for size in 16 24 32 48 64 128 256 512; do
  render "$size"
done

mkdir -p "$out"
cp "$work/512.png" "$out/icon.png"
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"

# --bit-depth=32 keeps the alpha channel in every bitmap image (icotool adds the AND mask from it);
# the 256 image goes in as PNG.
icotool --create --bit-depth=32 --output="$work/icon.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" \
  --raw="$work/256.png"
cp "$work/icon.ico" "$out/icon.ico"

icotool --list "$out/icon.ico"
echo "make-icons: wrote icons/icon.png, icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.ico"
