#!/usr/bin/env bash
# Rebuilds the ICC profiles the editor ships in resources/icc (served as
# /icc/), from Debian's icc-profiles-free (2.0.1+dfsg) with ArgyllCMS's
# colprof (Debian's argyll, 2.3.1). The build does not run this: the
# profiles are committed; run it only to rebuild them.
#
#   sRGB.icc              the package's sRGB IEC 61966-2.1 display profile, as it is
#   FOGRA39L_coated.icc   an ICC version 2 CMYK output profile (CMYK ↔ Lab,
#                         D50) made from the package's FOGRA39L
#                         characterization data (FOGRA39L.ti3: 1617 patches of
#                         sheet-fed offset on coated paper, ISO 12647-2), with
#                         total ink 330 %, black up to 100 %, black generated
#                         on a ramp, and perceptual and saturation tables
#                         gamut-mapped from sRGB; description "FOGRA39L Coated"
#
#   scripts/build-icc-profiles.sh        (needs: apt-get install argyll icc-profiles-free)
set -euo pipefail
cd "$(dirname "$0")/.."
src=/usr/share/color/icc
out=resources/icc
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$src/sRGB.icc" "$out/sRGB.icc"
cp "$src/FOGRA39L.ti3" "$work/FOGRA39L_coated.ti3"
(
  cd "$work"
  colprof -q m -b m -l 330 -L 100 -k r \
    -S "$src/sRGB.icc" -c mt -d pp \
    -D "FOGRA39L Coated" \
    -C "Made by Trazalia from FOGRA39L characterization data (icc-profiles-free, Zlib licence)" \
    -A "Trazalia" -M "FOGRA39L (ISO 12647-2 coated, sheet-fed offset)" \
    FOGRA39L_coated
)
cp "$work/FOGRA39L_coated.icc" "$out/FOGRA39L_coated.icc"
# Accuracy against the data it was made from (printed, not stored).
profcheck -k "$src/FOGRA39L.ti3" "$out/FOGRA39L_coated.icc" | tail -3
