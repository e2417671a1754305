#!/usr/bin/env bash
# Times --check against the first run it checks, on the same log: both
# match every line of a log that no status file counts yet, the check with
# its figures and its search for lines that look like kill lines, the run
# with its lists and pages. Also times a verbose first run (-v), which
# searches for those lines too. Prints processor and wall times, best of
# three, and the ratios to the first run.
#
#   bench/time_check.sh [BYTES] [BUILD]     (defaults: 1 GiB, build/bench)
#
# Everything is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
runs=3

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/check-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '<loop><name></loop>\n' > list.tmpl
benchSection server.log > config.ini
"$generator" "$bytes" 1 > server.log
"$generator" --templates > messages.txt
sync server.log
cat server.log > /dev/null

fresh() { rm -f status.txt master.txt daily.txt; }
prepare=fresh
timed "$program"
run=$best runCpu=$cpu
timed "$program" -v
verbose=$best verboseCpu=$cpu
timed "$program" --check
check=$best checkCpu=$cpu

printf '%-34s %10s %10s %8s\n' "$bytes-byte log, first run" "cpu s" "wall s" "cpu x"
printf '%-34s %10s %10s %8s\n' "run" "$runCpu" "$run" "1.00"
printf '%-34s %10s %10s %8s\n' "run -v" "$verboseCpu" "$verbose" "$(ratio "$verboseCpu" "$runCpu")"
printf '%-34s %10s %10s %8s\n' "--check" "$checkCpu" "$check" "$(ratio "$checkCpu" "$runCpu")"
