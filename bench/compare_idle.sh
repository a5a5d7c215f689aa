#!/usr/bin/env bash
# compare_idle.sh: what two builds of the monitor cost while the user only
# looks at it, measured in one run, window after window in turn, so both
# see the same machine load.
#
# Usage: bench/compare_idle.sh [-t SECONDS] [-r ROUNDS] [-n SAMPLES] [-N BIG] OLD NEW
#   -t SECONDS  length of each idle window (default 20)
#   -r ROUNDS   windows per binary and scenario, taken in turn (default 2)
#   -n SAMPLES  key presses timed per binary (default 10; 0 skips them)
#   -N BIG      instances of the large scenario (default 1000; 0 skips it)
#
# It builds nothing: give it two built binaries (Release builds). All of it
# happens in a temporary directory removed at the end, with HOME and
# TMUX_TMPDIR pointing into it and TMUX unset, so neither the user's home
# nor the user's tmux server is touched; the private tmux server is killed
# at the end, also on Ctrl+C.
#
# Instances are made cheaply: a state file holds records with status
# Running whose tmux sessions ("qel_" + name) are created directly, each
# running `sleep 100000` in a plain directory that stands for its worktree.
# Each binary has a home of its own; its state file is written afresh
# before each window. Only one monitor runs at a time, in a 200 x 50 pane
# of the private server, in a git repository, with the first instance
# selected and the Preview tab shown. Scenarios:
#   idle10    10 idle instances;
#   idleBIG   BIG idle instances;
#   talk10    10 instances, the selected one printing 4 lines a second.
# A window starts 2 s after the monitor shows its list and lasts SECONDS.
# Figures per window, averaged over the rounds:
#   start_ms  launch to the first instance's name on the screen
#   progs/s   programs the monitor starts (tmux, git), counted by small
#             wrappers put first on its PATH that log and exec the real one
#   mon%      the monitor's own CPU (utime+stime, /proc/<pid>/stat)
#   kids%     CPU of the children it has waited for (cutime+cstime)
#   tmux%     CPU of the tmux server (which also draws the monitor's pane
#             and runs the instances' sessions)
#   total%    the three together, in per cent of one core
#   (a row "none" gives the tmux server's CPU over one window with no
#   monitor running: the floor under tmux%)
#   bytes/s   bytes the monitor writes to its terminal (pipe-pane -o)
# Then, per binary, SAMPLES times in the idle10 setup: "?" is sent at a
# random moment and the time until the help dialog is on the screen is
# taken (capture-pane polling, so it includes one send-keys and a few ms of
# polling resolution). Linux only (/proc).
set -euo pipefail

idle_seconds=20
rounds=2
samples=10
big=1000
usage() {
  sed -n '6,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts "t:r:n:N:h" opt; do
  case $opt in
    t) idle_seconds=$OPTARG ;;
    r) rounds=$OPTARG ;;
    n) samples=$OPTARG ;;
    N) big=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 2 ]] || usage
binaries=()
for b in "$1" "$2"; do
  [[ -x $b && ! -d $b ]] || { echo "not an executable: $b" >&2; exit 2; }
  binaries+=("$(cd "$(dirname "$b")" && pwd)/$(basename "$b")")
done
labels=(old new)
[[ -r /proc/self/stat ]] || { echo "needs /proc (Linux)" >&2; exit 2; }

tmux_bin=$(command -v tmux) || { echo "tmux not found" >&2; exit 2; }
git_bin=$(command -v git) || { echo "git not found" >&2; exit 2; }
cc_bin=$(command -v cc || command -v gcc || command -v clang) || { echo "no C compiler" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-compare.XXXXXX")
work=$(cd "$work" && pwd -P)
unset TMUX TMUX_PANE
export HOME=$work/home
mkdir -p "$work/tmux-small" "$work/tmux-big" "$HOME"
# Two private servers: a small one with the few sessions of the 10-instance
# scenarios, and one with the BIG sessions, so that neither scenario pays
# for the other's sessions.
export TMUX_TMPDIR=$work/tmux-small

cleanup() {
  TMUX_TMPDIR=$work/tmux-small "$tmux_bin" kill-server >/dev/null 2>&1 || true
  TMUX_TMPDIR=$work/tmux-big "$tmux_bin" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

t() { "$tmux_bin" "$@"; }
screen() { t capture-pane -p -t =mon: 2>/dev/null || true; }

# Waits up to $2 seconds (default 30) for the screen to show $1.
wait_screen() {
  local deadline=$((SECONDS + ${2:-30}))
  until [[ $(screen) == *"$1"* ]]; do
    if ((SECONDS >= deadline)); then
      echo "timed out waiting for \"$1\"; the screen:" >&2
      screen >&2
      return 1
    fi
    sleep 0.02
  done
}

now() { printf '%s\n' "${EPOCHREALTIME/,/.}"; }
hz=$(getconf CLK_TCK)

# "own children" CPU ticks of process $1.
cpu_ticks() {
  local stat fields
  stat=$(</proc/"$1"/stat)
  read -r -a fields <<<"${stat##*) }"  # fields[0] is field 3, the state
  echo "$((fields[11] + fields[12])) $((fields[13] + fields[14]))"
}

calls_log=$work/calls.log
: >"$calls_log"
calls() { wc -l <"$calls_log" | tr -d ' '; }

# Counting wrappers: a few lines of C, so counting costs one exec and one
# append, not a shell.
mkdir -p "$work/shims"
cat >"$work/shims/wrap.c" <<'EOF'
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  int fd = open(LOG, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    (void)!write(fd, NAME "\n", strlen(NAME) + 1);
    close(fd);
  }
  argv[0] = (char*)REAL;
  execv(REAL, argv);
  return 127;
}
EOF
for prog in tmux git; do
  real=$tmux_bin
  [[ $prog == git ]] && real=$git_bin
  "$cc_bin" -O2 -o "$work/shims/$prog" "$work/shims/wrap.c" \
    -DLOG="\"$calls_log\"" -DNAME="\"$prog\"" -DREAL="\"$real\""
done
monitor_path=$work/shims:$PATH

# The repository the monitor runs in.
repo=$work/app
mkdir -p "$repo"
echo "a file" >"$repo/a.txt"
"$git_bin" -C "$repo" init -q -b main
"$git_bin" -C "$repo" add a.txt
"$git_bin" -C "$repo" -c user.name=bench -c user.email=bench@example.com commit -q -m init

# The instances' sessions: qel_i0000 ... sleeping, qel_talker printing.
talker=$work/talker
cat >"$talker" <<'EOF'
#!/bin/sh
i=1
while :; do echo "talker line $i"; i=$((i + 1)); sleep 0.25; done
EOF
chmod +x "$talker"
# Starts the server of TMUX_TMPDIR with $1 sleeping sessions.
make_sessions() {
  local i name
  t -f /dev/null new-session -d -s keep -x 80 -y 24 "sleep 100000"
  for ((i = 0; i < $1; i++)); do
    name=$(printf 'i%04d' "$i")
    mkdir -p "$work/wt/$name"
    t new-session -d -s "qel_$name" -x 80 -y 24 -c "$work/wt/$name" "sleep 100000"
  done
}
make_sessions 10
mkdir -p "$work/wt/talker"
t new-session -d -s qel_talker -x 200 -y 50 -c "$work/wt/talker" "$talker"
small_pid=$(t display-message -p -t =keep: '#{pid}')
big_pid=""
if ((big > 0)); then
  echo "creating $big idle sessions" >&2
  TMUX_TMPDIR=$work/tmux-big make_sessions "$big"
  big_pid=$(TMUX_TMPDIR=$work/tmux-big "$tmux_bin" display-message -p -t =keep: '#{pid}')
fi
server_pid=$small_pid

# Writes a state file of $2 records to $1, the first named $3.
write_state() {
  local file=$1 n=$2 first=$3 i name sep=""
  mkdir -p "$(dirname "$file")"
  {
    printf '{\n  "instances": [\n'
    for ((i = 0; i < n; i++)); do
      name=$(printf 'i%04d' "$i")
      ((i == 0)) && name=$first
      printf '%s    {\n' "$sep"
      printf '      "title": "%s",\n      "frontier_path": "",\n' "$name"
      printf '      "worktree_path": "%s",\n' "$work/wt/$name"
      printf '      "tmux_session": "qel_%s",\n      "status": 1,\n' "$name"
      printf '      "program": "sleep 100000",\n'
      printf '      "created_at": "2026-12-21T10:00:00Z",\n'
      printf '      "tasks_done": 0,\n      "tasks_total": 0,\n'
      printf '      "current_tier": 0,\n      "current_task": ""\n    }'
      sep=$',\n'
    done
    printf '\n  ]\n}'
  } >"$file"
}

pid=""
# Starts binary $1 (index) with a state of $2 records, the first named $3;
# sets pid, and start_ms to the milliseconds until $3 is on the screen.
start_ms=""
start_monitor() {
  local home=$work/home-${labels[$1]} t0 t1
  rm -rf "$home"
  write_state "$home/.corvalith-monitor/state.json" "$2" "$3"
  t0=$(now)
  t new-session -d -s mon -x 200 -y 50 -c "$repo" \
    "exec env HOME='$home' PATH='$monitor_path' '${binaries[$1]}' monitor -p 'sleep 100000'"
  pid=$(t display-message -p -t =mon: '#{pane_pid}')
  wait_screen "$3"
  t1=$(now)
  start_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f\n", (b - a) * 1000 }')
}

stop_monitor() {
  t kill-session -t =mon: 2>/dev/null || true
  while [[ -n $pid && -e /proc/$pid ]]; do sleep 0.05; done
  pid=""
}

# Figures of one window: start_ms progs/s mon% kids% tmux% total% bytes/s
measure_window() {
  local start_ms=$1 out=$work/out.$RANDOM m0 m1 s0 s1 c0 c1 t0 t1 bytes
  : >"$out"
  sleep 2
  t pipe-pane -o -t =mon: "cat >>'$out'"
  m0=$(cpu_ticks "$pid")
  s0=$(cpu_ticks "$server_pid")
  c0=$(calls)
  t0=$(now)
  sleep "$idle_seconds"
  m1=$(cpu_ticks "$pid")
  s1=$(cpu_ticks "$server_pid")
  c1=$(calls)
  t1=$(now)
  t pipe-pane -t =mon:
  sleep 0.3
  bytes=$(wc -c <"$out" | tr -d ' ')
  awk -v sm="$start_ms" -v m0="$m0" -v m1="$m1" -v s0="$s0" -v s1="$s1" -v c0="$c0" -v c1="$c1" \
    -v t0="$t0" -v t1="$t1" -v bytes="$bytes" -v hz="$hz" 'BEGIN {
      split(m0, a, " "); split(m1, b, " "); split(s0, x, " "); split(s1, y, " ")
      w = t1 - t0
      mon = 100 * (b[1] - a[1]) / hz / w
      kids = 100 * (b[2] - a[2]) / hz / w
      srv = 100 * (y[1] - x[1]) / hz / w
      printf "%s %.2f %.2f %.2f %.2f %.2f %.0f\n", sm, (c1 - c0) / w, mon, kids, srv,
             mon + kids + srv, bytes / w }'
}

declare -A sums
scenario_args() {
  case $1 in
    idle10) echo "10 i0000 small" ;;
    idleBIG) echo "$big i0000 big" ;;
    talk10) echo "10 talker small" ;;
  esac
}

# The server's own CPU in per cent over one window with no monitor: the
# floor under the tmux% of the scenario.
floor_cpu() {
  local s0 s1 t0 t1
  s0=$(cpu_ticks "$server_pid")
  t0=$(now)
  sleep "$idle_seconds"
  s1=$(cpu_ticks "$server_pid")
  t1=$(now)
  awk -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {
    split(s0, x, " "); split(s1, y, " "); printf "%.2f", 100 * (y[1] - x[1]) / hz / (t1 - t0) }'
}
declare -A floors
scenarios=(idle10 talk10)
((big > 0)) && scenarios=(idle10 idleBIG talk10)

what=$(printf '%s' "${scenarios[*]}")
echo "old: ${binaries[0]}" >&2
echo "new: ${binaries[1]}" >&2
echo "windows of ${idle_seconds}s, $rounds rounds; scenarios: ${what//BIG/$big}" >&2
for sc in "${scenarios[@]}"; do
  read -r n first server <<<"$(scenario_args "$sc")"
  export TMUX_TMPDIR=$work/tmux-$server
  server_pid=$small_pid
  [[ $server == big ]] && server_pid=$big_pid
  echo "  ${sc//BIG/$big} tmux server alone" >&2
  floors[$sc]=$(floor_cpu)
  for ((r = 0; r < rounds; r++)); do
    # Alternate which binary goes first.
    order=(0 1)
    ((r % 2)) && order=(1 0)
    for b in "${order[@]}"; do
      echo "  ${sc//BIG/$big} round $((r + 1)) ${labels[$b]}" >&2
      start_monitor "$b" "$n" "$first"
      fig=$(measure_window "$start_ms")
      stop_monitor
      echo "    $fig" >&2
      key="$sc/$b"
      sums[$key]=$(awk -v s="${sums[$key]:-0 0 0 0 0 0 0}" -v f="$fig" 'BEGIN {
        split(s, a, " "); split(f, b, " ")
        for (i = 1; i <= 7; i++) printf "%s%.4f", (i > 1 ? " " : ""), a[i] + b[i] }')
    done
  done
done

latencies=()
export TMUX_TMPDIR=$work/tmux-small
server_pid=$small_pid
if ((samples > 0)); then
  for b in 0 1; do
    echo "  keys ${labels[$b]}" >&2
    start_monitor "$b" 10 i0000
    sleep 2
    ms=()
    for ((i = 0; i < samples; i++)); do
      sleep "0.$((RANDOM % 9 + 1))"
      t0=$(now)
      t send-keys -t =mon: '?'
      deadline=$((SECONDS + 10))
      until [[ $(screen) == *"Keyboard Shortcuts"* ]]; do
        ((SECONDS < deadline)) || { echo "no help dialog after a key" >&2; exit 1; }
      done
      t1=$(now)
      ms+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
      t send-keys -t =mon: '?'
      deadline=$((SECONDS + 10))
      while [[ $(screen) == *"Keyboard Shortcuts"* ]]; do
        ((SECONDS < deadline)) || { echo "help dialog stays" >&2; exit 1; }
      done
      sleep 0.3
    done
    stop_monitor
    latencies+=("$(printf '%s\n' "${ms[@]}" | sort -n | awk -v l="${labels[$b]}" '
      { v[NR] = $1 }
      END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%-4s min %6.1f  median %6.1f  max %6.1f ms  of %d", l, v[1], m, v[NR], NR }')")
  done
fi

printf '\nold: %s\nnew: %s\n' "${binaries[0]}" "${binaries[1]}"
printf '%s s windows, mean of %s rounds, 200 x 50; CPU in %% of one core\n\n' "$idle_seconds" "$rounds"
printf '%-12s %-4s %9s %8s %7s %7s %7s %7s %9s\n' scenario bin start_ms progs/s mon% kids% \
  tmux% total% bytes/s
for sc in "${scenarios[@]}"; do
  printf '%-12s %-4s %9s %8s %7s %7s %7.2f\n' "${sc//BIG/$big}" none - - - - "${floors[$sc]}"
  for b in 0 1; do
    awk -v l="${sc//BIG/$big}" -v bin="${labels[$b]}" -v s="${sums[$sc/$b]}" -v r="$rounds" 'BEGIN {
      split(s, a, " ")
      printf "%-12s %-4s %9.0f %8.2f %7.2f %7.2f %7.2f %7.2f %9.0f\n", l, bin, a[1] / r, a[2] / r,
             a[3] / r, a[4] / r, a[5] / r, a[6] / r, a[7] / r }'
  done
done
if ((${#latencies[@]})); then
  printf '\nkey to screen (? to the help dialog), idle10:\n'
  printf '%s\n' "${latencies[@]}"
fi
