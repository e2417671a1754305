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
    sed -e "s|/usr/bin/fragladder-post|$contrib/fragladder-post|g" \
      -e "s|/usr/bin/fragladder |$program |g" "$unit" >"units/$(basename "$unit")"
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
grep -q '^TimeoutStartSec=' "$contrib/fragladder-run.service" ||
  fail "fragladder-run.service waits for ever for its cycle"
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

# --- the day a list covers: its last credit, else its date line
# at WHEN: WHEN in seconds since the epoch, local time.
at() { date -d "$1" +%s; }
late=$(at "2024-03-09 23:59:10") evening=$(at "2024-03-09 18:00:00")
# archiveOf LIST_TEXT LAST_CHANGE: moves a daily.txt of LIST_TEXT (printf's
# escapes) and a daily.html, both last changed at LAST_CHANGE, aside in a
# fresh folder, and prints the names they were given.
archiveOf() {
  rm -rf "$work/dating" && mkdir "$work/dating" || return 1
  printf '%b' "$1" >"$work/dating/daily.txt"
  echo page >"$work/dating/daily.html"
  touch -d "$2" "$work/dating/daily.txt" "$work/dating/daily.html"
  (cd "$work/dating" && "$newDay" daily.txt daily.html) || echo "status $?"
  (cd "$work/dating" && echo ./*)
}
# Each case: what it shows | the list | its last change | the archive's day.
datingCases=(
  "last credit before midnight, written again after it|Mar 10 2024\nAnn:3:1:$evening\nBob:1:2:$late\n|2024-03-10 00:00:30|2024-03-09"
  "the newest credit is not on the last line|Mar 10 2024\nBob:1:2:$late\nAnn:3:1:$evening\n|2024-03-10 00:00:30|2024-03-09"
  "a name with colons before its three numbers|Mar 10 2024\nx:y:z:4:1:$late\n|2024-03-10 00:00:30|2024-03-09"
  "a player without a last-seen time beside one with|Mar 10 2024\nAnn:3:1\nBob:1:2:$late\n|2024-03-10 00:00:30|2024-03-09"
  "no player: the date line, its day padded|Mar  4 2024\n|2024-03-05 00:00:30|2024-03-04"
  "players without a last-seen time: the date line|Mar  4 2024\nAnn:3:1\nBob:1:2:0\n|2024-03-05 00:00:30|2024-03-04"
  "a list written with CR LF|Mar 10 2024\r\nBob:1:2:$late\r\n|2024-03-10 00:00:30|2024-03-09"
  "neither date line nor player: the last change|not a list\n|2024-03-05 00:00:30|2024-03-05"
)
for case in "${datingCases[@]}"; do
  IFS='|' read -r what list changed day <<<"$case"
  names=$(archiveOf "$list" "$changed")
  [ "$names" = "./daily-$day.html ./daily-$day.txt" ] ||
    fail "$what: the archive is not of $day: $names"
done

# A page moved without its list keeps the day of its last change, and one
# whose list is in another folder is no page of that list.
rm -rf "$work/dating" && mkdir -p "$work/dating/other" && cd "$work/dating" || exit 1
printf 'Mar 10 2024\nBob:1:2:%s\n' "$late" >daily.txt
echo page >daily.html && echo page >other/daily.html
touch -d "2024-03-10 00:00:30" daily.txt daily.html other/daily.html
"$newDay" daily.html || fail "new-day on a lone page ended with $?"
"$newDay" daily.txt other/daily.html || fail "new-day on a list and another folder's page ended with $?"
[ "$(echo ./* other/*)" = "./daily-2024-03-09.txt ./daily-2024-03-10.html ./other other/daily-2024-03-10.html" ] ||
  fail "a page without its list is not dated by its last change: $(echo ./* other/*)"

# Day after day, each archive takes the day it covers, whether or not a run
# got in after midnight: the next day's does not collide with it, and the
# index lists the days as they were. A second list of a day takes the time
# of its last credit, and its page with it.
rm -rf "$work/days" && mkdir "$work/days" && cd "$work/days" || exit 1
# dailyFiles DATE_LINE CREDIT LAST_CHANGE: a daily.txt whose one player was
# last credited at CREDIT, and a daily.html, last changed at LAST_CHANGE.
dailyFiles() {
  printf '%s\nAnn:2:1:%s\n' "$1" "$(at "$2")" >daily.txt
  echo "page up to $2" >daily.html
  touch -d "$3" daily.txt daily.html
}
dailyFiles "Mar 10 2024" "2024-03-09 23:59:10" "2024-03-10 00:00:30"
"$newDay" -i archive.html daily.txt daily.html || fail "new-day on the 10th ended with $?"
dailyFiles "Mar 10 2024" "2024-03-10 23:58:00" "2024-03-10 23:58:00"
"$newDay" -i archive.html daily.txt daily.html || fail "new-day on the 11th ended with $?"
dailyFiles "Mar 11 2024" "2024-03-10 15:04:05" "2024-03-11 00:00:30"
"$newDay" -i archive.html daily.txt daily.html || fail "new-day again on the 11th ended with $?"
expectFile daily-2024-03-09.html "page up to 2024-03-09 23:59:10"
expectFile daily-2024-03-10.html "page up to 2024-03-10 23:58:00"
expectFile daily-2024-03-10-150405.html "page up to 2024-03-10 15:04:05"
[ -f daily-2024-03-09.txt ] && [ -f daily-2024-03-10.txt ] && [ -f daily-2024-03-10-150405.txt ] ||
  fail "the lists are not beside their pages: $(echo ./*)"
expected="daily-2024-03-10-150405.html 2024-03-10 15:04:05
daily-2024-03-10.html 2024-03-10
daily-2024-03-09.html 2024-03-09"
[ "$(links archive.html)" = "$expected" ] ||
  fail "the index does not list the days covered:"$'\n'"$(links archive.html)"

# --- as root, in a folder of another user
# The folder "user" belongs to nobody, who plants links in it; "root" is a
# folder that only root may enter, holding a file of root's.
trustCases() {
  local uid gid
  uid=$(id -u nobody) gid=$(id -g nobody)
  # runAsUser COMMAND...: runs COMMAND as nobody, as the folder's owner would.
  runAsUser() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"; }
  trust=$work/trust
  mkdir -p "$trust" && chmod 755 "$work" "$trust" && cd "$trust" || return 1
  trust=$(pwd -P)
  # freshFolders: the user's folder with a daily list and page, and the
  # root-only one, as at the start of each case.
  freshFolders() {
    rm -rf user root && mkdir user root && chmod 700 root &&
      echo secret >root/secret && chmod 600 root/secret &&
      echo "root's list" >root/daily.txt &&
      dailyFiles "Mar 10 2024" "2024-03-09 23:59:10" "2024-03-10 00:00:30" &&
      mv daily.txt daily.html user/ && chown -R "$uid:$gid" user
  }
  rootFolder() { (cd root && find . -printf '%p %m %u %s\n' | sort); }
  freshFolders || return 1
  if ! runAsUser test -w "$trust/user"; then
    missingTools+=("needs nobody to reach $trust, for the cases of another user's folder")
    return 0
  fi
  before=$(rootFolder)

  # Each case: what it shows | the user's link | its target | the
  # arguments. Each is refused: nothing is moved, nothing of root's changes.
  local linkCases=(
    "-i whose INDEX is the user's link to a root-only folder|archive.html|$trust/root|-i archive.html user/daily.txt user/daily.html"
    "a FILE that is the user's link|daily.txt|$trust/root/daily.txt|user/daily.txt user/daily.html"
    "a folder that is the user's link to a root-only one|sub|$trust/root|user/sub/daily.txt"
    "a LOCKFILE that is the user's link into a root-only folder|run.lock|$trust/root/made|-l user/run.lock user/daily.txt user/daily.html"
  )
  local case what link target arguments
  for case in "${linkCases[@]}"; do
    IFS='|' read -r what link target arguments <<<"$case"
    freshFolders || return 1
    rm -f "user/$link" && runAsUser ln -s "$target" "user/$link" || return 1
    # shellcheck disable=SC2086 # the arguments hold no blank
    output=$("$newDay" $arguments 2>&1)
    status=$?
    [ $status -eq 1 ] || fail "$what: status $status"
    [ "$output" = "fragladder-new-day: Not following another user's link $trust/user/$link" ] ||
      fail "$what: $output"
    [ "$(rootFolder)" = "$before" ] || fail "$what: the root-only folder changed:"$'\n'"$(rootFolder)"
    [ -f user/daily.html ] || fail "$what: the page was moved all the same"
  done

  # A folder of root's that all may write in is refused.
  freshFolders && mkdir open && chmod 777 open && echo list >open/daily.txt || return 1
  output=$("$newDay" open/daily.txt 2>&1)
  status=$?
  [ $status -eq 1 ] &&
    [ "$output" = "fragladder-new-day: users other than root may change $trust/open; open/daily.txt left in place" ] ||
    fail "a folder that all may write in: status $status, $output"
  [ -f open/daily.txt ] || fail "the list in a folder that all may write in was moved"
  rm -rf open

  # Otherwise the work in the user's folder is done as the user: the lock,
  # the archives and the index are the user's, and dated as ever.
  freshFolders || return 1
  "$newDay" -l user/run.lock -i archive.html user/daily.txt user/daily.html ||
    fail "new-day as root in the user's folder ended with $?"
  [ -f user/daily-2024-03-09.txt ] && [ -f user/daily-2024-03-09.html ] ||
    fail "the user's daily files were not moved aside: $(echo user/*)"
  for made in user/archive.html user/run.lock; do
    [ "$(stat -c %u "$made" 2>/dev/null)" = "$uid" ] ||
      fail "$made is not the user's: $(stat -c %U "$made" 2>&1)"
  done
  [ "$(links user/archive.html)" = "daily-2024-03-09.html 2024-03-09" ] ||
    fail "the index in the user's folder: $(links user/archive.html)"

  # The user swaps the temporary index for a link to a root-only file at the
  # worst moment, just before it is made readable by all: chmod, here, does
  # the swap first. The file stays root's alone, and the index no link to it.
  freshFolders && mkdir -p bin || return 1
  cat >bin/chmod <<SWAP
#!/bin/sh
case \$2 in */.archive.html.*) ln -sf "$trust/root/secret" "\$2" ;; esac
exec $(command -v chmod) "\$@"
SWAP
  chmod 755 bin bin/chmod
  PATH=$trust/bin:$PATH "$newDay" -i archive.html user/daily.txt user/daily.html >/dev/null 2>&1
  [ "$(rootFolder)" = "$before" ] || fail "the swapped temporary index opened root's file:"$'\n'"$(rootFolder)"
  [ ! -L user/archive.html ] || fail "the index is a link to $(readlink user/archive.html)"
  rm -rf bin
}
if [ "$(id -u)" -ne 0 ]; then
  missingTools+=("needs root to run as another user, for the cases of another user's folder")
elif ! id nobody >/dev/null 2>&1; then
  missingTools+=("needs the user nobody, for the cases of another user's folder")
elif haveTool setpriv util-linux; then
  trustCases || fail "the folders of the cases of another user's folder could not be made"
fi
cd "$work" || exit 1

finish "contrib ok"
