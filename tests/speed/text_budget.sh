#!/usr/bin/env bash
# text_budget.sh BUDGET KELVO
# Fails when the row passes and the tiles (every copy of draw_row and
# place_tiles, cold parts included) take more than BUDGET bytes of
# KELVO's text, as nm counts them: each kind of row, sink and case
# compiled anew is text a newcomer must read and the cache must hold.
set -euo pipefail
budget=$1 kelvo=$2
size=$(nm -C --size-sort -S -t d "$kelvo" | grep -E '::(draw_row|place_tiles)<' |
  awk '{ sum += $2 } END { print sum + 0 }')
((size > 0)) || { echo "no row passes found in $kelvo"; exit 1; }
echo "the row passes and tiles of $kelvo: $size bytes, budget $budget"
((size <= budget))
