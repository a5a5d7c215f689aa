#!/usr/bin/env bash
# monitor_idle.sh: what the monitor costs while the user only looks at it,
# and how fast it answers a key while a diff is being taken.
#
# Usage: bench/monitor_idle.sh [-t SECONDS] [-n SAMPLES] [-i COUNT] [-c] PATH/TO/corvalith
#   -t SECONDS  length of each idle measurement (default 60)
#   -n SAMPLES  key presses timed per scenario (default 5)
#   -i COUNT    instances created for scenarios b and c (default 1)
#   -c          also count the programs the monitor starts, through
#               counting wrappers of tmux and git put first on its PATH;
#               the git one is a shell script, so the children's CPU time
#               then includes it (the monitor's own time does not)
#
# It builds nothing: give it a built binary (a Release build, for figures
# worth comparing). Everything happens in a temporary directory that is
# removed at the end, with HOME and TMUX_TMPDIR pointing into it and TMUX
# unset, so neither the user's home directory nor the user's tmux server is
# touched; the private tmux server is killed at the end, also on Ctrl+C.
#
# The monitor runs in a 100 x 30 pane of that server, in a new git
# repository holding one 500-line file. In turn:
#   a. no instance: idle for SECONDS;
#   b. COUNT instances ("idle", "idle2", ...), created through the name
#      dialog with an agent script (-p) that prints a line every 10 s, the
#      first one shown on the Preview tab: idle;
#   c. the same with every line of the 500-line file rewritten in the first
#      one's worktree (1,000 changed lines), shown on the Diff tab: idle.
# With several instances the monitor also watches the others: one tmux
# query every 2 s for all of them, and a line count of each branch every
# 5 s (git), so the children's CPU grows with COUNT.
# For each it reports the monitor's CPU time (utime+stime from
# /proc/<pid>/stat on Linux, `ps -o time=` elsewhere), the CPU time of its
# children (Linux only: those it has waited for, cutime+cstime, and those
# still alive with their descendants, such as its long-lived `tmux -C`
# control client), its threads at the end (Linux only), the bytes it wrote
# to its terminal (`tmux pipe-pane -o` into a file), and with -c the
# programs it started.
#
# Then, per scenario, SAMPLES times: "?" is sent at a random moment and the
# time until the help dialog is on the screen is taken (capture-pane
# polling, so it includes one send-keys and the polling's resolution of a
# few ms); "?" closes it again. On the Diff tab (c) the same is done with
# each key sent while a git started by the monitor runs, i.e. during a diff
# (Linux; elsewhere the moments are random); and on the Preview tab (b)
# with each key sent while a capture of the agent's pane is in flight,
# which tells a cost of the diff from one of the tick that starts it. The
# monitor sends its captures through its control client, a tmux process
# that lives as long as it does and answers within a millisecond, so there
# is no capture to catch unless it is made slow: the tmux first on the
# monitor's PATH is a small C program (bench/tmux_relay.c, built here with
# cc) that gives a control client its input through a relay. For that row
# only, the relay holds each capture-pane line for 300 ms before tmux gets
# it, as a busy server would, and shows that it holds one by a file, which
# the row waits for before it sends the key; a key counts as sent during a
# capture when the file is still there once send-keys has returned.
# Otherwise the relay passes every line on as it comes (its CPU time is
# among the children's), and any other tmux program is exec'd at once.
set -euo pipefail

idle_seconds=60
samples=5
instances=1
count_children=0
usage() {
  sed -n '4,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts "t:n:i:ch" opt; do
  case $opt in
    t) idle_seconds=$OPTARG ;;
    n) samples=$OPTARG ;;
    i) instances=$OPTARG ;;
    c) count_children=1 ;;
    *) usage ;;
  esac
done
[[ $instances =~ ^[1-9][0-9]*$ ]] || { echo "-i wants a count of 1 or more" >&2; exit 2; }
shift $((OPTIND - 1))
[[ $# -eq 1 ]] || usage
binary=$1
[[ -x $binary && ! -d $binary ]] || { echo "not an executable: $binary" >&2; exit 2; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

here=$(cd "$(dirname "$0")" && pwd)
[[ -r $here/tmux_relay.c ]] || { echo "no $here/tmux_relay.c" >&2; exit 2; }
tmux_bin=$(command -v tmux) || { echo "tmux not found" >&2; exit 2; }
git_bin=$(command -v git) || { echo "git not found" >&2; exit 2; }
cc_bin=$(command -v cc || command -v gcc || command -v clang) || { echo "no C compiler" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-idle.XXXXXX")
work=$(cd "$work" && pwd -P)
unset TMUX TMUX_PANE
export TMUX_TMPDIR=$work/tmux
export HOME=$work/home
mkdir -p "$TMUX_TMPDIR" "$HOME"

cleanup() {
  "$tmux_bin" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

t() { "$tmux_bin" "$@"; }
screen() { t capture-pane -p -t =mon: 2>/dev/null || true; }

# Waits up to $2 seconds (default 20) for the screen to show $1.
wait_screen() {
  local deadline=$((SECONDS + ${2:-20}))
  until [[ $(screen) == *"$1"* ]]; do
    if ((SECONDS >= deadline)); then
      echo "timed out waiting for \"$1\"; the screen:" >&2
      screen >&2
      return 1
    fi
    sleep 0.05
  done
}

now() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    printf '%s\n' "${EPOCHREALTIME/,/.}"
  else
    perl -MTime::HiRes=time -e 'printf "%.6f\n", time'
  fi
}

# "own children" CPU seconds of process $1; children are "-" where unknown.
cpu_seconds() {
  if [[ -r /proc/$1/stat ]]; then
    local stat fields hz
    stat=$(</proc/"$1"/stat)
    read -r -a fields <<<"${stat##*) }"  # fields[0] is field 3, the state
    hz=$(getconf CLK_TCK)
    awk -v u="${fields[11]}" -v s="${fields[12]}" -v cu="${fields[13]}" -v cs="${fields[14]}" \
      -v hz="$hz" 'BEGIN { printf "%.3f %.3f\n", (u + s) / hz, (cu + cs) / hz }'
  else
    # [[dd-]hh:]mm:ss.ss
    ps -o time= -p "$1" | awk '{
      t = $1; d = 0
      if (index(t, "-")) { split(t, p, "-"); d = p[1]; t = p[2] }
      n = split(t, a, ":"); s = 0
      for (i = 1; i <= n; i++) s = s * 60 + a[i]
      printf "%.3f -\n", s + d * 86400 }'
  fi
}

# CPU seconds of the live descendants of process $1 (Linux; 0 elsewhere):
# for each, its own time and that of the children it has waited for. A
# child waited for later moves into its parent's cutime+cstime with all of
# that, so this and the children's time of cpu_seconds together only grow.
live_seconds() {
  local ticks=0 queue=("$1") p f kid stat fields kids
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for f in /proc/"$p"/task/*/children; do
      [[ -r $f ]] || continue
      kids=()
      read -r -a kids 2>/dev/null <"$f" || true
      for kid in "${kids[@]}"; do
        read -r stat 2>/dev/null <"/proc/$kid/stat" || continue
        read -r -a fields <<<"${stat##*) }"
        ticks=$((ticks + fields[11] + fields[12] + fields[13] + fields[14]))
        queue+=("$kid")
      done
    done
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f\n", t / hz }'
}

threads() {
  if [[ -r /proc/$1/status ]]; then
    awk '/^Threads:/ { print $2 }' "/proc/$1/status"
  else
    echo "-"
  fi
}

calls_log=$work/calls.log
calls() { if [[ -f $calls_log ]]; then wc -l <"$calls_log" | tr -d ' '; else echo 0; fi; }

# The repository, the agent, and the wrappers for -c.
repo=$work/app
mkdir -p "$repo"
for i in $(seq 1 500); do echo "old line $i of the file the agent rewrites"; done >"$repo/big.txt"
"$git_bin" -C "$repo" init -q -b main
"$git_bin" -C "$repo" add big.txt
"$git_bin" -C "$repo" -c user.name=bench -c user.email=bench@example.com commit -q -m init

agent=$work/agent
cat >"$agent" <<'EOF'
#!/bin/sh
echo "agent ready"
i=1
while :; do echo "agent line $i"; i=$((i + 1)); sleep 10; done
EOF
chmod +x "$agent"

# The tmux first on the monitor's PATH (see the header): it counts with
# -c, and holds captures while $slow_capture exists, with $capture_held
# there meanwhile.
mkdir -p "$work/shims"
slow_capture=$work/slow-capture
capture_held=$work/capture-held
hold_ms=300
log=""
((count_children)) && log=$calls_log
"$cc_bin" -O2 -o "$work/shims/tmux" "$here/tmux_relay.c" -DREAL="\"$tmux_bin\"" \
  -DLOG="\"$log\"" -DSLOW="\"$slow_capture\"" -DHELD="\"$capture_held\"" -DHOLD_MS="$hold_ms"
if ((count_children)); then
  cat >"$work/shims/git" <<EOF
#!/bin/sh
echo "git \$1" >>'$calls_log'
exec '$git_bin' "\$@"
EOF
  chmod +x "$work/shims/git"
fi
monitor_path=$work/shims:$PATH

t -f /dev/null new-session -d -s mon -x 100 -y 30 -c "$repo" \
  "exec env HOME='$HOME' PATH='$monitor_path' '$binary' monitor -p '$agent'"
pid=$(t display-message -p -t =mon: '#{pane_pid}')
wait_screen "No instances."
sleep 2

results=()

# Idles for idle_seconds and appends a line of figures under label $1.
measure_idle() {
  local label=$1 out=$work/out.$RANDOM cpu0 cpu1 live0 live1 calls0 calls1 bytes t0 t1
  : >"$out"
  t pipe-pane -o -t =mon: "cat >>'$out'"
  cpu0=$(cpu_seconds "$pid")
  live0=$(live_seconds "$pid")
  calls0=$(calls)
  t0=$(now)
  sleep "$idle_seconds"
  cpu1=$(cpu_seconds "$pid")
  live1=$(live_seconds "$pid")
  t1=$(now)
  calls1=$(calls)
  t pipe-pane -t =mon:  # closes the pipe
  sleep 0.5
  bytes=$(wc -c <"$out" | tr -d ' ')
  local children="-"
  if ((count_children)); then
    children=$((calls1 - calls0))
    if ((calls1 > calls0)); then
      children+=" ($(sed -n "$((calls0 + 1)),${calls1}p" "$calls_log" |
        sort | uniq -c | awk '{ printf "%s%s %s %d", sep, $2, $3, $1; sep = ", " }'))"
    fi
  fi
  results+=("$(awk -v l="$label" -v a="$cpu0" -v b="$cpu1" -v t0="$t0" -v t1="$t1" \
    -v live0="$live0" -v live1="$live1" -v bytes="$bytes" -v th="$(threads "$pid")" \
    -v ch="$children" 'BEGIN {
      split(a, x, " "); split(b, y, " "); wall = t1 - t0
      own = y[1] - x[1]
      kids = (x[2] == "-") ? "-" : sprintf("%.2f", y[2] - x[2] + live1 - live0)
      printf "%-30s %7.1f %8.2f %7.3f%% %9s %9d %8.1f %7s  %s", l, wall, own, 100 * own / wall,
             kids, bytes, bytes / wall, th, ch }')")
}

# True while a program named $1 started by the monitor runs (Linux); reads
# only /proc, with builtins, so it can poll fast.
child_running() {
  local f kids kid comm
  for f in /proc/"$pid"/task/*/children; do
    kids=()
    read -r -a kids 2>/dev/null <"$f" || true
    for kid in "${kids[@]}"; do
      comm=""
      read -r comm 2>/dev/null <"/proc/$kid/comm" || true
      [[ $comm == "$1" ]] && return 0
    done
  done
  return 1
}

latencies=()
# Times "?" to the help dialog samples times under label $1. With $2
# "capture", the monitor's captures are held (see the header) and each key
# goes in while one is held, which counts when it is still held once the
# key has been sent; with $2 a program name, each key goes in while the
# monitor runs that program.
measure_keys() {
  local label=$1 during=${2:-} i t0 t1 deadline waited ms=() hits=0
  [[ $during == capture ]] && : >"$slow_capture"
  for ((i = 0; i < samples; i++)); do
    if [[ $during == capture ]]; then
      waited=$((SECONDS + 10))
      until [[ -e $capture_held ]]; do
        ((SECONDS < waited)) || break
      done
    elif [[ -n $during && -d /proc/$pid/task ]]; then
      waited=$((SECONDS + 10))
      until child_running "$during"; do
        ((SECONDS < waited)) || break
      done
      child_running "$during" && hits=$((hits + 1))
    else
      sleep "0.$((RANDOM % 9 + 1))"
    fi
    t0=$(now)
    t send-keys -t =mon: '?'
    [[ $during == capture && -e $capture_held ]] && hits=$((hits + 1))
    deadline=$((SECONDS + 10))
    until [[ $(screen) == *"Keyboard Shortcuts"* ]]; do
      ((SECONDS < deadline)) || { echo "no help dialog after a key" >&2; return 1; }
    done
    t1=$(now)
    ms+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
    t send-keys -t =mon: '?'
    deadline=$((SECONDS + 10))
    while [[ $(screen) == *"Keyboard Shortcuts"* ]]; do
      ((SECONDS < deadline)) || { echo "help dialog stays" >&2; return 1; }
    done
    sleep 0.3
  done
  local note=""
  if [[ $during == capture ]]; then
    rm -f "$slow_capture"
    note=" (sent while a capture was held ${hold_ms} ms: $hits of $samples)"
  elif [[ -n $during ]]; then
    note=" (sent while $during ran: $hits of $samples)"
  fi
  latencies+=("$(printf '%s\n' "${ms[@]}" | sort -n | awk -v l="$label" -v note="$note" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-30s min %6.1f  median %6.1f  max %6.1f ms  of %d%s", l, v[1], m, v[NR], NR, note }')")
}

echo "corvalith: $binary (pid $pid), idle ${idle_seconds}s, $samples keys per scenario," \
  "$instances instance(s)" \
  "$([[ $count_children == 1 ]] && echo ', counting children')" >&2
echo "a: no instance" >&2
measure_idle "a no instance"
measure_keys "a no instance"

made="one instance"
((instances > 1)) && made="$instances instances"
echo "b: $made, the first on the Preview tab" >&2
for ((i = 1; i <= instances; i++)); do
  name=idle
  ((i > 1)) && name=idle$i
  t send-keys -t =mon: n
  wait_screen "Enter instance name:"
  t send-keys -t =mon: -l "$name"
  t send-keys -t =mon: Enter
  wait_screen "$i ● $name"
done
# Back to the first one (a new instance is selected when it is made).
for ((i = 1; i < instances; i++)); do t send-keys -t =mon: k; done
wait_screen "agent line 1"
sleep 5  # the build command is typed 3 s after the start
measure_idle "b $made, Preview"
measure_keys "b $made, Preview"
measure_keys "b ... key during a capture" capture

echo "c: the same on the Diff tab, 1,000 changed lines" >&2
worktree=$work/app-corvalith-idle
[[ -d $worktree ]] || { echo "no worktree at $worktree" >&2; exit 1; }
for i in $(seq 1 500); do echo "new line $i, rewritten by the agent"; done >"$worktree/big.txt"
t send-keys -t =mon: Tab
wait_screen "500 insertions(+), 500 deletions(-)"  # the tab opens at its top
sleep 2
measure_idle "c $made, Diff (1k)"
measure_keys "c $made, Diff (1k)"
measure_keys "c ... key while git runs" git

printf '\n%-30s %7s %8s %8s %9s %9s %8s %7s  %s\n' scenario wall_s cpu_s cpu% child_cpu_s \
  bytes bytes/s threads children
printf '%s\n' "${results[@]}"
printf '\nkey to screen (? to the help dialog):\n'
printf '%s\n' "${latencies[@]}"
