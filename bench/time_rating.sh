#!/usr/bin/env bash
# Times the first full scan of a log with and without a rating file: the
# ratings may cost at most 1.3 times the processor time of the scan without.
# The section is the same but for "Rating = rating.txt"; each run starts
# with no status file, lists or rating file, so that every line is matched,
# credited and, with the rating file, every kill rated in log order.
#
#   bench/time_rating.sh [BYTES] [BUILD]     (defaults: 1 GiB, build/bench)
#
# Prints the best processor time (user and system) and the best wall time
# of a few runs of each, their ratio, and the peak memory; exits 1 when the
# ratio of processor times is above 1.3. Everything is written to a fresh
# folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
runs=${RUNS:-5}

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/rating-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '<loop><name> <rating></loop>\n' > list.tmpl
"$generator" --templates > messages.txt
"$generator" "$bytes" 1 > server.log
sync server.log
cat server.log > /dev/null  # into the page cache before anything is timed

fresh() { rm -f status.txt master.txt daily.txt rating.txt; }
prepare=fresh

benchSection server.log > config.ini
timed "$program"
plainCpu=$cpu plainWall=$best plainPeak=$peak

{ benchSection server.log; echo "Rating = rating.txt"; } > config.ini
timed "$program"
ratedCpu=$cpu ratedWall=$best ratedPeak=$peak

lines=$(wc -l < server.log)
players=$(wc -l < rating.txt)
printf 'log: %s bytes, %s lines, %s players rated\n' \
  "$(stat -c %s server.log)" "$lines" "$players"
printf 'first full scan, best of %s runs: processor (user+sys), wall, peak\n' \
  "$runs"
printf '  without Rating  %6.2f s  %6.2f s  %s KiB\n' \
  "$plainCpu" "$plainWall" "$plainPeak"
printf '  with Rating     %6.2f s  %6.2f s  %s KiB\n' \
  "$ratedCpu" "$ratedWall" "$ratedPeak"
cost=$(ratio "$ratedCpu" "$plainCpu")
printf '  ratio           %6s x processor, %s x wall (goal: at most 1.30 x processor)\n' \
  "$cost" "$(ratio "$ratedWall" "$plainWall")"
awk "BEGIN { exit !($cost <= 1.30) }" || { echo "the ratings cost too much" >&2; exit 1; }
