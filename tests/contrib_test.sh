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
# Each cycle's figures reach the journal: every unit runs the program with -v;
# and one server's trouble does not stop the others: with -k.
for unit in fragladder.service fragladder-run.service; do
  grep -q '^ExecStart=.*/usr/bin/fragladder .* -v$' "$contrib/$unit" ||
    fail "$unit does not run with -v"
  grep -q '^ExecStart=.*/usr/bin/fragladder .* -k ' "$contrib/$unit" ||
    fail "$unit does not run with -k"
done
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

# With -l, the move waits until the run holding the lock has ended. The run
# says when it holds the lock: the move starts only then.
day daily.txt 2024-03-11
flock run.lock sh -c ': >held; sleep 1; cp daily.txt seen-by-run.txt' &
runner=$!
for _ in $(seq 600); do [ -e held ] && break; sleep 0.05; done
[ -e held ] || fail "the run did not take the lock within 30 seconds"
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
"$newDay" -i sub/index.html daily.html >/dev/null 2>&1
[ $? -eq 2 ] || fail "new-day -i with a folder does not give status 2"

# Without -i no index is written.
ls ./*index* ./*archive* >/dev/null 2>&1 && fail "an index without -i"

# --- the index of archived pages (-i)
mkdir ../pages && cd ../pages || exit 1
# links INDEX: the href and the text of each link of the list, one a line.
links() {
  sed -n 's|^<li><a href="\([^"]*\)">\([^<]*\)</a></li>$|\1 \2|p' "$1"
}
day daily.html 2024-03-09
"$newDay" -i archive.html daily.html || fail "new-day -i ended with $?"
day daily.html 2024-03-11
"$newDay" -i archive.html daily.html || fail "new-day -i ended with $?"
# A second page of the same day, moved under the time of its last change.
day daily.html 2024-03-11
touch -d "2024-03-11 23:59:30" daily.html
"$newDay" -i archive.html daily.html || fail "new-day -i ended with $?"
# Pages that are not archives of daily.html stay out of its index.
day weekly-2024-03-10.html 2024-03-10
day daily-notes.html 2024-03-10
day daily.txt 2024-03-12
day daily.html 2024-03-12
# With -l, the index goes through the lock too; the list is passed over.
"$newDay" -l run.lock -i archive.html daily.txt daily.html ||
  fail "new-day -l -i ended with $?"
expected="daily-2024-03-12.html 2024-03-12
daily-2024-03-11-235930.html 2024-03-11 23:59:30
daily-2024-03-11.html 2024-03-11
daily-2024-03-09.html 2024-03-09"
[ "$(links archive.html)" = "$expected" ] ||
  fail "the index does not list the archived pages newest first:"$'\n'"$(links archive.html)"
grep -q '<a href="daily.html">daily.html</a>' archive.html ||
  fail "the index does not link the current page"
# In the example's look.
for colour in "--bg: #f3f4f7" "--accent: #3451c9" "--accent: #92a6ff"; do
  grep -q -- "$colour" archive.html && grep -q -- "$colour" "$contrib/../examples/master.tmpl.html" ||
    fail "the index and the example's pages differ in $colour"
done
[ "$(find . -name '.*' ! -name . | wc -l)" -eq 0 ] || fail "a temporary file stayed"
[ "$(stat -c %a archive.html)" = 644 ] || fail "the index is not readable by all"

# Names that mean something in HTML or in a URL are escaped in each.
mkdir odd && cd odd || exit 1
day "it's <b>&\"x\" #1?.html" 2024-03-09
"$newDay" -i 'a&b.html' "it's <b>&\"x\" #1?.html" || fail "new-day -i on an odd name ended with $?"
grep -q '<a href="it%27s%20%3Cb%3E%26%22x%22%20%231%3F.html">it&#39;s &lt;b&gt;&amp;&quot;x&quot; #1?.html</a>' 'a&b.html' ||
  fail "the odd name is not escaped in the index: $(grep href 'a&b.html')"
[ "$(links 'a&b.html')" = "it%27s%20%3Cb%3E%26%22x%22%20%231%3F-2024-03-09.html 2024-03-09" ] ||
  fail "the odd name's archive is not linked: $(links 'a&b.html')"
# With no archived page yet, the list is empty, and says so by its style.
"$newDay" -i empty.html nothing.html || fail "new-day -i without archives ended with $?"
grep -q '^<ul class="pages"></ul>$' empty.html || fail "an index without archives holds links"
cd ../../data || exit 1

finish "contrib ok"
