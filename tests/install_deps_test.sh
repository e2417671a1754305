#!/usr/bin/env bash
# tools/install-deps against a list of its own and stand-ins for id, dpkg,
# dpkg-query and apt-get: which packages count as missing (not installed,
# removed with their configuration left, installed for another
# architecture), what a user who is not root is told, what root runs, and
# the list's reading (sections, comments, malformed lines).
#
# Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail

sourceDir=$1
. "$(dirname "$0")/testlib.sh"
script=$sourceDir/tools/install-deps

work=$(mktemp -d "${TMPDIR:-/tmp}/fragladder-install-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
fakes=$work/bin
mkdir "$fakes"
# The stand-ins: the machine is amd64, with the foreign architectures of
# $work/foreign; dpkg-query answers from $work/status ("NAME ARCH STATUS"
# lines) for the names asked; every call that changes something is logged.
cat >"$fakes/id" <<'EOF'
#!/bin/bash
[ "$1" = -u ] && echo "$FAKE_UID"
EOF
cat >"$fakes/dpkg" <<'EOF'
#!/bin/bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$FAKE_DIR/foreign" ;;
  *) echo "dpkg $*" >>"$FAKE_DIR/calls" ;;
esac
EOF
cat >"$fakes/dpkg-query" <<'EOF'
#!/bin/bash
shift 2
for name in "$@"; do grep "^$name " "$FAKE_DIR/status"; done
exit 0
EOF
cat >"$fakes/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_DIR/calls"
EOF
chmod +x "$fakes"/*

cat >"$work/packages" <<'EOF'
# A list like .ci/packages.
[demo]
  g++     # indented, with a comment
make

[test]
libgtest-dev
[cross]
libpcre2-dev:arm64
EOF

# runScript UID STATUS FOREIGN ARGS...: runs the script as user UID with the
# packages of STATUS installed ("NAME ARCH STATUS" lines, ";" between them)
# and the architectures FOREIGN added to dpkg; sets $output (stdout and
# stderr) and $calls (what it ran that changes the machine, "; " between).
runScript() {
  local uid=$1 status=$2 foreign=$3
  shift 3
  tr ';' '\n' <<<"$status" >"$work/status"
  echo -n "$foreign" >"$work/foreign"
  : >"$work/calls"
  output=$(FAKE_UID=$uid FAKE_DIR=$work FRAGLADDER_PACKAGE_LIST=$work/packages \
    PATH="$fakes:$PATH" "$script" "$@" 2>&1; echo "status $?")
  calls=$(sed ':a;N;$!ba;s/\n/; /g' "$work/calls")
}

all="g++ amd64 ii;make amd64 ii;libgtest-dev all ii"
# Each case: user, installed packages, foreign architectures, mode, the
# output with the exit status, and the calls. A "ci" list here is demo,
# test and cross: the real ci mode reads sections this list lacks.
cases=(
  "1000|$all|arm64|demo|status 0|"
  "1000|$all|arm64|test|status 0|"
  "1000|g++ amd64 ii|arm64|demo|Missing packages; install them with: sudo apt-get install make
status 1|"
  "1000|g++ amd64 ii;make amd64 ii|arm64|demo|status 0|"
  "1000|g++ amd64 ii;make amd64 ii|arm64|test|Missing packages; install them with: sudo apt-get install libgtest-dev
status 1|"
  "1000|g++ amd64 rc;make amd64 ii;libgtest-dev amd64 un|arm64|test|Missing packages; install them with: sudo apt-get install g++ libgtest-dev
status 1|"
  "1000|g++ amd64 hi;make amd64 ii|arm64|demo|status 0|"
  "1000|g++ arm64 ii;make amd64 ii|arm64|demo|Missing packages; install them with: sudo apt-get install g++
status 1|"
  "0|make amd64 ii|arm64|test|Installing missing packages: g++ libgtest-dev
status 0|apt-get update -qq; apt-get install -y -qq g++ libgtest-dev"
  "0|$all|arm64|test|status 0|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' uid status foreign mode expectedOutput expectedCalls <<<"$entry"
  expectedCalls=${expectedCalls%$'\n'}
  runScript "$uid" "$status" "$foreign" "$mode"
  [ "$output" = "$expectedOutput" ] ||
    fail "uid $uid, installed '$status', $mode: output"$'\n'"$output"$'\n'"instead of"$'\n'"$expectedOutput"
  [ "$calls" = "$expectedCalls" ] ||
    fail "uid $uid, installed '$status', $mode: ran '$calls' instead of '$expectedCalls'"
done

# The cross build's packages: an architecture that dpkg lacks is added
# first, and the arm64 package is missing though the amd64 one is there.
sed -i 's/^\[cross\]$/[ci]/' "$work/packages"
printf '[arm64]\n' >>"$work/packages"
crossStatus="$all;libpcre2-dev amd64 ii"
runScript 1000 "$crossStatus" "" ci
[ "$output" = "Missing packages; install them with: sudo dpkg --add-architecture arm64 && sudo apt-get update && sudo apt-get install libpcre2-dev:arm64
status 1" ] || fail "cross, not root: $output"
runScript 0 "$crossStatus" "" ci
[ "$output" = "Adding the architecture arm64 to dpkg
Installing missing packages: libpcre2-dev:arm64
status 0" ] || fail "cross, root: $output"
[ "$calls" = "dpkg --add-architecture arm64; apt-get update -qq; apt-get install -y -qq libpcre2-dev:arm64" ] ||
  fail "cross, root: ran $calls"
runScript 1000 "$crossStatus;libpcre2-dev arm64 ii" "arm64" ci
[ "$output" = "status 0" ] || fail "cross, all there: $output"

# The list itself: --list in the list's order, and the mistakes.
runScript 1000 "" "" --list test demo
[ "$output" = "g++ make libgtest-dev
status 0" ] || fail "--list test demo: $output"
listMistakes=(
  "[demo]\ng++ make\n|$work/packages:2: one package a line: g++ make"
  "g++\n[demo]\n|$work/packages:1: a package before the first [section]"
  "[demo]\ng++\n[tests]\nmake\n|install-deps: $work/packages has no section [test]"
)
for entry in "${listMistakes[@]}"; do
  IFS='|' read -r text message <<<"$entry"
  printf "%b" "$text" >"$work/packages"
  for arguments in test "--list test"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    runScript 1000 "$all" "" $arguments
    [ "$output" = "$message"$'\n'"status 2" ] ||
      fail "list '$text', $arguments: $output"
  done
done
runScript 1000 "$all" "" bogus
[ "${output##*$'\n'}" = "status 2" ] || fail "mode bogus: $output"

finish "install-deps ok"
