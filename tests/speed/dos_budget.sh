#!/usr/bin/env bash
# dos_budget.sh BUDGET DIR LUMARCA KELVO_EXE ARGUMENT...
# Runs KELVO_EXE ARGUMENT... in DIR under lumarca run, which counts the
# instructions the emulated CPU executes (--count), the same on any
# machine, and fails when they are more than BUDGET.
set -euo pipefail
budget=$1 directory=$2 lumarca=$3 program=$4
shift 4
cd "$directory"
board="dos_$(printf '%s' "$*" | tr -c 'A-Za-z0-9' _).board"
err=$("$lumarca" --board "$board" run --count "$program" "$@" 2>&1 >/dev/null) || { echo "lumarca run $*: failed: $err"; exit 1; }
count=$(printf '%s\n' "$err" | sed -n 's/.*lumarca: run: .*: \([0-9]*\) instructions$/\1/p')
[[ -n $count ]] || { echo "lumarca run gave no count for $*"; exit 1; }
echo "kelvo.exe $*: $count instructions, budget $budget"
((count <= budget))
