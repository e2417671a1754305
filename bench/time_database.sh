#!/usr/bin/env bash
# Times a section with and without "Database = ladder.db", in the same run:
#   - the first full scan of a log: with the database at most 1.5 times the
#     processor time without, and at most 64 MiB more at its peak;
#   - a resume that reads 1,000 new kills: at most 30 ms more processor
#     time with the database.
# Prints the database's size after the first scan too.
#
#   bench/time_database.sh [BYTES] [BUILD]     (defaults: 1 GiB, build/bench)
#
# Everything is written to a fresh folder under /tmp, removed at the end;
# exits 1 when a goal is missed.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_server_log")
runs=${RUNS:-5}

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/database-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '<loop><name> <kill></loop>\n' > list.tmpl
"$generator" --templates > messages.txt
"$generator" "$bytes" 1 > server.log
sync server.log
cat server.log > /dev/null  # into the page cache before anything is timed

state="status.txt master.txt daily.txt ladder.db"
fresh() { rm -f $state ladder.db-wal ladder.db-shm; }
prepare=fresh

benchSection server.log > plain.ini
{ benchSection server.log; echo "Database = ladder.db"; } > database.ini

timed "$program" -c plain.ini
plainCpu=$cpu plainWall=$best plainPeak=$peak
mkdir plain && cp status.txt master.txt daily.txt plain/

timed "$program" -c database.ini
dbCpu=$cpu dbWall=$best dbPeak=$peak
mkdir database && cp $state database/
size=$(stat -c %s ladder.db)
players=$(sqlite3 ladder.db 'SELECT count(*) FROM players' 2>/dev/null || echo '?')

# 1,000 kills of the log's own players, in one of its wordings, as the
# server would go on writing them.
grep -m 1000 ' killed ' server.log > kills.txt
cat kills.txt >> server.log
touch -d '+1 minute' server.log
resumePlain() { fresh; cp plain/* .; }
resumeDatabase() { fresh; cp database/* .; }

prepare=resumePlain
timed "$program" -c plain.ini
resumePlainCpu=$cpu
prepare=resumeDatabase
timed "$program" -c database.ini
resumeDbCpu=$cpu

printf 'log: %s bytes, %s lines; database: %s bytes, %s players\n' \
  "$(stat -c %s server.log)" "$(wc -l < server.log)" "$size" "$players"
printf 'first full scan, best of %s runs: processor (user+sys), wall, peak\n' \
  "$runs"
printf '  without Database  %6.2f s  %6.2f s  %s KiB\n' \
  "$plainCpu" "$plainWall" "$plainPeak"
printf '  with Database     %6.2f s  %6.2f s  %s KiB\n' \
  "$dbCpu" "$dbWall" "$dbPeak"
cost=$(ratio "$dbCpu" "$plainCpu")
more=$(((dbPeak - plainPeak) / 1024))
printf '  ratio             %6s x processor, %s x wall, %s MiB more at the peak (goals: 1.50 x, 64 MiB)\n' \
  "$cost" "$(ratio "$dbWall" "$plainWall")" "$more"
extra=$(awk "BEGIN { printf \"%.0f\", ($resumeDbCpu - $resumePlainCpu) * 1000 }")
printf 'resume with 1,000 new kills: %.3f s without, %.3f s with (%s ms more, %s x; goal: 30 ms more)\n' \
  "$resumePlainCpu" "$resumeDbCpu" "$extra" "$(ratio "$resumeDbCpu" "$resumePlainCpu")"

failed=0
awk "BEGIN { exit !($cost <= 1.50) }" || { echo "the database costs too much on a first scan" >&2; failed=1; }
[ "$more" -lt 64 ] || { echo "the database takes too much memory" >&2; failed=1; }
[ "$extra" -le 30 ] || { echo "the database costs too much on a resume" >&2; failed=1; }
exit "$failed"
