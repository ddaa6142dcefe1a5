#!/bin/bash
# Peak memory and CPU time of `skellan-report --follow`: on an existing 100 MB log, with
# 10 MB appended in one write, and over 30 s waiting on a 100 MB last line without an end.
#
#   benchmarks/follow_figures.sh [build/app/skellan-report]
set -eu
report=$(realpath "${1:-build/app/skellan-report}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Frames of six telemetry rows with chatter between them, about MB megabytes.
make_log() {
    python3 - "$1" "$2" <<'PY'
import sys
def frame(o):
    rows = ["".join("-%d%d%03d" % (r, g, (800 + 10 * r + g + o) % 1000) for g in range(10))
            for r in range(6)]
    return "\r\n".join(rows) + "\r\n" + ("HI HI\r\n" if o % 2 == 0 else "QRM\n")
block = "".join(frame(o) for o in range(100)).encode()
with open(sys.argv[1], "wb") as out:
    out.write(b"RYRYRY\r\n")
    for _ in range(int(float(sys.argv[2]) * 1e6) // len(block)):
        out.write(block)
PY
}
measure() {  # label seconds log; stopped with Ctrl-C's signal after that many seconds
    /usr/bin/time -o "$3.time" -f "$1: %M KB peak resident, %U s user + %S s system" \
        timeout -s INT "$2" "$report" --no-archive --follow "$3" >/dev/null || true
    tail -n 1 "$3.time"
}

make_log whole.txt 100
make_log appended.txt 10
cp whole.txt plain.txt
/usr/bin/time -f "plain decode of 100 MB: %M KB peak resident" \
    "$report" --no-archive plain.txt >/dev/null
measure "following an existing 100 MB log" 20 whole.txt

make_log grows.txt 0.001
measure "10 MB appended in one write" 10 grows.txt &
sleep 2
python3 -c "import os,sys; fd = os.open('grows.txt', os.O_WRONLY | os.O_APPEND); \
os.write(fd, open('appended.txt', 'rb').read())"
wait

python3 -c "import random; random.seed(1); out = open('tail.txt', 'wb'); \
out.write(b'-00800-01801-02802-03803-04804-05805-06806-07807-08808-09809\r\n'); \
chunk = ''.join(random.choice('-0123456789 RY\u00d8') for _ in range(100000)).encode(); \
[out.write(chunk) for _ in range(1000)]"
measure "30 s waiting on a 100 MB line without an end" 30 tail.txt
