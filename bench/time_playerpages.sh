#!/usr/bin/env bash
# Times the player pages of a 100,000-player ladder against the master
# ladder page of the same list, written in the same run: the cycle after 100
# kills may take at most 5 times as long as the ladder page and write at
# most 1,000 files; the first write of every page at most 50 times as long,
# with the database's figures or without.
# (On the machine these were set on the ladder page takes about 0.17 s: the
# goals are then the cycle within a second and the first write within ten.)
#
#   bench/time_playerpages.sh [BUILD]     (default: build/bench)
#
# Prints each time, the ratios and the files written; exits 1 when a goal
# is missed.
set -euo pipefail

build=${1:-build/bench}
bench=$(realpath "$build/bench/fragladder_bench")
report=$(mktemp /tmp/playerpages-time-XXXXXX.json)
trap 'rm -f "$report"' EXIT

"$bench" --benchmark_filter='LadderPageReference|PlayerPages' \
  --benchmark_format=json >"$report"
python3 - "$report" <<'PY'
import json, sys
runs = {b['name']: b for b in json.load(open(sys.argv[1]))['benchmarks']}
ladder = runs['BM_LadderPageReference']['real_time']
cycle = runs['BM_PlayerPagesAfterKills']
first = runs['BM_PlayerPagesFirstWrite']
ok = True
database = runs['BM_PlayerPagesFirstWriteFromDatabase']
for name, run, goal in (('cycle after 100 kills', cycle, 5),
                        ('first write of every page', first, 50),
                        ('first write from a database', database, 50)):
    ratio = run['real_time'] / ladder
    print(f"{name}: {run['real_time']:.0f} ms, {ratio:.2f} x the ladder page "
          f"({ladder:.0f} ms), {run['files']:.0f} files (goal {goal} x)")
    ok = ok and ratio <= goal
if cycle['files'] > 1000:
    print('the cycle wrote more than 1,000 files')
    ok = False
sys.exit(0 if ok else 1)
PY
