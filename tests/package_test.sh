#!/usr/bin/env bash
# Installing and packaging. "cmake --install" puts the program, the manual
# page, the README, the service files and the example under a prefix, and
# nothing else. The Debian package built by CPack holds the same (the manual
# page compressed) and what Debian wants besides: the copyright file, the
# changelog of this version, the systemd units, and the sysusers.d and
# tmpfiles.d files that declare the user "fragladder" and its data folder;
# its fields name section utils, a real maintainer and the architecture of
# the program inside. Installed by dpkg into an empty root folder, its
# maintainer scripts make the user and the folder and enable no unit;
# removed and purged, it leaves both, and the files in the folder, behind.
# Both trees are made under a umask that would leave folders group-writable,
# and every file and folder has to have its install rule's mode instead.
# The program unpacked from the package runs: on the bundled example (once
# the tree has one) it writes both pages of every section and credits
# players; without it, its usage text is checked.
#
# Usage: package_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR [EMULATOR]
# EMULATOR runs the program of a cross build (qemu-aarch64, say).
set -uo pipefail

cmake=$1 cpack=$2 buildDir=$3 sourceDir=$4 emulator=${5:-}
. "$(dirname "$0")/testlib.sh"
# CPack finds the shared-library dependencies with file and dpkg-shlibdeps;
# dpkg and dpkg-deb read the package back.
requireTool dpkg dpkg
requireTool dpkg-deb dpkg
requireTool dpkg-shlibdeps dpkg-dev
requireTool dpkg-parsechangelog dpkg-dev
requireTool file file

work=$(mktemp -d "${TMPDIR:-/tmp}/fragladder-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Installing and packaging under umask 002, which a folder's group shares:
# a mode left to the umask shows as group-writable below.
umask 002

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
program=$work/root/usr/bin/fragladder
doc=$work/root/usr/share/doc/fragladder

# debianArchitecture FILE: the Debian name of the architecture that the
# program FILE is built for, read from its ELF header by file; "" when this
# test does not know it.
debianArchitecture() {
  case $(file -b "$1") in
    *"ELF 64-bit LSB"*", x86-64,"*) echo amd64 ;;
    *"ELF 64-bit LSB"*", ARM aarch64,"*) echo arm64 ;;
    *"ELF 32-bit LSB"*", Intel 80386,"*) echo i386 ;;
    *) echo "" ;;
  esac
}

# --- the fields
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -nE 's/^project\(fragladder VERSION ([0-9.]+).*/\1/p' \
  "$sourceDir/CMakeLists.txt")
[ "$(field Package)" = fragladder ] || fail "Package field"
[ "$(field Version)" = "$version" ] ||
  fail "Version field is '$(field Version)', not '$version'"
[ "$(field Section)" = utils ] || fail "Section field is '$(field Section)'"
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\<\>]+@[^@\<\>]+\.[a-z]+\>$ ]] &&
  [[ $maintainer != *localhost* ]] ||
  fail "Maintainer field is not a name and a mail address: '$maintainer'"
architecture=$(debianArchitecture "$program")
if [ -z "$architecture" ]; then
  echo "note: the program's architecture is not checked: $(file -b "$program")"
elif [ "$(field Architecture)" != "$architecture" ]; then
  fail "Architecture field is '$(field Architecture)' for a program built for $architecture"
fi
grep -q 'libc6' <<<"$(field Depends)" ||
  fail "Depends does not name the C library: '$(field Depends)'"
# The databases are SQLite's: its library comes from the package's shlibs.
grep -q 'libsqlite3-0' <<<"$(field Depends)" ||
  fail "Depends does not name SQLite's library: '$(field Depends)'"
for tool in sysusers tmpfiles; do
  grep -q "systemd-$tool" <<<"$(field Depends)" ||
    fail "Depends does not name systemd-$tool: '$(field Depends)'"
done

# Nothing but the program, its manual page, its documentation folder, the
# units and the two declarations.
units=(fragladder.service fragladder-run.service fragladder-run.timer)
while read -r path; do
  case $path in
    ./usr/bin/fragladder | ./usr/share/man/man1/fragladder.1.gz) ;;
    ./usr/share/doc/fragladder/*) ;;
    ./usr/lib/systemd/system/fragladder.service) ;;
    ./usr/lib/systemd/system/fragladder-run.service) ;;
    ./usr/lib/systemd/system/fragladder-run.timer) ;;
    ./usr/lib/sysusers.d/fragladder.conf | ./usr/lib/tmpfiles.d/fragladder.conf) ;;
    *) fail "unexpected file in the package: $path" ;;
  esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$')

# Every file and folder in both trees has the mode its install rule gives,
# not the umask's nor the source tree's: 0755 for folders, the program and
# the tree's scripts (executable in the source), 0644 for the rest.
# wantedMode TYPE PATH: the mode, as ls shows it, of the entry PATH (relative
# to the prefix) of TYPE, "d" for a folder.
wantedMode() {
  local type=$1 path=$2 source=
  case $path in
    share/doc/fragladder/contrib/* | share/doc/fragladder/examples/*)
      source=$sourceDir/${path#share/doc/fragladder/}
      ;;
  esac
  if [ "$type" = d ]; then
    echo drwxr-xr-x
  elif [ "$path" = bin/fragladder ] || { [ -n "$source" ] && [ -x "$source" ]; }; then
    echo -rwxr-xr-x
  else
    echo -rw-r--r--
  fi
}
# checkModes WHERE: checks the "MODE PATH" lines it reads.
checkModes() {
  local where=$1 mode path entries=0
  while read -r mode path; do
    entries=$((entries + 1))
    [ "$mode" = "$(wantedMode "${mode:0:1}" "$path")" ] ||
      fail "$where: $path has mode $mode, not $(wantedMode "${mode:0:1}" "$path")"
  done
  [ $entries -gt 0 ] || fail "$where: no files to check the modes of"
}
checkModes "cmake --install" < <(cd "$work/prefix" && find . -mindepth 1 -printf '%M %P\n')
# The package's paths start with ./usr/; ./ and ./usr/ are folders too.
checkModes package < <(dpkg-deb --fsys-tarfile "$deb" | tar -tv |
  awk '{print $1, $6}' | sed -E 's#^([^ ]+) \./(usr/?)?#\1 #; s#/$##')

# Both trees hold the same files, each equal to its source.
for tree in "$work/prefix" "$work/root/usr"; do
  docDir=$tree/share/doc/fragladder
  [ -x "$tree/bin/fragladder" ] || fail "$tree/bin/fragladder missing"
  cmp -s "$sourceDir/README.md" "$docDir/README.md" || fail "$tree: README.md"
  diff -r "$sourceDir/contrib" "$docDir/contrib" >/dev/null ||
    fail "$tree: contrib differs from the source"
  [ -x "$docDir/contrib/fragladder-new-day" ] ||
    fail "$tree: fragladder-new-day is not executable"
  if [ -d "$sourceDir/examples" ]; then
    diff -r "$sourceDir/examples" "$docDir/examples" >/dev/null ||
      fail "$tree: examples differ from the source"
  fi
done
cmp -s "$sourceDir/doc/fragladder.1" "$work/prefix/share/man/man1/fragladder.1" ||
  fail "cmake --install: manual page missing or changed"
[ ! -e "$work/prefix/share/doc/fragladder/copyright" ] &&
  [ ! -e "$work/prefix/lib/systemd" ] ||
  fail "cmake --install installs the package's own files"
zcat "$work/root/usr/share/man/man1/fragladder.1.gz" 2>/dev/null |
  cmp -s "$sourceDir/doc/fragladder.1" - ||
  fail "package: compressed manual page missing or changed"
[ -s "$doc/copyright" ] || fail "package: no copyright file"
zcat "$doc/changelog.gz" >"$work/changelog" 2>/dev/null ||
  fail "package: no changelog.gz"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>/dev/null)" = "$version" ] ||
  fail "package: the changelog's last entry is not version $version"

# --- the units and the declarations of the user and its folder
for unit in "${units[@]}"; do
  cmp -s "$sourceDir/contrib/$unit" "$work/root/usr/lib/systemd/system/$unit" ||
    fail "package: unit $unit missing or not the one in contrib/"
done
sysusers=$work/root/usr/lib/sysusers.d/fragladder.conf
tmpfiles=$work/root/usr/lib/tmpfiles.d/fragladder.conf
grep -qE '^u fragladder - ".*" /var/lib/fragladder /usr/sbin/nologin$' "$sysusers" ||
  fail "sysusers.d declares no system user fragladder at home in /var/lib/fragladder"
grep -qE '^d /var/lib/fragladder :0755 fragladder fragladder -$' "$tmpfiles" ||
  fail "tmpfiles.d declares no folder /var/lib/fragladder of the user fragladder, mode 0755 when made"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "package: no $script"
done

# --- installed by dpkg into an empty root folder: the maintainer scripts run
# outside a chroot, each command on that folder (DPKG_ROOT), as root.
installedRoot=$work/installed
dpkgIn() {
  dpkg --root="$installedRoot" --log=/dev/null --force-script-chrootless \
    --force-depends --force-architecture "$@" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg $*"; return 1; }
}
# The user's entry in the folder's passwd: name:x:uid:gid:gecos:home:shell.
passwdEntry() { grep '^fragladder:' "$installedRoot/etc/passwd" 2>/dev/null; }
# Checks that the user and its data folder, with "$2" in it and of mode
# "$3" (755 when not given), are there.
expectUserAndFolder() {
  local when=$1 file=${2:-} mode=${3:-755} entry uid gid home shell
  entry=$(passwdEntry) || { fail "$when: no user fragladder"; return; }
  IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
  [ "$uid" -lt 1000 ] && [ "$home" = /var/lib/fragladder ] &&
    [ "$shell" = /usr/sbin/nologin ] ||
    fail "$when: the user is not a system user at home in the data folder: $entry"
  grep -q "^fragladder:x:$gid:" "$installedRoot/etc/group" ||
    fail "$when: no group fragladder"
  local folder=$installedRoot/var/lib/fragladder
  [ -d "$folder" ] && [ "$(stat -c '%u:%g %a' "$folder")" = "$uid:$gid $mode" ] ||
    fail "$when: /var/lib/fragladder missing, or not the user's with mode $mode"
  [ -z "$file" ] || [ -f "$folder/$file" ] || fail "$when: $file is gone"
}
if [ "$(id -u)" -ne 0 ]; then
  missingTools+=("needs root, to install the package into a folder")
elif haveTool systemd-sysusers systemd && haveTool systemd-tmpfiles systemd &&
  haveTool deb-systemd-helper init-system-helpers; then
  mkdir -p "$installedRoot/var/lib/dpkg/info" "$installedRoot/var/lib/dpkg/updates" \
    "$installedRoot/etc"
  : >"$installedRoot/var/lib/dpkg/status"
  if dpkgIn --install "$deb"; then
    expectUserAndFolder "installed"
    [ -x "$installedRoot/usr/bin/fragladder" ] || fail "installed: no program"
    enabled=$(find "$installedRoot/etc/systemd" -name 'fragladder*' 2>/dev/null)
    [ -z "$enabled" ] || fail "installed: a unit is enabled: $enabled"
    echo "# the administrator's" >"$installedRoot/var/lib/fragladder/config.ini"
    # A second install runs the scripts as an upgrade does; the mode that
    # the administrator gave the folder stays.
    chmod 0750 "$installedRoot/var/lib/fragladder"
    dpkgIn --install "$deb" && expectUserAndFolder "reinstalled" config.ini 750
    dpkgIn --remove fragladder && expectUserAndFolder "removed" config.ini 750
    [ ! -e "$installedRoot/usr/bin/fragladder" ] || fail "removed: the program stays"
    dpkgIn --purge fragladder && expectUserAndFolder "purged" config.ini 750
    [ ! -e "$installedRoot/usr/lib/sysusers.d/fragladder.conf" ] ||
      fail "purged: the sysusers.d file stays"
    echo "dpkg: installed, installed again, removed and purged in a root folder"
  fi
fi

# --- the unpacked program: a bad option gives the usage text, status 1
runProgram() { ${emulator:+"$emulator"} "$program" "$@"; }
printf -v expected '%s\n' "Usage: $program [OPTION]..." "" \
  "  Optional arguments are listed as follows:" "" \
  "    -s NUM, --sleep NUM         sleep NUM seconds between checks" \
  "    -c FILE, --config FILE      use FILE as configuration file" ""
actual=$(runProgram --bogus; echo "status $?")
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
    runProgram -c config.ini >"$work/out.txt" 2>"$work/err.txt"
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
