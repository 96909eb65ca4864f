#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus: OUT/<target>/seed-*.

    python3 fuzz/seeds.py OUT

The build writes them (into build/fuzz/seeds/); they are not kept in git.
Each target reads its parameters off the front of an input, as fuzz/README.md
lays out; these seeds give it well-formed text, the usual flag words and lines
that reach a read limit, to start from.  The inputs that longer runs found are
kept in fuzz/corpus/<target>/ (merged by run.sh -m).
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = open(os.path.join(HERE, "..", "examples", "sample.txt"), "rb").read()


def sj(text):
    return text.encode("cp932")


TEXTS = [
    SAMPLE,
    sj("ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ ｳﾞ ｱﾞ ｶﾟ ｶﾞﾞ ｰｶｰ ｶ｡ｰ ･ﾞﾟ\n"),
    sj("ガギグ パピ ヴ ア゛ カ゜ あー アーー カ゛ ゎゐゑ ヵヶ ・゛゜ー\n"),
    sj("ＡＢＣａｂｃ０１２！＂＃＄％＆（）￥＼　、。「」\n"),
    b"AZaz09 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7f\x80\xa0\xfd\xfe\xff\n",
    bytes([0x82, 0x0A, 0x82, 0x09, 0x82, 0x31, 0x82, 0x7F, 0x82, 0xFD, 0x88, 0x88, 0x0A]),
    bytes([0x41, 0x00, 0x95, 0x5C, 0x0A, 0x81, 0x00, 0x95, 0x5C, 0x0A, 0x93, 0xFA, 0x00, 0x41]),
    b"ab\r\ncd\rx\x1aignored\n",
    sj("表示\nソース\n能\n") + b"C:\\dir\n" + bytes([0xB1, 0x95, 0x5C, 0x0A, 0x41, 0x81]),
]

# Width words: -e, -j, -e -j, -eh, -eo, -es -js, -y-, everything, nothing.
WIDTHS = [0x1F00, 0x0017, 0x1F17, 0x2000, 0x9F00, 0x4040, 0x1F97, 0xFFFF, 0x0000, 0x003F]
TRANSFORMS = [0x00, 0x01, 0x02, 0x03, 0x0C, 0x10, 0x20, 0x30, 0x3F]


OUT = None


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def shape(mode=0, length=0, pattern=b"a", offset=0, form=0, form_offset=0):
    """The parameters of shape() in fuzz_support.h."""
    return (bytes([mode]) + length.to_bytes(3, "little") + bytes([len(pattern) - 1]) + pattern +
            struct.pack("<H", offset) + bytes([form]) + form_offset.to_bytes(3, "little"))


def aimed_run(pattern=b"a", offset=7, times=1, form=0):
    """A run that brings the next bytes to a read limit."""
    return shape(1 | ((times - 1) << 1), offset, pattern[:4], 0, form)


NO_RUN = shape()
DOS = shape(form=1)  # line ends in CR LF form


def main():
    for i, text in enumerate(TEXTS):
        w = WIDTHS[i % len(WIDTHS)]
        t = TRANSFORMS[i % len(TRANSFORMS)]
        letters = [0x3F, 0x1F, 0x7F, 0xA7, 0x2F, 0x9F, 0x00, 0x47, 0x13][i % 9]
        cuts = bytes([0, 1, 6, 200])
        write("convert", "text%d" % i, struct.pack("<HBB", w, t, letters) + cuts + text)
        write("kernels", "text%d" % i, struct.pack("<HBBHB", w, t, i % 5, 37 * i, i) + text)
        packets = i % 2
        form = NO_RUN if i % 3 else DOS
        write("filter", "text%d" % i, struct.pack("<HBBHH", w, t, packets, 3, 700) + form + text)
        write("inspect", "text%d" % i, struct.pack("<BHH", packets, 5, 4096) + form + text)
        write("stream", "text%d" % i,
              struct.pack("<HHBBBBHHB", 8191, 5118, 0, 1, 0x55, packets, 1, 65535, 0x0F) + form +
              text)
    # Lines that reach the read limit of 5,119 bytes with a character astride it.
    for name, tail in [("lead", sj("漢字") + b"\n"), ("mark", sj("ｶﾞｰ") + b"\n"),
                       ("sep", bytes([0x95, 0x5C, 0x0A])), ("zero", bytes([0x81, 0x00, 0x0A]))]:
        for times in (1, 2):
            run = aimed_run(b"a", 7, times, times - 1)
            write("filter", "limit-%s-%d" % (name, times),
                  struct.pack("<HBBHH", 0x1F17, 0x30, times - 1, 512, 5000) + run + tail)
            write("inspect", "limit-%s-%d" % (name, times),
                  struct.pack("<BHH", times - 1, 100, 9000) + run + tail)
    for name, form in [("block", 0), ("block-dos", 1), ("block-half-dos", 2)]:
        write("stream", name,
              struct.pack("<HHBBBBHHB", 8191, 100, 3, 0, 0xF0, 0, 0, 0, 0x3C) +
              shape(0x38, 200000, b"ab\r\n", 1, form, 100001) + b"x\ny")
    for i, args in enumerate([
        [b"-e", b"-jpd", b"file", b"-o=out", b"-y-"],
        [b"-h"], [b"-?"], [b"-"], [b"--"], [b"-epx"], [b"-x", b"-h"], [b"-h", b"-x"],
        [b"-cy", b"-ck"], [b"-ckcy"], [b"-Cy"], [b"-o", b"-o=a.txt", b"f"], [b"-oout.txt"],
        [b"-y", b"-y-", b"-y"], [b"-uppercase", b"-lx", b"-jtu", b"-JR"], [b""], [b"a", b"-e"],
        [b"-EPDAKNHSO", b"-jpdaknhsultr"], [b"-\x82\xa0"],
    ]):
        write("options", "args%d" % i, b"\x00".join(args))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: seeds.py OUT")
    OUT = sys.argv[1]
    main()
