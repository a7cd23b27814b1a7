#!/usr/bin/env python3
"""Runs one restore (the command line given, which may start it through another program such as
/usr/bin/time) and prints what the restore's own process (tarnwick-testhost) had read and written
(rchar and wchar of /proc/PID/io) when its load client started: everything the restore reads and
writes before the load, the backup, the copy and any scan of it. The load client is the child
given "--binary-mode"; its reading of the copy is not counted. Prints "read BYTES written BYTES";
the command's own output goes to standard error."""
import glob
import subprocess
import sys
import time


def children(pid):
    # A child belongs to the thread that started it: the restore runs on a worker thread.
    found = []
    for task in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(task) as f:
                found += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read()
    except OSError:
        return b""


def restore_process(pid):
    if read_proc(pid, "comm").startswith(b"tarnwick-testho"):
        return pid
    for child in children(pid):
        found = restore_process(child)
        if found:
            return found
    return None


def io_of(pid):
    fields = dict(line.split(b": ") for line in read_proc(pid, "io").splitlines())
    return int(fields[b"rchar"]), int(fields[b"wchar"])


process = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
counted = None
restore = None
while process.poll() is None and counted is None:
    restore = restore or restore_process(process.pid)
    if restore and any(b"--binary-mode" in read_proc(child, "cmdline").split(b"\0")
                       for child in children(restore)):
        counted = io_of(restore)
    time.sleep(0.005)
out, _ = process.communicate()
sys.stderr.write(out.decode())
if counted is None:
    sys.exit("the load client was never seen")
print(f"read {counted[0]} written {counted[1]}")
