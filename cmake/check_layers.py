#!/usr/bin/env python3
"""Includes between the source folders run one way: a folder includes its own headers and
those of the folders below it, never one above or beside it that it does not build on.

    check_layers.py ROOT [STAMP]

Scans every C/C++ source and header under the folders of LAYERS inside ROOT; prints each
include that runs the wrong way as "path:line: ..." and exits 1. On success it touches STAMP
(the build's record that the check ran)."""

import pathlib
import re
import sys

# Each folder and the folders directly below it that it builds on; what those build on is
# allowed too. Order: common -> telemetry, kit -> launcher/{contract -> patch -> status ->
# feed -> ui; requirements} -> launcher/core; setup/engine -> setup/ui -> setup/app.
LAYERS = {
    "common": [],
    "telemetry": ["common"],
    "kit": ["common"],
    "launcher/contract": ["common"],
    "launcher/patch": ["launcher/contract"],
    "launcher/status": ["launcher/patch"],
    "launcher/feed": ["launcher/status"],
    "launcher/ui": ["launcher/feed", "kit"],
    "launcher/requirements": ["launcher/contract", "telemetry"],
    "launcher/core": ["launcher/ui", "launcher/requirements", "telemetry"],
    "setup/engine": ["telemetry"],
    "setup/ui": ["setup/engine", "kit"],
    "setup/app": ["setup/ui"],
    # The operator's Linux tools take only the portable files of the patch folder.
    "tools": ["launcher/patch"],
}

SOURCE_SUFFIXES = {".c", ".cpp", ".h", ".hpp", ".inc", ".rc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def allowed_folders(folder):
    seen = {folder}
    todo = [folder]
    while todo:
        for below in LAYERS[todo.pop()]:
            if below not in seen:
                seen.add(below)
                todo.append(below)
    return seen


def folder_of(relative):
    """The layer a path (relative to ROOT, '/'-separated) belongs to, or None."""
    parts = relative.split("/")
    for depth in (2, 1):
        if len(parts) > depth and "/".join(parts[:depth]) in LAYERS:
            return "/".join(parts[:depth])
    return None


def check(root):
    problems = []
    for folder in sorted(LAYERS):
        base = root / folder
        if not base.is_dir():
            continue
        may_use = allowed_folders(folder)
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if folder_of(relative) != folder:
                continue  # a deeper folder with a layer of its own
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target.startswith("../") or "/../" in target:
                    problems.append(f"{relative}:{number}: #include \"{target}\": name the header from the "
                                    "source root, not by a relative path")
                    continue
                used = folder_of(target)
                if used is None or used in may_use:
                    continue
                below = ", ".join(sorted(may_use - {folder})) or "nothing"
                problems.append(f"{relative}:{number}: #include \"{target}\" runs against the folder order: "
                                f"{folder}/ may include only {below} (see Layout in README.md)")
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) run against the folder order", file=sys.stderr)
        return 1
    if len(argv) == 3:
        pathlib.Path(argv[2]).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
