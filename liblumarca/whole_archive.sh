#!/usr/bin/env bash
# whole_archive.sh CXX OBJCOPY AR ARCHIVE: makes the archive a host links
# statically one object: the archive's own code that the calls reach, and
# the little of the C++ runtime that code calls, with every name but
# lumarca_* made local. A host then meets none of the board's names (its
# trace_lines, its power_on) and needs no C++ runtime installed: the object
# leaves only the C library's names to be found.
set -euo pipefail
cxx=$1 objcopy=$2 ar=$3 archive=$4
work="$archive.parts"
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT

# The calls are the roots: what none of them reaches is left out.
roots=()
while read -r name; do
  roots+=("-Wl,--undefined=$name")
done < <(nm --defined-only --extern-only "$archive" | awk '$2 == "T" && $3 ~ /^lumarca_/ { print $3 }' | sort -u)
# First the archive's code alone, and the names that code left out needed
# dropped: an archive's member is taken for any name still asked for.
"$cxx" -r -nostdlib -o "$work/reached.o" -Wl,--gc-sections "${roots[@]}" \
  -Wl,--whole-archive "$archive" -Wl,--no-whole-archive
"$objcopy" --strip-unneeded "$work/reached.o"
# Then what it calls of the runtime.
runtime=()
for part in libstdc++.a libgcc.a; do
  runtime+=("$("$cxx" -print-file-name="$part")")
done
"$cxx" -r -nostdlib -o "$work/whole.o" -Wl,--gc-sections "${roots[@]}" \
  "$work/reached.o" -Wl,--start-group "${runtime[@]}" -Wl,--end-group
"$objcopy" --wildcard --keep-global-symbol='lumarca_*' --strip-unneeded --remove-section=.comment \
  "$work/whole.o" "$work/lumarca.o"
rm -f "$archive"
"$ar" rcs "$archive" "$work/lumarca.o"
