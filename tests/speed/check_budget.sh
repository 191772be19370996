#!/usr/bin/env bash
# check_budget.sh BUDGET PROGRAM
# The instructions the display's check of the frame's generation costs
# after a write that changes no pixel: PROGRAM (access_cost ... check)
# makes 100000 rounds of a register index written and the generation
# read, under callgrind, and the cost of lumarca_frame_generation, all it
# runs included, is shared among its calls. Fails above BUDGET, or where
# the generation moved. Skipped (77) where valgrind is missing.
set -euo pipefail
budget=$1 program=$2
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "valgrind is not installed here (scripts/deps test installs it): the instruction budget is not checked"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
profile=$scratch/profile
rounds=100000
valgrind --tool=callgrind --callgrind-out-file="$profile" "$program" "$rounds" check >/dev/null 2>&1
spent=$(callgrind_annotate --inclusive=yes "$profile" 2>/dev/null |
  awk '/:lumarca_frame_generation / { gsub(",", "", $1); sum += $1 } END { print sum + 0 }')
per_check=$(awk -v spent="$spent" -v rounds="$rounds" 'BEGIN { printf "%.1f", spent / rounds }')
echo "the frame's check after a write of no pixel: $per_check instructions, budget $budget"
((spent > 0 && spent <= budget * rounds))
