#!/usr/bin/env bash
# Times the built program and its parts next to a reference measured in the
# same run, and prints each figure as a ratio to its reference:
#   first full scan     no status file: every line is matched and credited,
#                       with the 5 sample templates and with 60 templates
#   resumed scan        after 1000 appended lines: the rest is only counted
#                         (reference for the three: wc -l on the same log)
#   parts               the first full scan with 5 templates under taskset
#                       on 1, 2, 4, 8 and all processors (or the sets that
#                       $SETS lists, as "0-9 0-11"), and so for the build
#                       $OTHER names too, when set; medians of $partRuns,
#                       every run leaving the same files
#                         (reference: the median of wc -l on the same log)
#   scan stages         reading, matching, the whole scan (the benchmark's log)
#   many templates      100,000 lines against 60 and 10,000 templates, and
#                       10,000 in runs of 100 that share a first text
#                         (reference: the same lines against 5 templates)
#   standings           a list file of 1,000,000 players in random order,
#                       loaded, ordered and saved
#                         (reference: sort -t: -k2,2nr on the same file)
#   quiet cycle         a cycle over an unchanged log with lists of
#                       2,000,000 players: must write neither list
#                         (reference: a cycle after one new kill line)
#
#   bench/time_logscan.sh [BYTES] [BUILD]     (defaults: 1 GiB, build/bench)
#
# Everything is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
orderList=$(realpath "$build/bench/order_list")
benchmarks=$(realpath "$build/bench/fragladder_bench")
other=${OTHER:+$(realpath "$OTHER")}
runs=3
partRuns=${PART_RUNS:-5}
listPlayers=1000000
quietPlayers=2000000

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/logscan-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '<loop><name></loop>\n' > list.tmpl
benchSection server.log > config.ini
"$generator" "$bytes" 1 > server.log
# On disk before anything is timed: the system's writing of a freshly
# written gigabyte would otherwise take the processor from the first runs.
sync server.log
cat server.log > /dev/null  # into the page cache, as for wc and grep


prepare=:
timed wc -l server.log
wc=$best

fresh() { rm -f status.txt master.txt daily.txt; }
prepare=fresh
"$generator" --templates 60 > messages.txt
timed "$program"
full60=$best full60Peak=$peak
"$generator" --templates > messages.txt
timed "$program"
full=$best fullPeak=$peak
# The state after the first scan, put back before each resumed one.
for file in status master daily; do
  if [ -e $file.txt ]; then cp $file.txt $file.first; fi
done

# The times of the run (the lists' dates, last-seen times, the status
# file's time) differ from run to run; the rest may not.
outputs() {
  {
    sed -E 's/[0-9]{10}/T/g' status.txt
    sed -E '1d; s/[0-9]{10}/T/g' master.txt daily.txt
  } | md5sum
}
# median COMMAND...: runs it $partRuns times after "$prepare" and sets
# $wall and $cpu (medians) and $peak (the largest, KiB).
median() {
  : > times.txt
  peak=0
  for _ in $(seq "$partRuns"); do
    $prepare
    /usr/bin/time -f '%e %U %S %M' -o time.out "$@" > output.txt
    read -r seconds user system kib < time.out
    echo "$seconds $(awk "BEGIN { print $user + $system }")" >> times.txt
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  local middle=$(((partRuns + 1) / 2))
  wall=$(sort -n -k1,1 times.txt | sed -n "${middle}p" | cut -d' ' -f1)
  cpu=$(sort -n -k2,2 times.txt | sed -n "${middle}p" | cut -d' ' -f2)
}
cores=$(nproc)
sets="0 0,1 0-3 0-7"
[ "$cores" -gt 8 ] && sets="$sets 0-$((cores - 1))"
sets=${SETS:-$sets}
prepare=:
median wc -l server.log
partsWc=$wall
partsExpected=$(outputs)
{
  echo "first full scan in parts, 5 templates, medians of $partRuns; wc -l $partsWc s"
  echo "  load before: $(cut -d' ' -f1-3 /proc/loadavg); $cores processors"
  printf '  %-8s %-10s %8s %8s %8s %10s\n' program processors wall cpu "x wc" "peak KiB"
} > parts.txt
prepare=fresh
# Each set times both builds in turn, so that both meet the same load.
for set in $sets; do
  for each in "$program" ${other:+"$other"}; do
    name=this
    [ "$each" = "$program" ] || name=other
    median taskset -c "$set" "$each"
    printf '  %-8s %-10s %8.3f %8.3f %8s %10s\n' "$name" "$set" "$wall" \
      "$cpu" "$(ratio "$wall" "$partsWc")" "$peak" >> parts.txt
    [ "$(outputs)" = "$partsExpected" ] ||
      { echo "files differ on processors $set" >&2; exit 1; }
  done
done
echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)" >> parts.txt
prepare=:

"$generator" --lines 1000 2 >> server.log
resumed() {
  for file in status master daily; do
    if [ -e $file.first ]; then cp $file.first $file.txt; fi
  done
}
prepare=resumed
timed "$program"
resume=$best resumePeak=$peak
prepare=:

lines=$(wc -l < server.log)
counted=$(head -n 1 status.txt)
printf 'log: %s bytes, %s lines (status file counts %s); wc -l %.2f s\n' \
  "$(stat -c %s server.log)" "$lines" "$counted" "$wc"
printf 'best of %s runs, wall seconds, ratio to wc -l\n' "$runs"
printf '  first full scan, 5 templates   %6.2f s  %6s x  peak %s KiB\n' \
  "$full" "$(ratio "$full" "$wc")" "$fullPeak"
printf '  first full scan, 60 templates  %6.2f s  %6s x  peak %s KiB\n' \
  "$full60" "$(ratio "$full60" "$wc")" "$full60Peak"
printf '  resumed scan                   %6.2f s  %6s x  peak %s KiB\n' \
  "$resume" "$(ratio "$resume" "$wc")" "$resumePeak"
[ "$counted" = "$lines" ] || { echo "status count differs from wc -l" >&2; exit 1; }
cat parts.txt
rm -f server.log ./*.first

# real_time in milliseconds of each benchmark matching $1, as "name ms".
benchmarkTimes() {
  "$benchmarks" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); print $1, $3 }'
}
benchmarkTimes 'BM_ScanStages' > stages.txt
stage() { awk -v n="BM_ScanStages/$1/$2" '$1 == n { print $2 }' stages.txt; }
echo "first scan by stage (benchmark log of 64 MiB), milliseconds"
echo "  (reading and matching every line on one thread; the whole scan filters"
echo "   the lines, matches and credits, in parts side by side)"
for templates in 5 60; do
  read0=$(stage 0 "$templates") match1=$(stage 1 "$templates")
  all2=$(stage 2 "$templates")
  awk -v t="$templates" -v r="$read0" -v m="$match1" -v a="$all2" 'BEGIN {
    printf "  %2d templates: read %.0f, match %.0f, whole scan %.0f\n",
      t, r, m - r, a }'
done

benchmarkTimes 'BM_MatchLines' > templates.txt
matching() { awk -v n="BM_MatchLines$1" '$1 == n { print $2 }' templates.txt; }
five=$(matching /5)
echo "matching 100,000 lines, milliseconds, ratio to 5 templates"
for count in /60 /10000 SharedFirstText/10000; do
  printf '  %-28s %8.2f ms  %6s x  (5 templates: %.2f ms)\n' \
    "${count#/}" "$(matching "$count")" \
    "$(ratio "$(matching "$count")" "$five")" "$five"
done

"$orderList" --make "$listPlayers" 4 > players.txt
timed "$orderList" players.txt ordered.txt
standings=$best standingsPeak=$peak
timed sort -t: -k2,2nr players.txt
sorted=$best
printf 'standings of %s players in random order, best of %s\n' \
  "$listPlayers" "$runs"
printf '  load, order, save  %6.2f s  %6s x sort -t: -k2,2nr (%.2f s)  peak %s KiB\n' \
  "$standings" "$(ratio "$standings" "$sorted")" "$sorted" "$standingsPeak"
rm -f players.txt ordered.txt output.txt

# Lists of 2,000,000 players in their own order, a short log already counted
# once; a quiet cycle must leave both lists as they are.
"$orderList" --make "$quietPlayers" 5 > made.txt
"$orderList" made.txt master.txt
cp master.txt daily.txt
rm -f made.txt status.txt
"$generator" --lines 1000 3 > server.log
"$program" > /dev/null
identity() { stat -c '%i %Y' master.txt daily.txt | tr '\n' ' '; }
# An old time, so that a rewrite shows even within the same second.
touch -d '1 hour ago' master.txt daily.txt
before=$(identity)
/usr/bin/time -f '%e' -o time.out "$program" > /dev/null
quiet=$(cat time.out)
after=$(identity)
written=yes
[ "$before" = "$after" ] && written=no
echo "Ann killed Bob" >> server.log
touch -d '+1 minute' server.log  # later than the time the status file holds
/usr/bin/time -f '%e' -o time.out "$program" > /dev/null
busy=$(cat time.out)
printf 'cycle with lists of %s players\n' "$quietPlayers"
printf '  quiet cycle  %6.2f s  %6s x a cycle with one new kill (%.2f s)  lists written: %s\n' \
  "$quiet" "$(ratio "$quiet" "$busy")" "$busy" "$written"
[ "$written" = no ] || { echo "a quiet cycle rewrote a list" >&2; exit 1; }
