#!/usr/bin/env bash
# budget.sh BUDGET DIR PROGRAM ARGUMENT...
# Runs PROGRAM (kelvo, or lumarca) ARGUMENT... in DIR under callgrind, which counts the
# instructions executed, the same however busy the machine is, and fails
# when they are more than BUDGET. Skipped (77) where valgrind is missing.
set -euo pipefail
budget=$1 directory=$2 kelvo=$3
shift 3
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed here (scripts/deps test installs it): the instruction budget is not checked"
  exit 77
fi
cd "$directory"
# A board of the run's own, made by a first run outside the count: making
# it costs more than drawing.
board="$(printf '%s' "$*" | tr -c 'A-Za-z0-9' _).board"
export LUMARCA_BOARD="$directory/$board"
"$kelvo" "$@" >/dev/null 2>&1 || { echo "$(basename "$kelvo") $* failed"; exit 1; }
count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kelvo" "$@" 2>&1 >/dev/null |
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
[[ -n $count ]] || { echo "callgrind gave no count for $(basename "$kelvo") $*"; exit 1; }
echo "$(basename "$kelvo") $*: $count instructions, budget $budget"
((count <= budget))
