"""Reads skellan-report's CSV back with Python's own csv module and checks it against the
log it came from: RFC 4180 quoting of an awkward path, UTF-8, values that read back as
the very doubles the calibration gives, and reception times from the receive prefixes.

usage: csv_round_trip.py SKELLAN_REPORT RECEIVE_LOG
"""
import csv
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A few channels and their equations, written again from the calibration table.
EQUATIONS = {
    0: lambda v: 1 / (0.001271 - 6.756 / v) + 95.79,
    1: lambda v: 1995 - 2.191 * v,
    6: lambda v: 0.01 * v + 6.4,
    14: lambda v: 3 * (v / 100) ** 2,
    20: lambda v: 3.115 * (v - 7),
}


def main():
    binary, example = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, 'logs, "night" pass \u00f8')
        os.mkdir(folder)
        log = os.path.join(folder, "pass.txt")
        shutil.copy(example, log)
        table = os.path.join(root, "samples.csv")
        subprocess.run([binary, "--csv", table, log], check=True, stdout=subprocess.DEVNULL)

        with open(table, "rb") as raw:
            data = raw.read()
        data.decode("utf-8")  # must be valid UTF-8
        assert data.endswith(b"\r\n"), "rows end in CR LF"

        with open(table, newline="", encoding="utf-8") as handle:
            rows = list(csv.reader(handle, strict=True))
    header, rows = rows[0], rows[1:]
    assert header == ["channel", "name", "unit", "sample", "raw", "value", "utc", "log"], header
    assert rows, "no samples"

    minutes = {}
    for line in open(example, encoding="cp1252", errors="replace"):
        match = re.match(r"RX (?:\S+ : \S+ )?\((\d{4}-\d\d-\d\d) (\d\d:\d\d)Z\): ", line)
        if match:
            minutes[f"{match.group(1)}T{match.group(2)}:00Z"] = True

    expected_sample = {}
    checked = 0
    for row in rows:
        assert len(row) == 8, row
        channel, name, unit, sample, raw, value, utc, source = row
        channel, sample = int(channel), int(sample)
        assert 0 <= channel < 34 and name == name.strip() and unit, row
        assert sample == expected_sample.get(channel, 1), row
        expected_sample[channel] = sample + 1
        assert source == log, (source, log)
        assert utc in minutes, utc
        value = float(value)
        assert math.isfinite(value)
        if channel in EQUATIONS:
            assert value == EQUATIONS[channel](float(raw)), row
            checked += 1
    assert checked > 0
    print(f"{len(rows)} samples read back, {checked} checked against their equations")


if __name__ == "__main__":
    main()
