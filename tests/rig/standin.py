#!/usr/bin/python3
"""A recording stand-in for a program that cannot run in the rig (standins/<name> links here).

Each call appends one JSON line {"argv": [name, args...], "cwd": ..., "time": ...} to
$RIG_DIR/calls/<name>.jsonl. By default it then prints nothing and exits 0. A test scripts the
N-th call (1-based) or every call with files in $RIG_DIR/script/, the numbered one first:
  <name>.N.stdout / <name>.stdout   bytes written to standard output
  <name>.N.stderr / <name>.stderr   bytes written to standard error
  <name>.N.exit   / <name>.exit     exit status (a number)
  <name>.N.sleep  / <name>.sleep    seconds to wait before answering (to test time-outs)
"""

import fcntl
import json
import os
import sys
import time


def scripted(script_dir, name, n, suffix):
    for candidate in (f"{name}.{n}.{suffix}", f"{name}.{suffix}"):
        try:
            with open(os.path.join(script_dir, candidate), "rb") as f:
                return f.read()
        except FileNotFoundError:
            continue
    return None


def main():
    name = os.path.basename(sys.argv[0])
    rig_dir = os.environ.get("RIG_DIR")
    if not rig_dir:
        print(f"{name}: this is the rig's stand-in, and RIG_DIR is not set", file=sys.stderr)
        return 127
    calls = os.path.join(rig_dir, "calls")
    os.makedirs(calls, exist_ok=True)
    record = {"argv": [name] + sys.argv[1:], "cwd": os.getcwd(), "time": time.time()}
    line = json.dumps(record) + "\n"
    with open(os.path.join(calls, f"{name}.jsonl"), "a+", encoding="utf-8",
              errors="surrogateescape") as f:
        # Concurrent calls each get their own number.
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        n = sum(1 for _ in f) + 1
        f.write(line)
        f.flush()
    script_dir = os.path.join(rig_dir, "script")
    sleep = scripted(script_dir, name, n, "sleep")
    if sleep is not None:
        time.sleep(float(sleep))
    for suffix, stream in (("stdout", sys.stdout), ("stderr", sys.stderr)):
        data = scripted(script_dir, name, n, suffix)
        if data:
            stream.buffer.write(data)
            stream.flush()
    status = scripted(script_dir, name, n, "exit")
    return int(status) if status is not None else 0


if __name__ == "__main__":
    sys.exit(main())
