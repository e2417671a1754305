#!/usr/bin/env bash
# Times the rewrite rules of a game profile on one generated Quake III-shaped
# log, next to grep -cP with the profile's expression that keeps the kill
# lines, on the same file in the same run:
#   first full scan     no status file: every line passes the rules
#   resumed scan        after 1000 appended lines, with and without the rules
# and prints the ratios.
#
#   bench/time_rewrite.sh [BYTES] [BUILD] [PROFILE]
#   (defaults: 1 GiB, build/bench, examples/games/quake3)
#
# The log is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-1073741824}
build=${2:-build/bench}
profile=$(realpath "${3:-examples/games/quake3}")
program=$(realpath "$build/fragladder")
generator=$(realpath "$build/bench/make_quake3_log")
runs=3

# The expression of the profile's first "!d" rule: the kill lines.
keep=$(sed -nE 's/^[[:space:]]*\\(.)(.*)\1[[:space:]]*![[:space:]]*d[[:space:]]*$/\2/p;
  s/^[[:space:]]*\/(.*)\/[[:space:]]*![[:space:]]*d[[:space:]]*$/\1/p' \
  "$profile/rewrite.txt" | head -n 1)
[ -n "$keep" ] || { echo "no !d rule in $profile/rewrite.txt" >&2; exit 1; }

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/rewrite-time-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$profile/rewrite.txt" "$profile/messages.txt" .
printf '<loop><name></loop>\n' > list.tmpl
benchSection games.log > plain.ini
{ benchSection games.log; echo "Rewrite = rewrite.txt"; } > rules.ini
"$generator" "$bytes" 1 > games.log
# On disk before anything is timed: the system's writing of a freshly
# written gigabyte would otherwise take the processor from the first runs.
sync games.log
cat games.log > /dev/null  # into the page cache, as for grep

fresh() { rm -f status.txt master.txt daily.txt; }
prepare=fresh
timed "$program" -c rules.ini
full=$best fullCpu=$cpu
kills=$(awk -F: 'NR > 1 { k += $(NF-2) } END { print k + 0 }' master.txt)
for file in status master daily; do cp $file.txt $file.first; done

"$generator" 300000 2 > more.log
head -n 1000 more.log >> games.log
resumed() { for file in status master daily; do cp $file.first $file.txt; done; }
prepare=resumed
timed "$program" -c rules.ini
resumeRules=$best
timed "$program" -c plain.ini
resumePlain=$best

prepare=:
timed grep -cP "$keep" games.log
grep=$best grepCpu=$cpu
matching=$(cat output.txt)

printf 'log: %s bytes, %s lines, %s of them kept by %s\n' \
  "$(stat -c %s games.log)" "$(wc -l < games.log)" "$matching" "$keep"
printf 'kills credited by the first scan: %s\n' "$kills"
printf 'best of %s runs, seconds\n' "$runs"
printf '  first full scan, rules   wall %6.2f  %5s x grep -cP   cpu %6.2f  %5s x grep -cP\n' \
  "$full" "$(ratio "$full" "$grep")" "$fullCpu" "$(ratio "$fullCpu" "$grepCpu")"
printf '  grep -cP                 wall %6.2f                    cpu %6.2f\n' \
  "$grep" "$grepCpu"
printf '  resumed scan, rules      %6.2f s  %6s x without rules\n' \
  "$resumeRules" "$(ratio "$resumeRules" "$resumePlain")"
printf '  resumed scan, no rules   %6.2f s\n' "$resumePlain"
