#!/usr/bin/env bash
# icons.sh - the icon maker takes the square that a 4:3 screen shows in the middle of the frame
# (240 of the 320 columns, all 200 rows), and averages its colours in linear light.
# Usage: icons.sh MKICON
. "$(dirname "$0")/lib.sh"
mkicon=$1
need convert
cd "$scratch" || exit 1

# Red and blue in the 40 columns on either side that the square leaves out, yellow in its
# first and last: at 240 pixels, one column of the icon to a column of the frame, the icon is
# green between two yellow edges.
convert -size 320x200 xc:lime -fill red -draw 'rectangle 0,0 39,199' -fill blue -draw 'rectangle 280,0 319,199' \
  -fill yellow -draw 'line 40,0 40,199' -draw 'line 279,0 279,199' PNG24:crop.png
"$mkicon" crop.png crop 240 || fail "mkicon failed"
got=$(convert crop/240x240/apps/quelt.png -format %c histogram:info: | sed 's/^ *\([0-9]*\): *\(([0-9,]*)\).*/\1 \2/')
[[ $got == "57120 (0,255,0)
480 (255,255,0)" ]] || fail "not the middle square: $got"

# Black and white columns, one pixel each: half the light is about 188, not the 128 of
# averaging the bytes (240 / 16 = 15 columns to an icon pixel, so 7 or 8 of them white).
convert -size 2x1 xc:black -fill white -draw 'point 1,0' -write mpr:t +delete -size 320x200 tile:mpr:t PNG24:lines.png
"$mkicon" lines.png lines 16 || fail "mkicon failed"
read -r lo hi < <(convert lines/16x16/apps/quelt.png -channel R -separate \
  -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:)
((lo >= 180 && hi <= 195)) || fail "half the light came out as $lo to $hi"

# what is not a picture, and a size that is no icon's, are refused
echo "not a picture" >bad.png
! "$mkicon" bad.png out 16 2>/dev/null || fail "mkicon took a file that is not a PNG"
! "$mkicon" crop.png out 0 2>/dev/null || fail "mkicon took a size of 0"
echo "icons: the middle square, averaged in linear light"
