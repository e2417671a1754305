#!/usr/bin/env bash
# Times the awards of a day after 180 days of play against the same after 7
# days, in the same run: the awards read the rows of their days through the
# tables' keys, so the longer history may cost at most twice as much.
#
#   bench/time_awards.sh [BUILD]     (default: build/bench)
#
# Prints both times and the ratio; exits 1 when the goal is missed.
set -euo pipefail

build=${1:-build/bench}
bench=$(realpath "$build/bench/fragladder_bench")
report=$(mktemp /tmp/awards-time-XXXXXX.json)
trap 'rm -f "$report"' EXIT

"$bench" --benchmark_filter='AwardsOfTheDay' --benchmark_format=json >"$report"
python3 - "$report" <<'PY'
import json, sys
runs = {b['name']: b for b in json.load(open(sys.argv[1]))['benchmarks']}
week = runs['BM_AwardsOfTheDay/7']['real_time']
long = runs['BM_AwardsOfTheDay/180']['real_time']
ratio = long / week
print(f"awards after 7 days: {week:.1f} ms; after 180 days: {long:.1f} ms; "
      f"{ratio:.2f} x (goal 2 x)")
sys.exit(0 if ratio <= 2 else 1)
PY
