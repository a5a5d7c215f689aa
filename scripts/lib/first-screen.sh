#!/usr/bin/env bash
# Checks a built corvalith the way a new user meets it: `version` answers,
# and the monitor, started in a pane of a private tmux server inside a new
# repository, draws its first screen. Prints how long the first screen took.
#
#   scripts/lib/first-screen.sh BINARY
#
# Nothing of the user's is touched: HOME, the repository and tmux's socket
# directory are temporary, and the server is ended on every way out.
set -euo pipefail

binary="$1"
"$binary" version

work="$(mktemp -d "${TMPDIR:-/tmp}/corvalith-first-screen.XXXXXX")"
unset TMUX TMUX_PANE
export TMUX_TMPDIR="$work/tmux"
mkdir -p "$TMUX_TMPDIR" "$work/home" "$work/app"
cleanup() {
  tmux kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

git -C "$work/app" init -q
git -C "$work/app" -c user.name=check -c user.email=check@example.invalid \
  commit -q --allow-empty -m "first commit"

start_ns="$(date +%s%N 2>/dev/null || echo 0)"
tmux -f /dev/null new-session -d -s first -x 100 -y 30 -c "$work/app" \
  "env HOME='$work/home' '$binary' monitor; echo \"exit=\$?\" > '$work/exit'; sleep 600"

# The list's empty text and the hint bar are the first screen. The limit
# only keeps a broken build from hanging the check.
for _ in $(seq 1 1200); do
  screen="$(tmux capture-pane -p -t =first: 2>/dev/null || true)"
  if grep -q "No instances" <<<"$screen" && grep -q "q quit" <<<"$screen"; then
    end_ns="$(date +%s%N 2>/dev/null || echo 0)"
    if [ "$start_ns" != 0 ] && [ "$end_ns" != 0 ] && [[ "$start_ns" != *N ]]; then
      echo "first screen after $(( (end_ns - start_ns) / 1000000 )) ms"
    else
      echo "first screen drawn"
    fi
    tmux send-keys -t =first: q
    for _ in $(seq 1 600); do
      [ -f "$work/exit" ] && break
      sleep 0.1
    done
    if [ "$(cat "$work/exit" 2>/dev/null)" != "exit=0" ]; then
      echo "first-screen: the monitor did not end with status 0 after q: $(cat "$work/exit" 2>/dev/null || echo 'still running')" >&2
      exit 1
    fi
    exit 0
  fi
  if [ -f "$work/exit" ]; then
    break
  fi
  sleep 0.1
done
echo "first-screen: the monitor's first screen did not appear; the pane shows:" >&2
tmux capture-pane -p -t =first: >&2 2>/dev/null || true
cat "$work/exit" >&2 2>/dev/null || true
exit 1
