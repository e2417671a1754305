#!/usr/bin/env bash
# The files in contrib/: the systemd units pass systemd-analyze verify, and
# fragladder-new-day moves each daily file aside under the day it covers,
# never overwrites an earlier one, waits for the lock of a run, and stops a
# service around the move.
#
# Usage: contrib_test.sh CONTRIB_DIR PROGRAM
set -uo pipefail

contrib=$(cd "$1" && pwd) program=$(realpath "$2")
newDay=$contrib/fragladder-new-day
. "$(dirname "$0")/testlib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/fragladder-contrib.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# --- the units, with the program path pointed at the built program
if haveTool systemd-analyze systemd; then
  mkdir units
  for unit in "$contrib"/*.service "$contrib"/*.timer; do
    sed "s|/usr/bin/fragladder|$program|g" "$unit" >"units/$(basename "$unit")"
  done
  output=$(cd units && systemd-analyze verify --man=no ./* 2>&1)
  status=$?
  if [ $status -ne 0 ] || [ -n "$output" ]; then
    fail "systemd-analyze verify (status $status):"$'\n'"$output"
  else
    echo "ok: systemd-analyze verify" units/*
  fi
fi

grep -q -- '-s 60' "$contrib/fragladder.service" ||
  fail "fragladder.service does not run with -s 60"
for setting in NoNewPrivileges=yes ProtectSystem=strict ReadWritePaths= User=; do
  for unit in fragladder.service fragladder-run.service; do
    grep -q "^$setting" "$contrib/$unit" || fail "$unit lacks $setting"
  done
done

# --- fragladder-new-day
# day FILE DATE: gives FILE some content and the time DATE 23:59.
day() {
  echo "content of $1 on $2" >"$1"
  touch -d "$2 23:59" "$1"
}
expectFile() { # PATH CONTENT
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] || fail "$1 missing or wrong"
}

mkdir data && cd data || exit 1
day daily.txt 2024-03-09
day daily.html 2024-03-09
"$newDay" daily.txt daily.html missing.txt || fail "new-day ended with $?"
[ ! -e daily.txt ] && [ ! -e daily.html ] || fail "the daily files stayed"
expectFile daily-2024-03-09.txt "content of daily.txt on 2024-03-09"
expectFile daily-2024-03-09.html "content of daily.html on 2024-03-09"

# A second move on the same day keeps the first one.
day daily.txt 2024-03-09
"$newDay" daily.txt || fail "second new-day ended with $?"
expectFile daily-2024-03-09.txt "content of daily.txt on 2024-03-09"
sameDay=(daily-2024-03-09-*.txt)
[ ${#sameDay[@]} -eq 1 ] && [ -f "${sameDay[0]}" ] ||
  fail "the second list of the day was not moved to a name of its own"

# A file without an extension, in another folder.
mkdir -p sub && day sub/today 2024-03-10
"$newDay" sub/today || fail "new-day on sub/today ended with $?"
expectFile sub/today-2024-03-10 "content of sub/today on 2024-03-10"

# With -l, the move waits until the run holding the lock has ended.
day daily.txt 2024-03-11
flock run.lock sh -c 'sleep 1; cp daily.txt seen-by-run.txt' &
runner=$!
while ! [ -e run.lock ]; do sleep 0.05; done
sleep 0.2
"$newDay" -l run.lock daily.txt || fail "new-day -l ended with $?"
expectFile seen-by-run.txt "content of daily.txt on 2024-03-11"
expectFile daily-2024-03-11.txt "content of daily.txt on 2024-03-11"
wait $runner

# With -s, the service is stopped before the move and started after it.
mkdir bin
cat >bin/systemctl <<'EOF'
#!/bin/sh
if [ -e daily.txt ]; then state=present; else state=moved; fi
echo "$* $state" >>systemctl.log
EOF
chmod +x bin/systemctl
day daily.txt 2024-03-12
PATH=$PWD/bin:$PATH "$newDay" -s fragladder.service daily.txt ||
  fail "new-day -s ended with $?"
expectFile systemctl.log "stop fragladder.service present
start fragladder.service moved"

"$newDay" >/dev/null 2>&1
[ $? -eq 2 ] || fail "new-day without a file does not give status 2"

finish "contrib ok"
