#!/usr/bin/env bash
# Times the log scan of the built program on one generated server log, next
# to wc -l and grep -c on the same file:
#   first full scan     no status file: every line is matched and credited
#   resumed scan        after 1000 appended lines: the rest is only counted
# and prints the ratios to wc -l and the peak memory of each scan.
#
#   bench/time_logscan.sh [BYTES] [BUILD]     (defaults: 1 GiB, build/bench)
#
# The log is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
runs=3

work=$(mktemp -d /tmp/logscan-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$generator" --templates > messages.txt
printf '<loop><name></loop>\n' > list.tmpl
cat > config.ini <<'CONFIG'
[Bench]
List = master.txt
Daily = daily.txt
Log = server.log
Msg = messages.txt
ListTmpl = list.tmpl
DailyTmpl = list.tmpl
HtmList = master.html
HtmDaily = daily.html
Status = status.txt
Expire = 30
CONFIG
"$generator" "$bytes" 1 > server.log
cat server.log > /dev/null  # into the page cache, as for wc and grep

# timed COMMAND...: runs it $runs times (after "prepare", if set), keeps the
# best wall time in $best and the largest peak memory (KiB) in $peak.
prepare=:
timed() {
  best=
  peak=0
  for _ in $(seq "$runs"); do
    $prepare
    # Not /dev/null: grep would stop at the first match.
    /usr/bin/time -f '%e %M' -o time.out "$@" > output.txt
    read -r seconds kib < time.out
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
      best=$seconds
    fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
}

fresh() { rm -f status.txt master.txt daily.txt; }
prepare=fresh
timed "$program"
full=$best fullPeak=$peak
# The state after the first scan, put back before each resumed one.
for file in status master daily; do
  if [ -e $file.txt ]; then cp $file.txt $file.first; fi
done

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
timed wc -l server.log
wc=$best
timed grep -c " killed " server.log
grep=$best

lines=$(wc -l < server.log)
counted=$(head -n 1 status.txt)
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
printf 'log: %s bytes, %s lines (status file counts %s)\n' \
  "$(stat -c %s server.log)" "$lines" "$counted"
printf 'best of %s runs, wall seconds\n' "$runs"
printf '  first full scan   %6.2f s  %6s x wc -l  peak %s KiB\n' \
  "$full" "$(ratio "$full" "$wc")" "$fullPeak"
printf '  resumed scan      %6.2f s  %6s x wc -l  peak %s KiB\n' \
  "$resume" "$(ratio "$resume" "$wc")" "$resumePeak"
printf '  wc -l             %6.2f s\n' "$wc"
printf '  grep -c           %6.2f s  %6s x wc -l\n' "$grep" "$(ratio "$grep" "$wc")"
[ "$counted" = "$lines" ] || { echo "status count differs from wc -l" >&2; exit 1; }
