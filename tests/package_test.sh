#!/usr/bin/env bash
# Installing and packaging: "cmake --install" and the Debian package built by
# CPack both hold the program, the manual page, the README, the service
# files and the example, and nothing else; the program unpacked from the
# package runs. On the bundled example (once the tree has one) it writes
# both pages of every section and credits players; without it, its usage
# text is checked.
#
# Usage: package_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR
set -uo pipefail

cmake=$1 cpack=$2 buildDir=$3 sourceDir=$4
. "$(dirname "$0")/testlib.sh"
# CPack finds the shared-library dependencies with file and dpkg-shlibdeps;
# dpkg and dpkg-deb read the package back.
requireTool dpkg dpkg
requireTool dpkg-deb dpkg
requireTool dpkg-shlibdeps dpkg-dev
requireTool file file

work=$(mktemp -d "${TMPDIR:-/tmp}/fragladder-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- cmake --install into a fresh prefix
"$cmake" --install "$buildDir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# --- the Debian package, unpacked with dpkg -x
"$cpack" --config "$buildDir/CPackConfig.cmake" -G DEB -B "$work/package" \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "FAIL: expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg -x "$deb" "$work/root" || { echo "FAIL: dpkg -x"; exit 1; }

version=$(sed -nE 's/^project\(fragladder VERSION ([0-9.]+).*/\1/p' \
  "$sourceDir/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Package)" = fragladder ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "Version field is '$(dpkg-deb -f "$deb" Version)', not '$version'"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture field"
grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)" ||
  fail "Depends does not name the C library: '$(dpkg-deb -f "$deb" Depends)'"

# Nothing but the program, its manual page and its documentation folder.
while read -r path; do
  case $path in
    ./usr/bin/fragladder | ./usr/share/man/man1/fragladder.1) ;;
    ./usr/share/doc/fragladder/*) ;;
    *) fail "unexpected file in the package: $path" ;;
  esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$')

# Both trees hold the same files, each equal to its source.
for tree in "$work/prefix" "$work/root/usr"; do
  doc=$tree/share/doc/fragladder
  [ -x "$tree/bin/fragladder" ] || fail "$tree/bin/fragladder missing"
  cmp -s "$sourceDir/doc/fragladder.1" "$tree/share/man/man1/fragladder.1" ||
    fail "$tree: manual page missing or changed"
  cmp -s "$sourceDir/README.md" "$doc/README.md" || fail "$tree: README.md"
  diff -r "$sourceDir/contrib" "$doc/contrib" >/dev/null ||
    fail "$tree: contrib differs from the source"
  [ -x "$doc/contrib/fragladder-new-day" ] ||
    fail "$tree: fragladder-new-day is not executable"
  if [ -d "$sourceDir/examples" ]; then
    diff -r "$sourceDir/examples" "$doc/examples" >/dev/null ||
      fail "$tree: examples differ from the source"
  fi
done

program=$work/root/usr/bin/fragladder
doc=$work/root/usr/share/doc/fragladder

# --- the unpacked program: a bad option gives the usage text, status 1
printf -v expected '%s\n' "Usage: $program [OPTION]..." "" \
  "  Optional arguments are listed as follows:" "" \
  "    -s NUM, --sleep NUM         sleep NUM seconds between checks" \
  "    -c FILE, --config FILE      use FILE as configuration file" ""
actual=$("$program" --bogus; echo "status $?")
[ "$actual" = "${expected}status 1" ] ||
  fail "usage text of the unpacked program:"$'\n'"$actual"

# --- the unpacked program on a copy of the unpacked example
settingValues() { # KEY... : the values of those keys in config.ini
  local pattern
  pattern=$(IFS='|'; echo "$*")
  sed -E 's/[#;].*//' config.ini |
    sed -nE "s/^[[:space:]]*($pattern)[[:space:]]*[=:][[:space:]]*([^[:space:]]+).*/\2/Ip"
}
if [ -f "$doc/examples/config.ini" ]; then
  cp -r "$doc/examples" "$work/demo"
  cd "$work/demo" || exit 1
  for run in 1 2; do
    "$program" -c config.ini >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ $status -eq 0 ] || fail "run $run: exit status $status: $(cat "$work/err.txt")"
    [ "$(tail -n 1 "$work/out.txt")" = "ALL DONE" ] ||
      fail "run $run: last line is not ALL DONE"
  done
  [ ! -e ERROR.txt ] || fail "ERROR.txt written: $(cat ERROR.txt)"
  pages=$(settingValues htmllist htmlist htmldaily htmdaily)
  [ -n "$pages" ] || fail "no page named in the example's config.ini"
  for pageFile in $pages; do
    [ -s "$pageFile" ] || fail "page $pageFile missing or empty"
  done
  players=0
  for list in $(settingValues list); do
    players=$((players + $(tail -n +2 "$list" 2>/dev/null | grep -c ':')))
  done
  [ $players -gt 0 ] || fail "no player credited in the master lists"
  echo "example: $(wc -w <<<"$pages") pages, $players players in the master lists"
else
  echo "note: no examples/config.ini in this tree; the example run is skipped"
fi

finish "install and package ok"
