#!/usr/bin/env bash
# The README's two set-up lines ("sudo apt-get install ...") name exactly
# the packages of .ci/packages, which make demo, make test and CI install
# from: the first those of the sections demo, test and ci, the second those
# of arm64. The order of the names is free; a name missing on either side,
# or named twice, fails.
#
# Usage: packagelist_test.sh SOURCE_DIR
set -uo pipefail

sourceDir=$1
. "$(dirname "$0")/testlib.sh"

mapfile -t lines < <(sed -n 's/^sudo apt-get install //p' "$sourceDir/README.md")
[ ${#lines[@]} -eq 2 ] ||
  { fail "README.md has ${#lines[@]} 'sudo apt-get install' lines, not 2"; finish; }

# sorted WORDS: the words, one a line, sorted.
sorted() { tr -s ' ' '\n' <<<"$1" | sed '/^$/d' | LC_ALL=C sort; }
# compare WHICH README_LINE SECTION...: the line against the sections.
compare() {
  local which=$1 readme=$2 listed
  shift 2
  listed=$("$sourceDir/tools/install-deps" --list "$@") ||
    { fail "tools/install-deps --list $* failed"; return; }
  [ -n "$listed" ] || { fail ".ci/packages: nothing in $*"; return; }
  local duplicates
  duplicates=$(sorted "$readme" | uniq -d; sorted "$listed" | uniq -d)
  [ -z "$duplicates" ] || fail "$which: named twice: $duplicates"
  local onlyReadme onlyList
  onlyReadme=$(LC_ALL=C comm -23 <(sorted "$readme" | uniq) <(sorted "$listed" | uniq))
  onlyList=$(LC_ALL=C comm -13 <(sorted "$readme" | uniq) <(sorted "$listed" | uniq))
  [ -z "$onlyReadme" ] ||
    fail "$which of README.md names what .ci/packages [$*] lacks: ${onlyReadme//$'\n'/ }"
  [ -z "$onlyList" ] ||
    fail "$which of README.md lacks what .ci/packages [$*] has: ${onlyList//$'\n'/ }"
}
compare "the first set-up line" "${lines[0]}" demo test ci
compare "the second set-up line" "${lines[1]}" arm64

finish "README.md's set-up lines and .ci/packages agree"
