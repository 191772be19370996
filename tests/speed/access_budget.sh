#!/usr/bin/env bash
# access_budget.sh BUDGET PROGRAM [traced]
# The instructions one access through the board's library costs: PROGRAM
# (access_cost) makes 100000 rounds of five accesses under callgrind, and
# the cost of the calls into the library, all they run included (with
# traced, the trace's writes too), is shared among them. Fails above
# BUDGET. Skipped (77) where valgrind is missing.
set -euo pipefail
budget=$1 program=$2 traced=${3:-}
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "valgrind is not installed here (scripts/deps test installs it): the instruction budget is not checked"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
profile=$scratch/profile
rounds=100000
trace=()
[[ $traced == traced ]] && trace=("$scratch/run.trace")
valgrind --tool=callgrind --callgrind-out-file="$profile" "$program" "$rounds" "${trace[@]}" >/dev/null 2>&1
# Inclusive counts of the three accesses, as callgrind_annotate lists them.
spent=$(callgrind_annotate --inclusive=yes "$profile" 2>/dev/null |
  awk '/:lumarca_(out_byte|out_word|in_byte) / { gsub(",", "", $1); sum += $1 } END { print sum + 0 }')
accesses=$((rounds * 5))
per_access=$(awk -v spent="$spent" -v accesses="$accesses" 'BEGIN { printf "%.1f", spent / accesses }')
echo "an access through liblumarca${traced:+, traced}: $per_access instructions, budget $budget"
((spent > 0 && spent <= budget * accesses))
