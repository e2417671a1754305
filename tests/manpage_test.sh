#!/usr/bin/env bash
# The manual page: renders without a warning from groff, mandoc and man, and
# documents every command-line option the program knows (the configuration
# keys are checked by the unit tests, from the reader's own key table).
#
# Usage: manpage_test.sh MANPAGE PROGRAM
set -uo pipefail

page=$1 program=$2
. "$(dirname "$0")/testlib.sh"

# Each linter must accept the page and say nothing about it.
lint() {
  local name=$1
  shift
  local output
  output=$("$@" 2>&1)
  local status=$?
  if [ $status -ne 0 ] || [ -n "$output" ]; then
    fail "$name reports (status $status):"
    printf '%s\n' "$output"
  else
    echo "ok: $name"
  fi
}

# man writes the page on standard output and its warnings on standard error.
manWarnings() { MANWIDTH=80 man --warnings -l "$1" >/dev/null; }

# groff also renders the OPTIONS section for the option check below.
rendered=false
if haveTool groff groff-base; then
  rendered=true
  lint "groff -ww" groff -ww -man -z "$page"
  # The OPTIONS section as rendered, up to the next heading.
  optionsText=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^[A-Z]/p')
fi
haveTool mandoc mandoc && lint "mandoc -T lint" mandoc -T lint -W warning "$page"
haveTool man man-db && lint "man -l" manWarnings "$page"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" \
  "KILL-MESSAGE FILE" MATCHING "LIST FILES" "STATUS FILE" "HTML TEMPLATES" \
  "EXIT STATUS" FILES EXAMPLES NOTES; do
  grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
done

# The options are those of the program's own usage text and of its help,
# which adds the options the usage text leaves out.
usage=$("$program" --no-such-option)
help=$("$program" --help) || fail "--help ends with status $?"
[ "${help#"$usage"}" != "$help" ] || fail "--help does not begin with the usage text"
options=$(grep -oE -- '(^|[ ,])--?[a-z]+' <<<"$usage"$'\n'"$help" | tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "no option found in the usage text"
if $rendered; then
  for option in $options; do
    grep -qE -- "(^|[^-a-z])$option([^a-z]|$)" <<<"$optionsText" ||
      fail "option $option is not documented"
  done
fi

finish "manual page ok: $(wc -w <<<"$options") options"
