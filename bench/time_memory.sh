#!/usr/bin/env bash
# Times a first full scan of one generated Quake III-shaped log through the
# quake3 profile's rules with rules that remember at their top (the map, each
# client's name, a flag, a rule under "unless") against the same scan with
# the profile's rules minus every rule that remembers, in the same run, and
# prints the ratio. A rule under "unless" reads a first log on one thread:
# the processor time is the rules' cost, the wall time also shows the second
# thread the plain rules get.
#
#   bench/time_memory.sh [BYTES] [BUILD]
#   (defaults: 256 MiB, build/bench)
#
# The log is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-268435456}
build=${2:-build/bench}
profile=$(realpath examples/games/quake3)
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_quake3_log")
runs=3

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/memory-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$profile/messages.txt" .
# The profile's rules without any rule that remembers (it keeps the map):
# the plain scan's rules.
grep -vE '^[[:space:]]*(when|unless)[[:space:]]|/[[:space:]]*(store|forget|set|clear)[[:space:]]' \
  "$profile/rewrite.txt" > rewrite.txt
{
  printf '%s\n' \
    '/^ *[0-9]+:[0-9]+ InitGame: .*\\mapname\\([^\\]*)/ store game[map] = $1' \
    '/^ *[0-9]+:[0-9]+ InitGame: / forget name' \
    '/^ *[0-9]+:[0-9]+ ClientUserinfoChanged: ([0-9]+) n\\([^\\]*)/ store name[$1] = $2' \
    '/^ *[0-9]+:[0-9]+ Warmup:/ set warmup' \
    '/^ *[0-9]+:[0-9]+ InitRound:/ clear warmup' \
    'unless warmup s/^$//'
  cat rewrite.txt
} > memory.txt
printf '<loop><name></loop>\n' > list.tmpl
{ benchSection games.log; echo "Rewrite = rewrite.txt"; } > plain.ini
{ benchSection games.log; echo "Rewrite = memory.txt"; } > memory.ini
"$generator" "$bytes" 1 > games.log
sync games.log
cat games.log > /dev/null

fresh() { rm -f status.txt status.txt.memory master.txt daily.txt; }
prepare=fresh
timed "$program" -c plain.ini
plain=$best plainCpu=$cpu
cp master.txt master.plain
timed "$program" -c memory.ini
memory=$best memoryCpu=$cpu
# Rules that only store and test credit what the plain rules credit (the
# last field of a row is the time the run saw the player).
credits() { sed 's/:[0-9]*$//' "$1" | sort; }
[ "$(credits master.txt)" = "$(credits master.plain)" ] ||
  { echo "the credits differ" >&2; exit 1; }
[ -s status.txt.memory ] || { echo "no memory file" >&2; exit 1; }

printf 'log: %s bytes, %s lines; memory kept: %s\n' \
  "$(stat -c %s games.log)" "$(wc -l < games.log)" \
  "$(grep -c '^entry ' status.txt.memory) entries"
printf 'best of %s runs, first full scan, seconds\n' "$runs"
printf '  profile rules              wall %6.2f  cpu %6.2f\n' "$plain" "$plainCpu"
printf '  with memory rules          wall %6.2f  cpu %6.2f\n' "$memory" "$memoryCpu"
printf '  memory / plain             wall %5s x  cpu %5s x\n' \
  "$(ratio "$memory" "$plain")" "$(ratio "$memoryCpu" "$plainCpu")"
