# Sourced by the shell tests: their failure count, and the rule for tools
# that are not always installed - without one a test is skipped (status 77),
# naming the Debian package that has it, unless CI is set: there every test
# has to run, so a missing tool fails it.

failures=0
missingTools=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# haveTool NAME PACKAGE: true when NAME can be run; otherwise notes that the
# test needs it, from the Debian package PACKAGE, and is false.
haveTool() {
  command -v "$1" >/dev/null && return 0
  missingTools+=("needs $1 (Debian package $2)")
  return 1
}

# requireTool NAME PACKAGE: for a tool that the whole test needs; without it
# the test ends at once, as finish says.
requireTool() {
  haveTool "$1" "$2" || finish
}

# finish MESSAGE: ends the test. Status 1 after a failure; 77 when a tool was
# missing, or 1 with CI set; else 0, with MESSAGE.
finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    [ ${#missingTools[@]} -eq 0 ] || printf 'not run: %s\n' "${missingTools[@]}"
    exit 1
  fi
  if [ ${#missingTools[@]} -ne 0 ]; then
    if [ -n "${CI+set}" ]; then
      printf 'FAIL: %s, and CI is set\n' "${missingTools[@]}"
      exit 1
    fi
    printf 'SKIP: %s\n' "${missingTools[@]}"
    exit 77
  fi
  echo "$1"
  exit 0
}
