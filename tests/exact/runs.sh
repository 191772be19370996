#!/usr/bin/env bash
# runs.sh KELVO MAKE_BENCH_PICTURES MAKE_EXACT_PICTURES EXPECTED [--record]
# Runs kelvo over the bench pictures with every option, plain and traced,
# and over small pictures cut short at many points, each on a copy of the
# same board, and compares what every run leaves against EXPECTED: its
# status and the SHA-256 of its standard output, its error stream, the
# board file at its end and its trace. EXPECTED was recorded (--record)
# from a build of main without the work that made the row passes and the
# device faster (569dd67, with the journal's later layout of 5acf873):
# their figures changed, and nothing a run leaves may.
set -euo pipefail
kelvo="$(realpath "$1")" make_bench=$2 make_exact=$3
expected="$(realpath -m "$4")"
record=${5:-}
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bench" "$scratch/small" "$scratch/cut"
"$make_bench" "$scratch/bench"
"$make_exact" "$scratch/small"
cd "$scratch"

# The digests of what a run left, in one call: its output, its error
# stream, the board, and its trace, "none" where it wrote none.
digests() {
  local files=(run.out run.err run.board) missing=""
  if [[ -e run.trace ]]; then files+=(run.trace); else missing=" none"; fi
  echo "$(sha256sum "${files[@]}" | cut -c1-16 | paste -s -d ' ')$missing"
}

# Every run starts from this board: drawn on, its counts not zero, so that
# a run that clears nothing or keeps the frame shows what it left.
LUMARCA_BOARD="$scratch/seed.board" "$kelvo" -b small/tall24.bmp >/dev/null 2>&1

# NAME TRACED ARGUMENT...: one line of what the run left.
run() {
  local name=$1 traced=$2 status=0
  shift 2
  cp seed.board run.board
  rm -f run.trace
  if ((traced)); then
    LUMARCA_BOARD=run.board LUMARCA_TRACE=run.trace "$kelvo" "$@" >run.out 2>run.err || status=$?
  else
    LUMARCA_BOARD=run.board "$kelvo" "$@" >run.out 2>run.err || status=$?
  fi
  echo "$name $status $(digests)"
}

options=("" -c -u -l -t -b -s -h -q -m -y -z -i -U "-b -c" "-s -c" "-s -l" "-t -b" "-t -s" "-h -s" "-q -l -b"
  "-b -u -y" "-s -y" "-t -m" "-c -h -z")

# cut_points FILE: the lengths a file is cut to: through its headers and colour
# table byte by byte at first, then at points spread over its rows, each
# with its neighbours, and the whole file less its last byte.
cut_points() {
  local size
  size=$(stat -c %s "$1")
  local points=() at step
  for ((at = 0; at < 80 && at < size; at += 6)); do points+=("$at"); done
  step=$(((size - 80) / 15))
  ((step > 0)) || step=1
  for ((at = 80; at < size; at += step)); do points+=("$((at - 1))" "$at" "$((at + 1))"); done
  points+=("$((size - 1))")
  printf '%s\n' "${points[@]}" | awk -v size="$size" '$1 >= 0 && $1 < size' | sort -n -u
}

{
  for picture in tiny p24 t8 tall24 huge24 p8 rle8 p16 p32; do
    for option in "${options[@]}"; do
      read -r -a arguments <<<"$option"
      label="$picture${option:+${option// /}}"
      run "$label" 0 "${arguments[@]}" "bench/$picture.bmp"
      run "$label/traced" 1 "${arguments[@]}" "bench/$picture.bmp"
    done
  done
  for picture in small/*.bmp; do
    for length in $(cut_points "$picture"); do
      head -c "$length" "$picture" >"cut/piece.bmp"
      for option in -y "-s -y -u" "-b -c"; do
        read -r -a arguments <<<"$option"
        run "$(basename "$picture" .bmp):$length${option:+${option// /}}" 1 "${arguments[@]}" cut/piece.bmp
      done
    done
  done
  # The bench's tall picture, 4096 bytes a row of which the last is
  # padding, cut inside rows the screen never shows, in their padding,
  # and in the rows it does.
  for at in 54 55 4149 4150 4151 409654 2000000 14745653 14745654 14745655 15000000 16384052 16384053; do
    head -c "$at" bench/tall24.bmp >cut/piece.bmp
    for option in "" -s -y; do
      read -r -a arguments <<<"$option"
      run "bench-tall24:$at${option:+${option// /}}" 1 "${arguments[@]}" cut/piece.bmp
    done
  done
} >results

if [[ $record == --record ]]; then
  cp results "$expected"
  exit 0
fi
if ! diff -u "$expected" results; then
  echo "runs that left something else than the build they were recorded from"
  exit 1
fi
echo "$(wc -l <results) runs, each leaving what it left when recorded"
