#!/usr/bin/env python3
"""The language-table generator against names files that disagree with the language files.

Usage: make_table_test.py LANG_DIR   (common/lang: make_table.py, names.txt, en.txt)
Each case copies names.txt and en.txt into a scratch folder, spoils one of them, and runs the
generator: a good pair must give the header, every spoiled one must fail the build with a
message that names the fault.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

LANG = sys.argv[1]
SCRIPT = os.path.join(LANG, "make_table.py")


def lines(name):
    with open(os.path.join(LANG, name), encoding="utf-8") as f:
        return f.read().splitlines()


NAMES, ENGLISH = lines("names.txt"), lines("en.txt")


def replace(rows, number, new):
    """rows with the row of text `number` replaced by new (None drops it)."""
    out = []
    for row in rows:
        if row.startswith(f"{number}\t"):
            if new is not None:
                out.append(new)
        else:
            out.append(row)
    return out


def run(names, english):
    with tempfile.TemporaryDirectory() as scratch:
        for name, rows in (("names.txt", names), ("en.txt", english)):
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as f:
                f.write("\n".join(rows) + "\n")
        table, header = os.path.join(scratch, "table.inc"), os.path.join(scratch, "text_names.h")
        done = subprocess.run([sys.executable, SCRIPT, table, header, scratch, "en", "de"],
                              capture_output=True, text=True)
        text = open(header, encoding="utf-8").read() if os.path.exists(header) else ""
        return done.returncode, done.stderr, text


failures = []


def check(label, ok, detail=""):
    if not ok:
        failures.append(f"{label}: {detail}")


# The real pair: every number named, in the order of the language files.
code, err, header = run(NAMES, ENGLISH)
check("real files", code == 0, err)
check("real files: first name", "    ServerMaintenance = 1,  // Server maintenance\n" in header, header[:400])
count = re.search(r"kTextCount = (\d+);", header)
named = len([row for row in NAMES if row[:1].isdigit()])
check("real files: count", count is not None and int(count.group(1)) == named, f"{named} names")

refusals = [
    ("a name used twice", replace(NAMES, 2, "2\tServerMaintenance"), ENGLISH, "already names text 1"),
    ("a number without a name", replace(NAMES, 77, None), ENGLISH, "no name for text 77"),
    ("a number named twice", NAMES + ["5\tAlsoUnavailable"], ENGLISH, "number 5 is named twice"),
    ("a number beyond the texts", NAMES + ["999\tNoSuchText"], ENGLISH, "number 999 is outside"),
    ("a name that is no identifier", replace(NAMES, 3, "3\tExpected back"), ENGLISH, "not a CamelCase identifier"),
    ("a name in lower case", replace(NAMES, 3, "3\texpectedBackIn"), ENGLISH, "not a CamelCase identifier"),
    ("a line without a tab", replace(NAMES, 4, "4 MaintenanceReason"), ENGLISH, "expected NUMBER<TAB>NAME"),
    ("a named text English lacks", NAMES, replace(ENGLISH, 120, None), "no English text for 120 (InstallFailed)"),
]
for label, names, english, message in refusals:
    code, err, header = run(names, english)
    check(label, code != 0, "the generator accepted it")
    check(label, message in err, f"expected {message!r} in {err!r}")
    check(label, header == "", "a header was written anyway")

for f in failures:
    print("FAIL", f)
print(f"{len(refusals) + 1} cases, {len(failures)} failures")
sys.exit(1 if failures else 0)
