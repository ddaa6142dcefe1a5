#!/usr/bin/env python3
"""What storing in the archive costs skellan-report, beside the same decode without it.

    benchmarks/archive_store_figures.py [--mb 100] [--runs 5] [BUILD_DIR]

Generates a plain log of about MB megabytes (frames of six telemetry lines, a quarter of
them in Windows-1252 slashed zeros, chatter and lines cut short by fading, as the decode
benchmark does), then times whole runs of BUILD_DIR/app/skellan-report (default: build):
with --no-archive; storing into a new archive each run; and storing a log the archive
already holds. Prints the medians of wall and processor seconds, each one's ratio to
--no-archive, peak memory, and the archive's size beside the log's.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time


def write_log(path, megabytes):
    rng = random.Random(42)
    target = megabytes * 1000 * 1000
    written = 0
    frame = 0
    with open(path, "wb") as out:
        while written < target:
            chunk = []
            for row in range(6):
                line = "".join("-%d%d%03d" % (row, g, 790 + rng.randrange(200)) for g in range(10))
                if rng.randrange(50) == 0:
                    line = line[: rng.randrange(60)]
                data = line.encode("ascii")
                if frame % 4 == 1:
                    data = data[:1] + data[1:].replace(b"0", b"\xd8")
                chunk.append(data + b"\r\n")
            if frame % 10 == 0:
                chunk.append(b"RYRYRYRYRYRYRYRY\r\nHI HI TLM\r\n")
            data = b"".join(chunk)
            out.write(data)
            written += len(data)
            frame += 1


def timed(command, env):
    """Wall seconds, processor seconds and peak resident kilobytes of one run."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit("%s exited with %d" % (" ".join(command), process.returncode))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def size_of(path):
    return sum(os.path.getsize(path + suffix) for suffix in ("", "-wal", "-shm")
               if os.path.exists(path + suffix))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    report = os.path.join(args.build, "app", "skellan-report")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "pass.txt")
        write_log(log, args.mb)
        env = dict(os.environ, XDG_DATA_HOME=folder, XDG_CONFIG_HOME=folder)
        env.pop("SKELLAN_ARCHIVE", None)
        known = os.path.join(folder, "known.sqlite")
        subprocess.run([report, "--archive", known, log], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cases = {"--no-archive": [], "first store": [], "already known": []}
        for run in range(args.runs):
            cases["--no-archive"].append(timed([report, "--no-archive", log], env))
            fresh = os.path.join(folder, "fresh%d.sqlite" % run)
            cases["first store"].append(timed([report, "--archive", fresh, log], env))
            stored = size_of(fresh)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(fresh + suffix):
                    os.remove(fresh + suffix)
            cases["already known"].append(timed([report, "--archive", known, log], env))
        base_wall = statistics.median(w for w, _, _ in cases["--no-archive"])
        base_cpu = statistics.median(c for _, c, _ in cases["--no-archive"])
        print("log: %.1f MB, %d lines; %d runs each, medians" %
              (os.path.getsize(log) / 1e6, sum(1 for _ in open(log, "rb")), args.runs))
        print("%-14s %8s %8s %8s %8s %10s" % ("", "wall s", "ratio", "cpu s", "ratio", "peak MB"))
        for name, runs in cases.items():
            wall = statistics.median(w for w, _, _ in runs)
            cpu = statistics.median(c for _, c, _ in runs)
            peak = max(m for _, _, m in runs) / 1024
            print("%-14s %8.2f %8.2f %8.2f %8.2f %10.1f" %
                  (name, wall, wall / base_wall, cpu, cpu / base_cpu, peak))
        print("archive: %.1f MB, %.2f times the log" %
              (stored / 1e6, stored / os.path.getsize(log)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
