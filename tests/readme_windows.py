#!/usr/bin/env python3
"""Runs the command tails of README.md's Windows section through kwz.exe.

usage: readme_windows.py README EMULATOR RAW_COMMAND KWZ_EXE

Each table row there gives a line as typed, the command tail that kwz
receives, and the operands kwz makes of it.  The tail goes to kwz.exe exactly
as it stands (raw_command passes it to CreateProcessW) with -ck in front, in
the folder the section describes, whose files each hold one line of 漢: -ck
then names every operand in turn, or stops at the first that is not there.
"""
import os
import re
import subprocess
import sys
import tempfile

FILES = ["memo.txt", "B.txt", "表.txt", "ソース.txt", "My Docs/a.txt"]
FOLDERS = ["old.txt"]
LINE = "漢\n".encode("cp932")


def rows(readme):
    text = open(readme, encoding="utf-8").read()
    section = text.split("\n## Windows\n", 1)[1].split("\n## ", 1)[0]
    found = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`kwz"):
            continue
        tail = cells[1].strip("`")
        operands = re.findall(r"`([^`]*)`", cells[2])
        found.append((tail, operands))
    return found


def expected(operands, folder):
    out = b""
    for name in operands:
        path = os.path.join(folder, name.replace("\\", "/"))
        sjis = name.encode("cp932")
        if not os.path.isfile(path):
            return out + b"\r\n " + sjis + " を open できません\r\n".encode("cp932"), False
        out += sjis + b" 1 : " + LINE.replace(b"\n", b"\r\n")
    return out, True


def main():
    readme, emulator, raw, kwz = sys.argv[1], sys.argv[2], *map(os.path.abspath, sys.argv[3:5])
    cases = rows(readme)
    if len(cases) < 5:
        sys.exit("README.md's Windows section shows no examples to run")
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for f in FILES:
            os.makedirs(os.path.dirname(os.path.join(folder, f)) or folder, exist_ok=True)
            with open(os.path.join(folder, f), "wb") as out:
                out.write(LINE)
        for d in FOLDERS:
            os.makedirs(os.path.join(folder, d))
        line_file = os.path.join(tempfile.gettempdir(), "kwz-readme-line-%d.txt" % os.getpid())
        try:
            for tail, operands in cases:
                with open(line_file, "w", encoding="utf-8") as f:
                    f.write("kwz -ck " + tail)
                run = subprocess.run([e for e in emulator.split(";") if e] + [raw, kwz, line_file], cwd=folder,
                                     stdin=subprocess.DEVNULL, capture_output=True)
                want, all_there = expected(operands, folder)
                ok = run.stdout == want and (run.returncode == 0) == all_there
                print("%s  %s  ->  %s" % ("ok  " if ok else "FAIL", tail, " ".join(operands)))
                if not ok:
                    failed += 1
                    print("  status %d, wrote %r\n  wanted %r" % (run.returncode, run.stdout, want))
        finally:
            if os.path.exists(line_file):
                os.remove(line_file)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
