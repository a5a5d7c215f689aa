#!/usr/bin/env bash
# attach_throughput.sh: how fast a busy agent's output reaches the user's
# terminal while the user is attached to it, with plain `tmux attach` and
# through two builds of the monitor (Enter on the instance), and what the
# monitor costs meanwhile.
#
# Usage: bench/attach_throughput.sh [-t SECONDS] [-r ROUNDS] [-s SCENARIO] [-R MBPS] OLD NEW
#   -t SECONDS   length of each measuring window (default 10)
#   -r ROUNDS    windows per way of attaching and scenario, taken in turn
#                (default 3)
#   -s SCENARIO  pty, pane or both (default both)
#   -R MBPS      how fast the agent prints, in 10^6 bytes a second; 0 (the
#                default) as fast as it can
#
# It builds nothing: give it two built binaries (Release builds). All of it
# happens in a temporary directory removed at the end, with HOME and
# TMUX_TMPDIR pointing into it and TMUX unset, so neither the user's home
# nor the user's tmux server is touched; the private tmux server is killed
# at the end, also on Ctrl+C.
#
# The agent is a tmux session qel_talker whose pane prints numbered lines,
# as fast as it can or at MBPS (a small C program compiled here: a burst
# every 10 ms). As fast as it can, the tmux server spends a whole core on
# the pane, and a client may fall into tmux's throttled mode and stay
# there (only redraws of the whole screen then reach the terminal), plain
# tmux attach too, now and then. On the user's terminal runs either
# `tmux attach-session -t =qel_talker:` (plain) or `corvalith monitor`
# (old, new) with a state file of one Running record for that session,
# into which Enter is typed once the monitor shows the instance. The
# user's terminal is, per scenario:
#   pty   a 200 x 50 pseudo-terminal whose master a small C reader
#         (compiled here) reads as fast as it can, counting bytes;
#   pane  a 200 x 50 pane of the same tmux server (the monitor run inside
#         tmux, the client nested in its pane), whose output is counted
#         with pipe-pane: a terminal that parses what it gets, and is
#         slower for it.
# A window starts 2 s after a client is attached to the session and lasts
# SECONDS. Figures per window, the median over the rounds:
#   MB/s       bytes the terminal received, per second (10^6 bytes)
#   ratio      MB/s against plain tmux attach's
#   discarded/s  bytes per second that tmux threw away for the attached
#              client because it could not write them fast enough (the
#              growth of #{client_discarded} over the window): more than
#              0 means tmux throttled it
#   mon%       CPU of the monitor process (every thread; utime+stime from
#              /proc/PID/stat) in per cent of one core
#   ctl%       CPU of the monitor's control-mode tmux client
#   client%    CPU of the attached tmux client (plain: the tmux attach
#              itself; monitor: the client it started)
#   server%    CPU of the tmux server
#   thr        windows out of the rounds in which tmux discarded anything
# Linux only (/proc).
set -euo pipefail

seconds=10
rounds=3
scenarios=(pty pane)
rate=0
usage() {
  sed -n '7,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts "t:r:s:R:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    r) rounds=$OPTARG ;;
    R) rate=$OPTARG ;;
    s)
      case $OPTARG in
        pty | pane) scenarios=("$OPTARG") ;;
        both) scenarios=(pty pane) ;;
        *) usage ;;
      esac
      ;;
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
[[ -r /proc/self/stat ]] || { echo "needs /proc (Linux)" >&2; exit 2; }
tmux_bin=$(command -v tmux) || { echo "tmux not found" >&2; exit 2; }
git_bin=$(command -v git) || { echo "git not found" >&2; exit 2; }
cc_bin=$(command -v cc || command -v gcc || command -v clang) || { echo "no C compiler" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-attach.XXXXXX")
work=$(cd "$work" && pwd -P)
unset TMUX TMUX_PANE
export HOME=$work/home
export TMUX_TMPDIR=$work/tmux
export TERM=xterm-256color
mkdir -p "$HOME" "$TMUX_TMPDIR"

reader_pid=""
cleanup() {
  if [[ -n $reader_pid ]]; then kill "$reader_pid" 2>/dev/null || true; fi
  "$tmux_bin" kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

t() { "$tmux_bin" "$@"; }
now() { printf '%s\n' "${EPOCHREALTIME/,/.}"; }
hz=$(getconf CLK_TCK)

# The user's terminal: runs the command after "--" on a new pseudo-terminal
# (its controlling terminal) and reads the master as fast as it can. It
# writes "pid PID" to LOG at the start; once TRIGGER has shown in the
# output it waits DELAY ms and types Enter (no Enter when TRIGGER is "");
# on SIGUSR1 it writes "BYTES SECONDS" (bytes so far, the time) to LOG; on
# SIGTERM it hangs the terminal up and ends its child.
cat >"$work/reader.c" <<'EOF'
#define _GNU_SOURCE
#include <errno.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t report, stop;
static void on_usr1(int s) { (void)s; report = 1; }
static void on_term(int s) { (void)s; stop = 1; }
static double seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 7 || strcmp(argv[5], "--") != 0) return 2;
  struct winsize ws = {0};
  ws.ws_col = (unsigned short)atoi(argv[1]);
  ws.ws_row = (unsigned short)atoi(argv[2]);
  const char* trigger = argv[3];
  const int delay = atoi(argv[4]);
  FILE* log = fopen(getenv("READER_LOG"), "w");
  if (log == NULL) return 2;
  int master, slave;
  if (openpty(&master, &slave, NULL, NULL, &ws) < 0) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (slave > 2) close(slave);
    execvp(argv[6], argv + 6);
    _exit(127);
  }
  close(slave);
  fprintf(log, "pid %d\n", (int)pid);
  fflush(log);
  struct sigaction sa = {0};
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, NULL);
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, NULL);
  static char buf[1 << 16];
  char window[256];
  size_t kept = 0;
  unsigned long long total = 0;
  int seen = trigger[0] == '\0', entered = trigger[0] == '\0';
  double enterAt = 0;
  while (!stop) {
    if (report) {
      report = 0;
      fprintf(log, "%llu %.6f\n", total, seconds());
      fflush(log);
    }
    if (seen && !entered && seconds() >= enterAt) {
      (void)!write(master, "\r", 1);
      entered = 1;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(master, &fds);
    struct timeval tv = {0, 20000};
    int r = select(master + 1, &fds, NULL, NULL, &tv);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += (unsigned long long)n;
    if (!seen) {
      // The end of the reads before, joined with this one.
      static char joined[sizeof window + sizeof buf];
      memcpy(joined, window, kept);
      memcpy(joined + kept, buf, (size_t)n);
      const size_t all = kept + (size_t)n;
      if (memmem(joined, all, trigger, strlen(trigger)) != NULL) {
        seen = 1;
        enterAt = seconds() + delay / 1000.0;
      }
      kept = all < sizeof window ? all : sizeof window;
      memcpy(window, joined + all - kept, kept);
    }
  }
  close(master);  // the terminal hangs up
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  return 0;
}
EOF
"$cc_bin" -O2 -o "$work/reader" "$work/reader.c" -lutil

# The agent: numbered lines on its standard output, BYTES a second in a
# burst every 10 ms, or as fast as it can with 0.
cat >"$work/talker.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const long rate = argc > 1 ? atol(argv[1]) : 0;
  static char buf[1 << 16];
  unsigned long line = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (1) {
    size_t want = rate > 0 ? (size_t)(rate / 100) : sizeof buf - 128;
    if (want > sizeof buf - 128) want = sizeof buf - 128;
    size_t n = 0;
    while (n < want) {
      n += (size_t)snprintf(buf + n, sizeof buf - n,
                            "%08lu corvalith attach throughput: a line of an agent that prints fast\n",
                            ++line);
    }
    for (size_t off = 0; off < n;) {
      ssize_t w = write(1, buf + off, n - off);
      if (w <= 0) return 0;
      off += (size_t)w;
    }
    if (rate > 0) {
      next.tv_nsec += 10000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec += 1;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
  }
}
EOF
"$cc_bin" -O2 -o "$work/talker" "$work/talker.c"

# The repository the monitor runs in, and the agent's "worktree".
repo=$work/app
mkdir -p "$repo" "$work/wt/talker"
echo "a file" >"$repo/a.txt"
"$git_bin" -C "$repo" init -q -b main
"$git_bin" -C "$repo" add a.txt
"$git_bin" -C "$repo" -c user.name=bench -c user.email=bench@example.com commit -q -m init

t -f /dev/null new-session -d -s keep -x 80 -y 24 "sleep 100000"
rate_bytes=$(awk -v r="$rate" 'BEGIN { printf "%.0f", r * 1e6 }')
t new-session -d -s qel_talker -x 200 -y 50 -c "$work/wt/talker" "'$work/talker' $rate_bytes"
server_pid=$(t display-message -p -t =keep: '#{pid}')

write_state() {
  local file=$1
  mkdir -p "$(dirname "$file")"
  cat >"$file" <<EOF
{
  "instances": [
    {
      "title": "talker",
      "frontier_path": "",
      "worktree_path": "$work/wt/talker",
      "tmux_session": "qel_talker",
      "status": 1,
      "program": "sleep 100000",
      "created_at": "2026-12-21T10:00:00Z",
      "tasks_done": 0,
      "tasks_total": 0,
      "current_tier": 0,
      "current_task": ""
    }
  ]
}
EOF
}

# utime+stime ticks of process $1 (0 when it is gone or none is given).
ticks() {
  local stat fields
  [[ -n $1 ]] || { echo 0; return; }
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  read -r -a fields <<<"${stat##*) }"  # fields[0] is field 3, the state
  echo $((fields[11] + fields[12]))
}

# The children of process $1 whose command line matches the pattern $2.
child_matching() {
  local p stat fields cmd
  for p in /proc/[0-9]*; do
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    read -r -a fields <<<"${stat##*) }"
    [[ ${fields[1]} == "$1" ]] || continue
    cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null) || continue
    if [[ $cmd =~ $2 ]]; then echo "${p#/proc/}"; return; fi
  done
}

# The discarded bytes of the clients attached to qel_talker that are not
# in control mode, summed.
discarded() {
  t list-clients -t =qel_talker: -F '#{client_control_mode} #{client_discarded}' 2>/dev/null |
    awk '$1 != 1 { s += $2 } END { print s + 0 }'
}
attached_clients() {
  t list-clients -t =qel_talker: -F '#{client_control_mode}' 2>/dev/null | grep -c '^0$' || true
}

log=$work/reader.log
# Waits up to 30 s for the line count of the reader's log to reach $1.
wait_log_lines() {
  local deadline=$((SECONDS + 30))
  until [[ -s $log && $(wc -l <"$log") -ge $1 ]]; do
    ((SECONDS < deadline)) || { echo "the reader did not answer" >&2; return 1; }
    sleep 0.05
  done
}

# The command of way $1 on the user's terminal (as one shell word list).
monitor_command() {
  local bin=${binaries[0]}
  [[ $1 == new ]] && bin=${binaries[1]}
  rm -rf "$HOME/.corvalith-monitor"
  write_state "$HOME/.corvalith-monitor/state.json"
  printf "cd '%s' && exec '%s' monitor -p 'sleep 100000'" "$repo" "$bin"
}

screen() { t capture-pane -p -t =term: 2>/dev/null || true; }

# Starts way $1 on the terminal of scenario $2; sets pid to the process on
# the terminal.
pid=""
start_way() {
  local way=$1 scenario=$2 deadline
  case $scenario in
    pty)
      : >"$log"
      if [[ $way == plain ]]; then
        READER_LOG=$log "$work/reader" 200 50 "" 0 -- \
          "$tmux_bin" attach-session -t =qel_talker: &
      else
        READER_LOG=$log "$work/reader" 200 50 talker 1500 -- sh -c "$(monitor_command "$way")" &
      fi
      reader_pid=$!
      wait_log_lines 1
      pid=$(awk '/^pid / { print $2; exit }' "$log")
      ;;
    pane)
      if [[ $way == plain ]]; then
        t new-session -d -s term -x 200 -y 50 "exec env -u TMUX '$tmux_bin' attach-session -t =qel_talker:"
      else
        t new-session -d -s term -x 200 -y 50 "$(monitor_command "$way")"
      fi
      pid=$(t display-message -p -t =term: '#{pane_pid}')
      if [[ $way != plain ]]; then
        deadline=$((SECONDS + 30))
        until [[ $(screen) == *talker* ]]; do
          ((SECONDS < deadline)) || { echo "$way: the monitor shows no instance" >&2; return 1; }
          sleep 0.05
        done
        sleep 1.5
        t send-keys -t =term: Enter
      fi
      ;;
  esac
  deadline=$((SECONDS + 30))
  until (($(attached_clients) > 0)); do
    ((SECONDS < deadline)) || { echo "$way: no client attached" >&2; return 1; }
    sleep 0.05
  done
}

stop_way() {
  local deadline
  if [[ -n $reader_pid ]]; then
    kill "$reader_pid"
    wait "$reader_pid" 2>/dev/null || true
    reader_pid=""
  fi
  t kill-session -t =term: 2>/dev/null || true
  deadline=$((SECONDS + 30))
  until (($(attached_clients) == 0)) && [[ ! -e /proc/$pid ]]; do
    ((SECONDS < deadline)) || { echo "the client stays attached" >&2; return 1; }
    sleep 0.05
  done
}

# Starts counting the terminal's bytes ($1: scenario); prints the count so
# far and the time.
out=$work/pane.out
count_bytes() {
  case $1 in
    pty)
      kill -USR1 "$reader_pid"
      wait_log_lines "$2"
      sed -n "${2}p" "$log"
      ;;
    pane)
      if [[ $2 == 2 ]]; then
        : >"$out"
        t pipe-pane -o -t =term: "cat >>'$out'"
        echo "0 $(now)"
      else
        local t1 size
        t1=$(now)
        size=$(wc -c <"$out")
        t pipe-pane -t =term:
        echo "$size $t1"
      fi
      ;;
  esac
}

# One window of way $1 (plain, old, new) in scenario $2 (pty, pane):
# prints "MB/s discarded mon% ctl% client% server%".
measure() {
  local way=$1 scenario=$2 mon="" ctl="" client=""
  local m0 m1 c0 c1 k0 k1 s0 s1 d0 d1 b0 b1 t0 t1
  start_way "$way" "$scenario"
  sleep 2
  if [[ $way == plain ]]; then
    client=$pid  # in a pane, env executes tmux in its place
  else
    mon=$pid
    ctl=$(child_matching "$mon" 'tmux.* -C ')
    client=$(child_matching "$mon" 'tmux.*attach-session -t')
  fi
  d0=$(discarded)
  m0=$(ticks "$mon"); c0=$(ticks "$ctl"); k0=$(ticks "$client"); s0=$(ticks "$server_pid")
  read -r b0 t0 < <(count_bytes "$scenario" 2)
  sleep "$seconds"
  read -r b1 t1 < <(count_bytes "$scenario" 3)
  m1=$(ticks "$mon"); c1=$(ticks "$ctl"); k1=$(ticks "$client"); s1=$(ticks "$server_pid")
  d1=$(discarded)
  stop_way
  awk -v b0="$b0" -v b1="$b1" -v t0="$t0" -v t1="$t1" -v d0="$d0" -v d1="$d1" -v hz="$hz" \
    -v m="$((m1 - m0))" -v c="$((c1 - c0))" -v k="$((k1 - k0))" -v s="$((s1 - s0))" \
    -v mon="$mon" -v ctl="$ctl" 'BEGIN {
      w = t1 - t0
      printf "%.3f %d %s %s %.2f %.2f\n", (b1 - b0) / w / 1e6, d1 - d0,
             mon == "" ? "-" : sprintf("%.2f", 100 * m / hz / w),
             ctl == "" ? "-" : sprintf("%.2f", 100 * c / hz / w),
             100 * k / hz / w, 100 * s / hz / w }'
}

ways=(plain old new)
figures=$work/figures
: >"$figures"
echo "old: ${binaries[0]}" >&2
echo "new: ${binaries[1]}" >&2
what="as fast as it can"
[[ $rate != 0 ]] && what="$rate MB/s"
echo "windows of ${seconds}s, $rounds rounds; scenarios: ${scenarios[*]}; the agent: $what" >&2
for scenario in "${scenarios[@]}"; do
  for ((r = 0; r < rounds; r++)); do
    order=("${ways[@]}")
    ((r % 2)) && order=(new old plain)
    for way in "${order[@]}"; do
      echo "  $scenario round $((r + 1)) $way" >&2
      fig=$(measure "$way" "$scenario")
      echo "    $fig" >&2
      echo "$scenario $way $fig" >>"$figures"
    done
  done
done

printf '\nold: %s\nnew: %s\n' "${binaries[0]}" "${binaries[1]}"
printf '%s s windows, median of %s rounds, a 200 x 50 terminal, the agent printing %s;\n' \
  "$seconds" "$rounds" "$what"
printf 'CPU in %% of one core\n\n'
printf '%-6s %-6s %8s %6s %12s %7s %7s %8s %8s %5s\n' scen way MB/s ratio discarded/s mon% ctl% \
  client% server% thr
for scenario in "${scenarios[@]}"; do
  awk -v sc="$scenario" -v w="$seconds" -v order="${ways[*]}" '
    function median(list, n,   i, j, t, v) {
      split(list, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
      }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $1 == sc {
      k = $2; n[k]++
      for (i = 3; i <= 8; i++) col[k, i] = col[k, i] " " $i
      if ($4 > 0) thr[k]++
    }
    END {
      split(order, ways, " ")
      plain = median(col["plain", 3], n["plain"])
      for (x = 1; x <= 3; x++) {
        k = ways[x]
        mb = median(col[k, 3], n[k])
        printf "%-6s %-6s %8.2f %6.2f %12.0f %7s %7s %8.2f %8.2f %2d/%d\n", sc, k, mb,
               (plain > 0 ? mb / plain : 0), median(col[k, 4], n[k]) / w,
               (col[k, 5] ~ /-/ ? "-" : sprintf("%.2f", median(col[k, 5], n[k]))),
               (col[k, 6] ~ /-/ ? "-" : sprintf("%.2f", median(col[k, 6], n[k]))),
               median(col[k, 7], n[k]), median(col[k, 8], n[k]), thr[k], n[k]
      }
    }' "$figures"
done
