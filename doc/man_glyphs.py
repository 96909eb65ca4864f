#!/usr/bin/env python3
"""Keeps the Japanese characters of doc/kwz.1 printable everywhere.

The page writes every non-ASCII character as a groff escape \\[uXXXX], so that
it is plain ASCII for every formatter, and holds a block of "?" stand-ins for
the devices that have no Japanese glyphs (they would warn otherwise).  It also
shows every message kwz can write, so each text of src/messages/gen_messages.py
must appear in it.

    python3 doc/man_glyphs.py          check the page; exit 1 on a fault
    python3 doc/man_glyphs.py --write  escape raw UTF-8 characters in the page
                                       and renew the stand-ins, then check
"""

import importlib.util
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = ROOT / "doc" / "kwz.1"
MESSAGES = ROOT / "src" / "messages" / "gen_messages.py"

BEGIN = '.\\" BEGIN stand-ins (written by doc/man_glyphs.py)\n'
END = '.\\" END stand-ins\n'
ESCAPE = re.compile(r"\\\[u([0-9A-F]{4,6})\]")


def escape(text: str) -> str:
    """The page's spelling of a text: non-ASCII as \\[uXXXX], the backslash as
    \\e and the apostrophe as \\(aq (a plain ' would print as a curly quote)."""
    out = []
    for ch in text:
        if ord(ch) > 0x7E:
            out.append("\\[u%04X]" % ord(ch))
        elif ch == "\\":
            out.append("\\e")
        elif ch == "'":
            out.append("\\(aq")
        else:
            out.append(ch)
    return "".join(out)


def stand_ins(body: str) -> str:
    codes = sorted({int(c, 16) for c in ESCAPE.findall(body)})
    return "".join(".char \\[u%04X] ?\n" % c for c in codes)


def split(page: str):
    head, sep, rest = page.partition(BEGIN)
    block, sep2, tail = rest.partition(END)
    if not sep or not sep2:
        sys.exit("man_glyphs: the stand-in markers are missing from %s" % PAGE)
    return head, block, tail


def message_texts():
    spec = importlib.util.spec_from_file_location("gen_messages", MESSAGES)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for name, text in module.MESSAGES:
        if name == "USAGE":
            continue  # described, not quoted
        text = text.strip(" \n")
        if any(ord(ch) > 0x7E for ch in text):
            yield name, text


def check(page: str) -> list:
    faults = []
    for number, line in enumerate(page.splitlines(), 1):
        if any(ord(ch) > 0x7E for ch in line):
            faults.append("line %d holds a raw non-ASCII character" % number)
    head, block, tail = split(page)
    if block != stand_ins(head + tail):
        faults.append("the stand-in block is out of date")
    for name, text in message_texts():
        # \\: is a break point that the page may put into a long text.
        if escape(text) not in page.replace("\\:", ""):
            faults.append("message %s is not shown: %r" % (name, text))
    return faults


def main() -> int:
    page = PAGE.read_text(encoding="utf-8")
    if "--write" in sys.argv[1:]:
        page = "".join("\\[u%04X]" % ord(ch) if ord(ch) > 0x7E else ch for ch in page)
        head, _, tail = split(page)
        page = head + BEGIN + stand_ins(head + tail) + END + tail
        PAGE.write_text(page, encoding="ascii")
    faults = check(page)
    for fault in faults:
        print("%s: %s" % (PAGE.relative_to(ROOT), fault), file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
