#!/usr/bin/env bash
# dos_estimate_budget.sh MICROSECONDS CPU DIR LUMARCA KELVO_EXE ARGUMENT...
# Runs KELVO_EXE ARGUMENT... in DIR under lumarca run --estimate CPU, the
# same on any machine, and fails when the run would take longer than
# MICROSECONDS on that processor.
set -euo pipefail
budget=$1 processor=$2 directory=$3 lumarca=$4 program=$5
shift 5
cd "$directory"
board="dos_estimate_$(printf '%s' "$*" | tr -c 'A-Za-z0-9' _).board"
err=$("$lumarca" --board "$board" run --estimate "$processor" "$program" "$@" 2>&1 >/dev/null) ||
  { echo "lumarca run $*: failed: $err"; exit 1; }
seconds=$(printf '%s\n' "$err" | tr '\r' '\n' | sed -n 's/.*lumarca: run: .*: on .*, \([0-9]*\.[0-9]*\) s$/\1/p')
[[ -n $seconds ]] || { echo "lumarca run gave no estimate for $*"; exit 1; }
microseconds=$((10#${seconds%.*} * 1000000 + 10#${seconds#*.}))
echo "kelvo.exe $* on $processor: $seconds s, budget $budget us"
((microseconds <= budget))
