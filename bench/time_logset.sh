#!/usr/bin/env bash
# Times the scans of log sets (Logs sections) next to references measured in
# the same run, and prints each figure as a ratio to its reference with its
# goal:
#   resume        a run after 1,000 new lines in the file in hand of a 4 GiB
#                 log, against the same over a 16 MiB log (goal 1.2 at
#                 most) and against tail -c of the new bytes (goal 2)
#   many files    the first scan of 100 files of about 10 MiB against that
#                 of one 1 GiB file that holds the same lines as a Log
#                 section, read in parts side by side (goal 1.2); the same
#                 file as a one-file set, read on one thread, for scale
#   compressed    the first scan of a gzip file against zcat FILE | wc -l
#                 (goal 1.5)
# Each time is the median of $runs runs (wall clock; the processor time,
# user and system, is shown beside it for a shared machine).
#
#   bench/time_logset.sh [BIG_BYTES] [BUILD]   (defaults: 4 GiB, build/bench)
#
# Everything is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

big=${1:-4294967296}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
runs=5
small=16777216
setBytes=1073741824
setFiles=100
compressedBytes=268435456

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/logset-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# median COMMAND...: runs it $runs times after "$prepare" and keeps the
# median wall time in $median (to the microsecond: a resume takes
# milliseconds) and the median processor time in $cpuMedian (to 10 ms).
median() {
  local walls=() cpus=() start
  for _ in $(seq "$runs"); do
    $prepare
    start=$EPOCHREALTIME
    /usr/bin/time -f '%U %S' -o time.out "$@" > output.txt
    walls+=("$(awk "BEGIN { print $EPOCHREALTIME - $start }")")
    read -r user system < time.out
    cpus+=("$(awk "BEGIN { print $user + $system }")")
  done
  median=$(middle "${walls[@]}")
  cpuMedian=$(middle "${cpus[@]}")
}

# middle NUMBER...: the median of an odd count of numbers.
middle() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# section FOLDER PATTERNS: FOLDER holding a Logs section over PATTERNS
# (relative to FOLDER), with its lists, status file and pages.
section() {
  mkdir -p "$1/logs"
  printf '<loop><name></loop>\n' > "$1/list.tmpl"
  "$generator" --templates > "$1/messages.txt"
  benchSection "$2" | sed 's/^Log = /Logs = /' > "$1/config.ini"
}

# report WHAT TIME REFERENCE GOAL: one line of figures.
report() {
  local r
  r=$(ratio "$2" "$3")
  printf '%-46s %7.4f s / %7.4f s = %5sx  (goal %s, %s)\n' "$1" "$2" "$3" \
    "$r" "$4" "$(awk "BEGIN { print ($r <= $4) ? \"met\" : \"missed\" }")"
}

# --- resume ------------------------------------------------------------
"$generator" --lines 1000 2 > new.txt
newBytes=$(stat -c %s new.txt)
for size in small big; do
  bytes=$small
  if [ $size = big ]; then bytes=$big; fi
  section $size logs/games.log
  "$generator" "$bytes" 1 > $size/logs/games.log
  (cd $size && "$program" > /dev/null)
  for file in status master daily; do cp $size/$file.txt $size/$file.first; done
  cat new.txt >> $size/logs/games.log
  sync $size/logs/games.log
done
restore() {
  for file in status master daily; do cp $file.first $file.txt; done
}
prepare=restore
cd small && median "$program" && cd ..
resumeSmall=$median resumeSmallCpu=$cpuMedian
cd big && median "$program" && cd ..
resumeBig=$median resumeBigCpu=$cpuMedian
prepare=:
median tail -c "$newBytes" big/logs/games.log
tail=$median
# What starting any program costs here, for scale: most of a resume is the
# run's own work on its lists and pages, whatever the log.
median true
start=$median
rm -rf small big

# --- many files ----------------------------------------------------------
section one logs/games.log
section many 'logs/L*.log'
"$generator" "$setBytes" 3 > one/logs/games.log
# The same lines in 100 files, cut at line ends, dated in their order.
(cd many/logs && split -n l/$setFiles -d -a 3 --additional-suffix=.log \
  ../../one/logs/games.log L)
stamp=1700000000
for file in many/logs/L*.log; do
  touch -d "@$((stamp += 60))" "$file"
done
sync
fresh() { rm -f status.txt master.txt daily.txt; }
prepare=fresh
cd one && median "$program" && cd ..
oneFile=$median oneFileCpu=$cpuMedian
cd many && median "$program" && cd ..
manyFiles=$median manyFilesCpu=$cpuMedian
# The reference: the same file as a Log section, whose first scan reads it
# in parts side by side, as the set's files are read.
sed -i 's/^Logs = /Log = /' one/config.ini
cd one && median "$program" && cd ..
plainLog=$median plainLogCpu=$cpuMedian
prepare=:
rm -rf one many

# --- compressed ----------------------------------------------------------
section packed 'logs/*.gz'
"$generator" "$compressedBytes" 4 | gzip -6 > packed/logs/games.log.1.gz
sync packed/logs/games.log.1.gz
median sh -c 'zcat packed/logs/games.log.1.gz | wc -l'
zcat=$median
prepare=fresh
cd packed && median "$program" && cd ..
packed=$median packedCpu=$cpuMedian
prepare=:

printf 'median of %s runs; processor seconds in brackets\n' "$runs"
printf 'resume after 1,000 lines (%s bytes): %s MiB log %.4f s [%s], %s MiB log %.4f s [%s]\n' \
  "$newBytes" $((small >> 20)) "$resumeSmall" "$resumeSmallCpu" \
  $((big >> 20)) "$resumeBig" "$resumeBigCpu"
report "resume, $((big >> 20)) MiB log / 16 MiB log" "$resumeBig" "$resumeSmall" 1.2
report "resume, $((big >> 20)) MiB log / tail -c, new bytes" "$resumeBig" "$tail" 2
printf '(starting a program: %.4f s)\n' "$start"
printf 'first scan: one-file set %.3f s [%s], %s files %.3f s [%s]\n' \
  "$oneFile" "$oneFileCpu" "$setFiles" "$manyFiles" "$manyFilesCpu"
printf '(the 1 GiB file as Log: %.3f s [%s], in parts side by side)\n' \
  "$plainLog" "$plainLogCpu"
report "first scan, 100 files / one 1 GiB Log" "$manyFiles" "$plainLog" 1.2
printf 'compressed: %s MiB of text, %s bytes of gzip [%s]\n' \
  $((compressedBytes >> 20)) "$(stat -c %s packed/logs/games.log.1.gz)" \
  "$packedCpu"
report "gzip file / zcat FILE | wc -l" "$packed" "$zcat" 1.5
