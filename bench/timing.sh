# Shared by the timing scripts: one section's configuration and a runner that
# keeps the best of several runs. Sourced, not run.

# benchSection LOG: the configuration of one section that reads LOG, with
# its lists, status file and pages beside it and one template for both
# pages (list.tmpl, which the caller writes).
benchSection() {
  cat <<CONFIG
[Bench]
List = master.txt
Daily = daily.txt
Log = $1
Msg = messages.txt
ListTmpl = list.tmpl
DailyTmpl = list.tmpl
HtmList = master.html
HtmDaily = daily.html
Status = status.txt
Expire = 30
CONFIG
}

# timed COMMAND...: runs it $runs times (after "$prepare", a command, ":" by
# default) and keeps the best wall time in $best, the best processor time
# (user and system) in $cpu and the largest peak memory (KiB) in $peak. On a
# shared machine the processor time shows the work done even when the wall
# clock waits for other programs. The output goes to output.txt: not
# /dev/null, where grep would stop at its first match.
prepare=:
timed() {
  best=
  cpu=
  peak=0
  for _ in $(seq "$runs"); do
    $prepare
    /usr/bin/time -f '%e %U %S %M' -o time.out "$@" > output.txt
    read -r seconds user system kib < time.out
    used=$(awk "BEGIN { print $user + $system }")
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
      best=$seconds
    fi
    if [ -z "$cpu" ] || awk "BEGIN { exit !($used < $cpu) }"; then
      cpu=$used
    fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
}

# ratio A B: A / B with two decimals; a B of 0 counts as 5 ms.
ratio() { awk "BEGIN { printf \"%.2f\", $1 / ($2 > 0 ? $2 : 0.005) }"; }
