#!/usr/bin/env bash
# Times a quiet cycle over a configuration of many sections: every section
# has its own log, lists, status file and pages in a folder of its own, all
# share the kill-message file and the page template. A first run writes
# every file; the timed runs find every log unchanged, so the time is the
# cycle's own cost per section (the configuration and its same-file check,
# the locks, reading the lists, the status files and the templates).
#
#   bench/time_sections.sh [SECTIONS...] [-b BUILD]
#   (defaults: 100 400 1000, build/bench)
#
# The goal: 1,000 sections in at most one second. Runs in a fresh folder
# under /tmp, removed at the end.
set -euo pipefail

build=build/bench
counts=()
while [ $# -gt 0 ]; do
  case $1 in
    -b) build=$2; shift 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(100 400 1000)
program=$(realpath "$build/fragladder")
runs=3

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/sections-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '[name1] killed [name2]\n' > messages.txt
printf '<loop><rank> <name> <kill>/<death></loop>\n' > list.tmpl

printf '%-10s %10s %10s %12s\n' sections seconds cpu per-section
for count in "${counts[@]}"; do
  : > "config-$count.ini"
  for i in $(seq "$count"); do
    dir=s$i
    if [ ! -d "$dir" ]; then
      mkdir "$dir"
      printf 'Ann killed Bob\nBob killed Cy %s\n' "$i" > "$dir/server.log"
    fi
    cat >> "config-$count.ini" <<CONFIG
[Server $i]
List = $dir/master.txt
Daily = $dir/daily.txt
Log = $dir/server.log
Msg = messages.txt
ListTmpl = list.tmpl
DailyTmpl = list.tmpl
HtmList = $dir/master.html
HtmDaily = $dir/daily.html
Status = $dir/status.txt
Expire = 30
CONFIG
  done
  # The first run reads every log and writes every file.
  "$program" -c "config-$count.ini" > /dev/null
  timed "$program" -c "config-$count.ini"
  grep -q 'ALL DONE' output.txt
  per=$(awk "BEGIN { printf \"%.2f ms\", 1000 * $best / $count }")
  printf '%-10s %10s %10s %12s\n' "$count" "$best" "$cpu" "$per"
done
