#!/usr/bin/env bash
# Remakes docs/screenshots/danfe-*.png from the sample DANFEs (tools/danfe-amostras): the first page of
# each, and the last page of the 300-item note. Usage: danfe-screenshots.sh [build folder] (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/tools/danfe-amostras/danfe-amostras" "$tmp" >/dev/null
out=$root/docs/screenshots
for pdf in "$tmp"/*.pdf; do
  name=$(basename "$pdf" .pdf)
  pdftoppm -r 100 -png -singlefile -f 1 -l 1 "$pdf" "$out/$name"
done
last=$(pdfinfo "$tmp/danfe-retrato-300.pdf" | awk '/^Pages:/ {print $2}')
pdftoppm -r 100 -png -singlefile -f "$last" -l "$last" "$tmp/danfe-retrato-300.pdf" "$out/danfe-retrato-300-ultima"
ls "$out"/danfe-*.png
