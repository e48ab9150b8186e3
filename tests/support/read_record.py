#!/usr/bin/python3
"""Reads a delivery record as a spreadsheet would: Python's csv module with the
separator that follows "Zeit" in the header row (";" when none does), the
byte-order mark taken off. Prints JSON: whether the file starts with the mark,
whether every line ends in CR LF, and the rows (header first) as lists of
cells."""

import csv
import io
import json
import re
import sys


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    with open(path, encoding="utf-8-sig", newline="") as f:
        text = f.read()
    separator = re.match(r'"?Zeit"?([;,\t])', text)
    delimiter = separator.group(1) if separator else ";"
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
    lines = raw.split(b"\n")
    crlf = all(line.endswith(b"\r") for line in lines[:-1]) and lines[-1] == b""
    json.dump({"bom": raw.startswith(b"\xef\xbb\xbf"), "crlf": crlf, "rows": rows}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
