#!/usr/bin/env bash
# compare_idle.sh: what two builds of the monitor cost while the user only
# looks at it, measured in one run, window after window in turn, so both
# see the same machine load.
#
# Usage: bench/compare_idle.sh [-t SECONDS] [-r ROUNDS] [-n SAMPLES] [-N BIG]
#                              [-s LIMIT] [-m LEAST] [-q PCT] [-S SCENARIOS] OLD NEW
#   -t SECONDS  length of each settled idle window (default 20)
#   -r ROUNDS   windows per binary and scenario, taken in turn (default 2)
#   -n SAMPLES  key presses timed per binary (default 10; 0 skips them)
#   -N BIG      instances of the large scenario (default 1000; 0 skips it)
#   -s LIMIT    seconds after the list shows by which the monitor must have
#               settled, or the window is not measured (default 180)
#   -m LEAST    seconds after the list shows before which the settled window
#               does not start (default 0), e.g. for work a monitor spreads
#               over its first minute
#   -S LIST     the scenarios to run, e.g. "idle10 idleBIG" (default all)
#   -q PCT      the tmux server counts as quiet at most PCT % of a core
#               above its busiest 2 s without a monitor (default 2)
#
# It builds nothing: give it two built binaries (Release builds). All of it
# happens in a temporary directory removed at the end, with HOME and
# TMUX_TMPDIR pointing into it and TMUX unset, so neither the user's home
# nor the user's tmux server is touched; the private tmux servers are
# killed at the end, also on Ctrl+C.
#
# Instances are made cheaply: a state file holds records with status
# Running whose tmux sessions ("qel_" + name) are created directly, 80 x 24,
# each running `sleep 100000` in a plain directory that stands for its
# worktree. Each binary has a home of its own; its state file is written
# afresh, and the instances' windows are set back to 80 x 24, before each
# run. Only one monitor runs at a time, in a 200 x 50 pane of the private
# server, in a git repository, with the first instance selected and the
# Preview tab shown. Scenarios:
#   idle10    10 idle instances;
#   idleBIG   BIG idle instances (on a server of their own);
#   talk10    10 instances, the selected one printing 4 lines a second;
#   talkC10   10 instances, the selected one printing without a pause, as
#             fast as a shell loop can (its session lives only for the
#             scenario, so that it loads neither the others nor the floors).
# Each run gives two rows:
#   0-10s     the first 10 s after the monitor shows its list, start-up
#             included (the monitor sizes the windows it shows, or every
#             agent's window, and counts lines);
#   settled   a window of SECONDS that starts once the monitor has settled:
#             the selected instance's window has the preview's size, no
#             instance's window changes its size any more (a monitor may
#             size only the window it shows, or all of them a few at a
#             time), and the tmux server's CPU over 2 s (one session
#             check period) is at most PCT % above that of the busiest 2 s
#             of the server alone (so that a server kept busy by a talker
#             can settle too). A run that has not settled LIMIT s after its
#             list showed is not measured and counts as "did not settle".
# Figures per row, averaged over the rounds:
#   start_ms  launch to the first instance's name on the screen
#   progs/s   programs the monitor starts (tmux, git), counted by small
#             wrappers put first on its PATH that log and exec the real one;
#             a tmux command carried by the monitor's control client is no
#             program and is not counted
#   mon%      the monitor's own CPU (utime+stime, /proc/<pid>/stat)
#   kids%     CPU of its children: those it has waited for (cutime+cstime)
#             and those still alive, with their descendants, such as its
#             long-lived `tmux -C` control client (found through
#             /proc/<pid>/task/*/children)
#   tmux%     CPU of the tmux server (which also draws the monitor's pane
#             and runs the instances' sessions)
#   total%    the three together, in per cent of one core
#   (a row "none" gives the tmux server's CPU over SECONDS, in 2 s
#   slices, with no monitor running: the floor under tmux%)
#   bytes/s   bytes the monitor writes to its terminal (pipe-pane -o)
#   +tmux%    tmux% less the floor: what the monitor adds to the server
#   settle_s  list shown to the start of the settled window (the checks
#             begin after the 0-10s row, so 12 s is the least); "k/R" tells
#             that only k of the R rounds settled, and the figures are theirs
# Then, per binary, SAMPLES times in the idle10 setup: "?" is sent at a
# random moment and the time until the help dialog is on the screen is
# taken (capture-pane polling, so it includes one send-keys and a few ms of
# polling resolution). Linux only (/proc).
set -euo pipefail

idle_seconds=20
rounds=2
samples=10
big=1000
settle_limit=180
settle_least=0
only_scenarios=""
quiet_pct=2
first_seconds=10
usage() {
  sed -n '6,19p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts "t:r:n:N:s:m:S:q:h" opt; do
  case $opt in
    t) idle_seconds=$OPTARG ;;
    r) rounds=$OPTARG ;;
    n) samples=$OPTARG ;;
    N) big=$OPTARG ;;
    s) settle_limit=$OPTARG ;;
    m) settle_least=$OPTARG ;;
    S) only_scenarios=$OPTARG ;;
    q) quiet_pct=$OPTARG ;;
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
children_files=(/proc/self/task/*/children)
[[ -r ${children_files[0]} ]] || { echo "needs /proc/<pid>/task/<tid>/children" >&2; exit 2; }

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

# CPU ticks of the live descendants of process $1 (not its own): for each,
# its own time and that of the children it has waited for. A child waited
# for later moves into its parent's cutime+cstime with all of that, so the
# two sums together only grow.
live_ticks() {
  local sum=0 queue=("$1") p f kid stat fields kids
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for f in /proc/"$p"/task/*/children; do
      kids=()
      read -r -a kids 2>/dev/null <"$f" || true
      for kid in "${kids[@]}"; do
        read -r stat 2>/dev/null <"/proc/$kid/stat" || continue
        read -r -a fields <<<"${stat##*) }"
        sum=$((sum + fields[11] + fields[12] + fields[13] + fields[14]))
        queue+=("$kid")
      done
    done
  done
  echo "$sum"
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

# The instances' sessions: qel_i0000 ... sleeping, qel_talker printing 4
# lines a second, and (for its scenario only) qel_talkc printing on and on.
talker=$work/talker
cat >"$talker" <<'EOF'
#!/bin/sh
i=1
while :; do echo "talker line $i"; i=$((i + 1)); sleep 0.25; done
EOF
ctalker=$work/ctalker
cat >"$ctalker" <<'EOF'
#!/bin/sh
i=1
while :; do echo "talker line $i"; i=$((i + 1)); done
EOF
chmod +x "$talker" "$ctalker"
# The size the instances' windows are made with, and set back to.
made_size=80x24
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
mkdir -p "$work/wt/talker" "$work/wt/talkc"
t new-session -d -s qel_talker -x 80 -y 24 -c "$work/wt/talker" "$talker"
small_pid=$(t display-message -p -t =keep: '#{pid}')
big_pid=""
if ((big > 0)); then
  echo "creating $big idle sessions" >&2
  TMUX_TMPDIR=$work/tmux-big make_sessions "$big"
  big_pid=$(TMUX_TMPDIR=$work/tmux-big "$tmux_bin" display-message -p -t =keep: '#{pid}')
fi
server_pid=$small_pid

# The names of a state of $1 records, the first named $2, one a line.
state_names() {
  local i name
  for ((i = 0; i < $1; i++)); do
    name=$(printf 'i%04d' "$i")
    ((i == 0)) && name=$2
    echo "$name"
  done
}

# Writes a state file of $2 records to $1, the first named $3.
write_state() {
  local file=$1 n=$2 first=$3 name sep=""
  mkdir -p "$(dirname "$file")"
  {
    printf '{\n  "instances": [\n'
    while read -r name; do
      printf '%s    {\n' "$sep"
      printf '      "title": "%s",\n      "frontier_path": "",\n' "$name"
      printf '      "worktree_path": "%s",\n' "$work/wt/$name"
      printf '      "tmux_session": "qel_%s",\n      "status": 1,\n' "$name"
      printf '      "program": "sleep 100000",\n'
      printf '      "created_at": "2026-12-21T10:00:00Z",\n'
      printf '      "tasks_done": 0,\n      "tasks_total": 0,\n'
      printf '      "current_tier": 0,\n      "current_task": ""\n    }'
      sep=$',\n'
    done < <(state_names "$n" "$first")
    printf '\n  ]\n}'
  } >"$file"
}

# Sets the windows of the state of $1 records, the first named $2, back to
# the size they were made with, in one tmux command file (0.15 s for a
# thousand), so that every run starts from the same windows.
reset_windows() {
  local file=$work/reset.tmux name
  state_names "$1" "$2" | while read -r name; do
    printf 'resize-window -t =qel_%s: -x %s -y %s\n' "$name" "${made_size%x*}" "${made_size#*x}"
  done >"$file"
  t source-file "$file"
}

pid=""
# Starts binary $1 (index) with a state of $2 records, the first named $3;
# sets pid, start_ms to the milliseconds until $3 is on the screen, and
# shown_at to that moment (SECONDS).
start_ms=""
shown_at=0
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
  shown_at=$SECONDS
  start_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f\n", (b - a) * 1000 }')
}

stop_monitor() {
  t kill-session -t =mon: 2>/dev/null || true
  while [[ -n $pid && -e /proc/$pid ]]; do sleep 0.05; done
  pid=""
}

# One reading for a window: time, the monitor's ticks, its children's
# (waited for and alive), the server's, and the programs started so far.
reading() {
  local m s kids
  m=$(cpu_ticks "$pid")
  kids=$(live_ticks "$pid")
  s=$(cpu_ticks "$server_pid")
  echo "$(now) ${m% *} $((${m#* } + kids)) ${s% *} $(calls)"
}

# Figures of a window of $2 seconds that starts now: start_ms ($1) progs/s
# mon% kids% tmux% total% bytes/s
measure_window() {
  local start_ms=$1 seconds=$2 out=$work/out.$RANDOM r0 r1 bytes
  : >"$out"
  t pipe-pane -o -t =mon: "cat >>'$out'"
  r0=$(reading)
  sleep "$seconds"
  r1=$(reading)
  t pipe-pane -t =mon:
  sleep 0.3
  bytes=$(wc -c <"$out" | tr -d ' ')
  awk -v sm="$start_ms" -v r0="$r0" -v r1="$r1" -v bytes="$bytes" -v hz="$hz" 'BEGIN {
      split(r0, a, " "); split(r1, b, " ")
      w = b[1] - a[1]
      mon = 100 * (b[2] - a[2]) / hz / w
      kids = 100 * (b[3] - a[3]) / hz / w
      srv = 100 * (b[4] - a[4]) / hz / w
      printf "%s %.2f %.2f %.2f %.2f %.2f %.0f\n", sm, (b[5] - a[5]) / w, mon, kids, srv,
             mon + kids + srv, bytes / w }'
}

# The server's CPU in per cent over $1 seconds from now.
server_cpu() {
  local s0 s1 t0 t1
  s0=$(cpu_ticks "$server_pid")
  t0=$(now)
  sleep "$1"
  s1=$(cpu_ticks "$server_pid")
  t1=$(now)
  awk -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {
    split(s0, x, " "); split(s1, y, " "); printf "%.2f", 100 * (y[1] - x[1]) / hz / (t1 - t0) }'
}

# The server's CPU with no monitor, over $1 seconds taken in 2 s slices:
# the mean in per cent, and that of the busiest slice.
floor_cpu() {
  local slices=$(($1 / 2)) i all=()
  ((slices > 0)) || slices=1
  for ((i = 0; i < slices; i++)); do all+=("$(server_cpu 2)"); done
  printf '%s\n' "${all[@]}" | awk '{ s += $1; if ($1 > m) m = $1 } END { printf "%.2f %.2f", s / NR, m }'
}

# Waits until the monitor of a state of $1 records, the first named $2,
# has settled (see the header), $3 being the server's CPU in its busiest
# 2 s without a monitor. Sets
# settle_s to the seconds from the list shown to settled; fails when it
# has not settled settle_limit seconds after the list showed.
settle_s=""
# The sizes of the windows of the sessions named in file $1, one a line.
window_sizes() {
  t list-windows -a -F '#{session_name} #{window_width}x#{window_height}' |
    awk 'NR == FNR { ours[$1] = 1; next } ($1 in ours)' "$1" - | sort
}
wait_settled() {
  local n=$1 first=$2 busiest=$3 deadline=$((shown_at + settle_limit)) size="" names cpu="" wrong=""
  names=$work/names
  state_names "$n" "$first" | sed 's/^/qel_/' >"$names"
  # The preview's size: the selected instance's window is resized first.
  while ((SECONDS < deadline)); do
    size=$(t display-message -p -t "=qel_$first:" '#{window_width}x#{window_height}' || true)
    [[ $size != "$made_size" ]] && break
    sleep 0.1
  done
  # Settled: no window of an instance changes its size over one check
  # (the monitor resizes only the windows it shows, or every one of them,
  # a few a tick), and the server is quiet.
  local before="" after=""
  while ((SECONDS < deadline && SECONDS < shown_at + settle_least)); do sleep 0.5; done
  while ((SECONDS < deadline)); do
    before=$(window_sizes "$names")
    cpu=$(server_cpu 2)
    after=$(window_sizes "$names")
    if [[ $before == "$after" ]]; then
      wrong=0
      if awk -v c="$cpu" -v f="$busiest" -v q="$quiet_pct" 'BEGIN { exit !(c <= f + q) }'; then
        settle_s=$((SECONDS - shown_at))
        return 0
      fi
    else
      wrong=$(diff <(echo "$before") <(echo "$after") | grep -c '^>' || true)
    fi
  done
  if [[ -z $size ]]; then
    echo "    did not settle in ${settle_limit}s (the limit ran out before the first check)" >&2
  elif [[ $size == "$made_size" ]]; then
    echo "    did not settle in ${settle_limit}s (qel_$first kept its size $made_size)" >&2
  elif [[ -z $wrong || $wrong != 0 ]]; then
    echo "    did not settle in ${settle_limit}s (${wrong:-some} windows still" \
      "changing size)" >&2
  else
    echo "    did not settle in ${settle_limit}s (server ${cpu}% against ${busiest}% in its" \
      "busiest 2 s alone)" >&2
  fi
  return 1
}

# Sums of figures per scenario, binary and row, and the rounds they hold.
declare -A sums counts
add_figures() {
  sums[$1]=$(awk -v s="${sums[$1]:-0 0 0 0 0 0 0 0}" -v f="$2" 'BEGIN {
    n = split(f, b, " "); split(s, a, " ")
    for (i = 1; i <= 8; i++) printf "%s%.4f", (i > 1 ? " " : ""), a[i] + (i <= n ? b[i] : 0) }')
  counts[$1]=$((${counts[$1]:-0} + 1))
}

scenario_args() {
  case $1 in
    idle10) echo "10 i0000 small" ;;
    idleBIG) echo "$big i0000 big" ;;
    talk10) echo "10 talker small" ;;
    talkC10) echo "10 talkc small" ;;
  esac
}
# What a scenario needs beyond the sessions made at the start, and its end.
scenario_begin() {
  if [[ $1 == talkC10 ]]; then
    t new-session -d -s qel_talkc -x 80 -y 24 -c "$work/wt/talkc" "$ctalker"
  fi
  return 0
}
scenario_end() {
  if [[ $1 == talkC10 ]]; then t kill-session -t =qel_talkc: 2>/dev/null || true; fi
  return 0
}

declare -A floors busiests
scenarios=(idle10 talk10 talkC10)
((big > 0)) && scenarios=(idle10 idleBIG talk10 talkC10)
if [[ -n $only_scenarios ]]; then read -r -a scenarios <<<"$only_scenarios"; fi

what=$(printf '%s' "${scenarios[*]}")
echo "old: ${binaries[0]}" >&2
echo "new: ${binaries[1]}" >&2
echo "windows of ${first_seconds}s from the list and ${idle_seconds}s settled, $rounds rounds;" \
  "scenarios: ${what//BIG/$big}" >&2
for sc in "${scenarios[@]}"; do
  read -r n first server <<<"$(scenario_args "$sc")"
  export TMUX_TMPDIR=$work/tmux-$server
  server_pid=$small_pid
  [[ $server == big ]] && server_pid=$big_pid
  scenario_begin "$sc"
  echo "  ${sc//BIG/$big} tmux server alone" >&2
  read -r floor busiest <<<"$(floor_cpu "$idle_seconds")"
  floors[$sc]=$floor
  busiests[$sc]=$busiest
  for ((r = 0; r < rounds; r++)); do
    # Alternate which binary goes first.
    order=(0 1)
    ((r % 2)) && order=(1 0)
    for b in "${order[@]}"; do
      echo "  ${sc//BIG/$big} round $((r + 1)) ${labels[$b]}" >&2
      reset_windows "$n" "$first"
      sleep 0.5
      start_monitor "$b" "$n" "$first"
      fig=$(measure_window "$start_ms" "$first_seconds")
      echo "    0-${first_seconds}s $fig" >&2
      add_figures "$sc/$b/first" "$fig"
      if wait_settled "$n" "$first" "${busiests[$sc]}"; then
        fig=$(measure_window "$start_ms" "$idle_seconds")
        echo "    settled after ${settle_s}s: $fig" >&2
        add_figures "$sc/$b/settled" "$fig $settle_s"
      fi
      stop_monitor
    done
  done
  scenario_end "$sc"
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
printf '%s s from the list shown (0-%ss), %s s once settled, mean of %s rounds, 200 x 50;' \
  "$first_seconds" "$first_seconds" "$idle_seconds" "$rounds"
printf ' CPU in %% of one core\n\n'
printf '%-16s %-4s %9s %8s %7s %7s %7s %7s %9s %7s %9s\n' scenario bin start_ms progs/s mon% \
  kids% tmux% total% bytes/s +tmux% settle_s
for sc in "${scenarios[@]}"; do
  label=${sc//BIG/$big}
  printf '%-16s %-4s %9s %8s %7s %7s %7.2f\n' "$label" none - - - - "${floors[$sc]}"
  for row in first settled; do
    name=$label
    [[ $row == first ]] && name="$label 0-${first_seconds}s"
    for b in 0 1; do
      key=$sc/$b/$row
      k=${counts[$key]:-0}
      if ((k == 0)); then
        printf '%-16s %-4s %9s\n' "$name" "${labels[$b]}" "did not settle"
        continue
      fi
      awk -v l="$name" -v bin="${labels[$b]}" -v s="${sums[$key]}" -v k="$k" -v r="$rounds" \
        -v floor="${floors[$sc]}" -v row="$row" 'BEGIN {
        split(s, a, " ")
        settle = row == "first" ? "-" : sprintf("%.0f", a[8] / k)
        if (row != "first" && k < r) settle = settle " " k "/" r
        printf "%-16s %-4s %9.0f %8.2f %7.2f %7.2f %7.2f %7.2f %9.0f %7.2f %9s\n", l, bin,
               a[1] / k, a[2] / k, a[3] / k, a[4] / k, a[5] / k, a[6] / k, a[7] / k,
               a[5] / k - floor, settle }'
    done
  done
done
if ((${#latencies[@]})); then
  printf '\nkey to screen (? to the help dialog), idle10:\n'
  printf '%s\n' "${latencies[@]}"
fi
