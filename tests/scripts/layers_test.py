#!/usr/bin/env python3
"""scripts/layers over small trees: what it lets pass and what it refuses."""
import os
import subprocess
import sys
import tempfile

LAYERS = sys.argv[1]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, LAYERS, root], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    "base/error.h": "#pragma once\n",
    "exec/host.h": '#include "base/error.h"\n#include <vector>\n',
    "tmux/session.h": '#include "exec/host.h"\n',
    "session/workspace.h": '#include "base/error.h"\n#include "text/line.h"\n',
    "session/lifecycle.h": '#include "tmux/session.h"\n#include "session/workspace.h"\n',
    "tui/model.h": '#include "session/workspace.h"\n',
    "cli/main.cc": '#include "tui/model.h"\n#include "exec/host.h"\n',
}

CASES = [
    # (what, extra files, refused line expected or None)
    ("a tree that keeps to its layers", {}, None),
    ("a climbing include", {"tmux/bad.cc": '#include "session/workspace.h"\n'},
     "src/tmux/bad.cc:1: tmux may not include session/"),
    ("a skipped layer", {"session/bad.cc": '#include "os/clock.h"\n'},
     "src/session/bad.cc:1: session may not include os/"),
    ("the monitor naming an adapter", {"tui/bad.cc": '\n#include "tmux/session.h"\n'},
     "src/tui/bad.cc:2: tui may not include tmux/"),
    ("a domain header that brings an adapter into the monitor",
     {"tui/view.h": '#include "session/lifecycle.h"\n'},
     "src/session/lifecycle.h:1: brings tmux/session.h into tui"),
    ("a folder that is no layer", {"gadgets/x.h": "\n"}, "src/gadgets: a folder that is no known layer"),
]

failures = 0
for what, extra, refused in CASES:
    status, out = run({**BASE, **extra})
    ok = (status == 0 and out == "") if refused is None else (status == 1 and refused in out.splitlines())
    if not ok:
        failures += 1
        print(f"FAIL {what}: status {status}, output:\n{out}")
print(f"{len(CASES) - failures}/{len(CASES)} cases hold")
sys.exit(1 if failures else 0)
