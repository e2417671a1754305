#!/usr/bin/env bash
# Counts the instructions a first scan executes per byte of log on the
# NEON path (aarch64) against the SSE2 path (x86-64), and the portable path
# on both, and prints the ratios to SSE2; exits 1 when NEON takes more than
# 1.5 times the instructions SSE2 takes.
#
#   bench/time_neon.sh [BYTES] [X86_PROGRAM] [ARM_PROGRAM]
#   (defaults: 2 MiB, build/bench/fragladder, build/arm64/fragladder;
#    the log generator is $GENERATOR, by default
#    build/bench/bench/make_server_log)
#
# Wall times of an emulated program say little, so both programs run under
# qemu's user-mode emulator, x86-64 too, and are counted the same way: with
# -singlestep each translated block holds one guest instruction, and with
# -d nochain,exec qemu writes a line before every block it executes, on
# every thread; the lines are counted, none kept. The whole process is
# counted (start-up, reading, matching, crediting, the lists and pages
# written at the end), not only the scan's functions: a -dfilter on them
# would leave out the code each path hands work to. A first scan of a log
# of BYTES and one of twice BYTES cancel the costs that do not grow with
# the log; the difference over the difference in bytes is the figure. Each
# run starts from a fresh folder: no status file, every line matched and
# credited, with the generator's 5 templates. When valgrind is installed,
# callgrind counts the x86-64 SSE2 runs once more, natively, as a check on
# the emulator's count.
#
# Both logs are read in the same number of parts on both machines: a log
# from 1 MiB on is read in two parts side by side, and in more only from
# 12 MiB on and then as many as the processors allow, which the emulator
# passes through from this machine. So both sizes must lie below 1 MiB
# (one part) or both from 1 MiB to below 12 MiB (two).
#
# Everything is written to a fresh folder under /tmp, removed at the end.
set -euo pipefail

bytes=${1:-2097152}
x86Program=$(realpath "${2:-build/bench/fragladder}")
armProgram=$(realpath "${3:-build/arm64/fragladder}")
generator=$(realpath "${GENERATOR:-build/bench/bench/make_server_log}")
mib=1048576
split=$mib
many=$((12 * mib))

if ! { [ $((2 * bytes)) -lt "$split" ] ||
  { [ "$bytes" -ge "$split" ] && [ $((2 * bytes)) -lt "$many" ]; }; }; then
  echo "BYTES must be below $((split / 2)) or from $split to below" \
    "$((many / 2)): both logs must be read in the same number of parts" >&2
  exit 2
fi

for emulator in qemu-x86_64 qemu-aarch64; do
  command -v "$emulator" > /dev/null ||
    { echo "$emulator is missing (Debian: qemu-user)" >&2; exit 2; }
done

source "$(dirname "$(realpath "$0")")/timing.sh"

work=$(mktemp -d /tmp/neon-count-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '<loop><name></loop>\n' > list.tmpl
"$generator" --templates > messages.txt
# The same seed: the longer log begins with the shorter one.
"$generator" "$bytes" 1 > short.log
"$generator" $((2 * bytes)) 1 > long.log

# count NAME EMULATOR PROGRAM PATH LOG: runs a first scan of LOG in a fresh
# folder NAME with FRAGLADDER_CPU=PATH under EMULATOR and writes the number
# of guest instructions it executed to NAME.count. The trace goes to file
# descriptor 3, the program's own output to /dev/null.
count() {
  local name=$1 emulator=$2 program=$3 path=$4 log=$5
  mkdir "$name"
  cp list.tmpl messages.txt "$name"
  benchSection "../$log" > "$name/config.ini"
  (
    cd "$name"
    FRAGLADDER_CPU=$path "$emulator" -singlestep -d nochain,exec \
      -D /dev/fd/3 "$program" 3>&1 > /dev/null | grep -c '^Trace' > count.txt
  ) || { echo "$name: the run failed" >&2; return 1; }
  mv "$name/count.txt" "$name.count"
}

# The times of the run (the lists' dates, last-seen times, the status
# file's time) differ from run to run; the rest may not.
outputs() {
  {
    sed -E 's/[0-9]{10}/T/g' "$1/status.txt"
    sed -E '1d; s/[0-9]{10}/T/g' "$1/master.txt" "$1/daily.txt"
  } | md5sum
}

runs=(
  "sse2 qemu-x86_64 $x86Program sse2"
  "neon qemu-aarch64 $armProgram neon"
  "portable-arm qemu-aarch64 $armProgram portable"
  "portable-x86 qemu-x86_64 $x86Program portable"
)
# Side by side, each path's two logs in turn: an emulated run writes a
# trace line for every instruction, and takes about a minute per 50
# million of them.
pids=()
for run in "${runs[@]}"; do
  read -r name emulator program path <<< "$run"
  (count "$name-short" "$emulator" "$program" "$path" short.log &&
    count "$name-long" "$emulator" "$program" "$path" long.log) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

expected=$(outputs sse2-long)
for run in "${runs[@]}"; do
  read -r name _ <<< "$run"
  [ "$(outputs "$name-long")" = "$expected" ] ||
    { echo "$name: its files differ from those of sse2" >&2; exit 1; }
done

shortBytes=$(stat -c %s short.log)
longBytes=$(stat -c %s long.log)
# perByte SHORT LONG: instructions per byte of the longer log's second part.
perByte() {
  awk -v s="$1" -v l="$2" -v b=$((longBytes - shortBytes)) \
    'BEGIN { printf "%.3f", (l - s) / b }'
}
figure() { perByte "$(cat "$1-short.count")" "$(cat "$1-long.count")"; }

sse2=$(figure sse2)
neon=$(figure neon)
armPortable=$(figure portable-arm)
x86Portable=$(figure portable-x86)
printf 'first scan, 5 templates, logs of %s and %s bytes; guest instructions\n' \
  "$shortBytes" "$longBytes"
printf 'counted under qemu (-singlestep -d nochain,exec), whole process\n'
printf '  %-22s %14s %14s %10s %8s\n' path short long "per byte" "x sse2"
for run in "${runs[@]}"; do
  read -r name _ <<< "$run"
  each=$(figure "$name")
  printf '  %-22s %14s %14s %10s %8s\n' "$name" "$(cat "$name-short.count")" \
    "$(cat "$name-long.count")" "$each" "$(ratio "$each" "$sse2")"
done

if command -v valgrind > /dev/null; then
  # callgrind's count of the same x86-64 runs, natively: the emulator's
  # count is to agree with it.
  native() {
    rm -f "$1/status.txt" "$1/master.txt" "$1/daily.txt"
    (cd "$1" && FRAGLADDER_CPU=sse2 valgrind --tool=callgrind \
      --callgrind-out-file=/dev/null "$x86Program" 2>&1 > /dev/null |
      awk '/Collected :/ { print $NF }')
  }
  short=$(native sse2-short)
  long=$(native sse2-long)
  checked=$(perByte "$short" "$long")
  printf '  %-22s %14s %14s %10s %8s\n' "sse2 (callgrind)" "$short" "$long" \
    "$checked" "$(ratio "$checked" "$sse2")"
fi

printf 'neon / sse2 %s (at most 1.50), portable / sse2 %s on aarch64, %s on x86-64\n' \
  "$(ratio "$neon" "$sse2")" "$(ratio "$armPortable" "$sse2")" \
  "$(ratio "$x86Portable" "$sse2")"
awk -v n="$neon" -v s="$sse2" 'BEGIN { exit !(n <= 1.5 * s) }' ||
  { echo "NEON takes more than 1.5 times the instructions of SSE2" >&2; exit 1; }
