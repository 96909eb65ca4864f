#!/usr/bin/env python3
"""Whole-process throughput and memory of kwz, against a baseline, nkf and cat.

Builds kwz and the baseline with the benchmarks enabled, builds the corpus from
Debian's manpages-ja (Shift JIS, CR LF line ends, never committed), then runs
every job alternately with the baseline (and with nkf where nkf does the same
job) and prints a Markdown table of medians.  Finally checks that peak memory
stays flat for a 10 MB input, a 1 GB input and a 1 GB line without a newline.

    python3 bench/run.py              # everything
    python3 bench/run.py --runs 9     # more rounds
    python3 bench/run.py --no-memory  # skip the 1 GB inputs
    python3 bench/run.py --cpu 3      # everything on processor 3 (a busy machine)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "bench", "corpus")
MAN_DIR = "/usr/share/man/ja"

MIB = 1024 * 1024
CORPUS_MIN = 100 * MIB  # each throughput corpus holds at least this much
BIG = 1024 * MIB        # the 1 GB inputs of the memory check

# (job, corpus, kwz options, nkf options or None).  Corpus "jp" is the man
# pages as they are, "hw" the same with half-width katakana.  The nkf options
# do the same conversion as the kwz options beside them.
JOBS = [
    ("copy", "jp", [], None),
    ("-e", "hw", ["-e"], None),
    ("-eh", "hw", ["-eh"], None),
    ("-j", "jp", ["-j"], None),
    ("-jt", "jp", ["-jt"], None),
    ("-jh", "jp", ["-jh"], None),
    ("-e -j", "jp", ["-e", "-j"], None),
    # Both ways on text with half-width kana, which ends the -e -j blocks.
    ("-e -j", "hw", ["-e", "-j"], None),
    ("-u -l", "jp", ["-u", "-l"], None),
    ("-cy", "jp", ["-cy"], None),
    ("-ck", "jp", ["-ck"], None),
    # Half-width kana to full width.
    ("-ekn", "hw", ["-ekn"], ["-s", "-S", "-X"]),
    # Full-width letters, digits, symbols and space to ASCII.
    ("-jpda", "jp", ["-jpda"], ["-s", "-S", "-Z1"]),
    # The same and full-width katakana and kana symbols to half width.
    ("-jpdakn", "jp", ["-jpdakn"], ["-s", "-S", "-Z1", "-Z4"]),
]

MEMORY_JOBS = [[], ["-e"], ["-j"], ["-e", "-j", "-jt"], ["-cy"], ["-ck"]]


def die(msg, status=2):
    print(msg, file=sys.stderr)
    sys.exit(status)


def man_sources():
    """The manpages-ja sources, in a fixed order."""
    files = []
    try:
        out = subprocess.run(["dpkg", "-L", "manpages-ja"], capture_output=True, text=True)
        if out.returncode == 0:
            files = [f for f in out.stdout.split() if f.startswith(MAN_DIR + "/man") and f.endswith(".gz")]
    except FileNotFoundError:
        pass
    if not files and os.path.isdir(MAN_DIR):
        for sub in sorted(os.listdir(MAN_DIR)):
            d = os.path.join(MAN_DIR, sub)
            if sub.startswith("man") and os.path.isdir(d):
                files += [os.path.join(d, f) for f in os.listdir(d) if f.endswith(".gz")]
    return sorted(files)


def check_tools():
    missing = [p for p in ("nkf", "iconv", "cmake") if shutil.which(p) is None]
    pages = man_sources()
    if len(pages) < 500:
        missing.append("manpages-ja")
    if missing:
        die("missing: %s\ninstall with: sudo apt-get install manpages-ja nkf cmake libbenchmark-dev\n"
            "(iconv comes with libc-bin)" % ", ".join(missing))
    return pages


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKWZ_BENCHMARKS=ON", "-DKWZ_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j8"], check=True, stdout=subprocess.DEVNULL)
    kwz = os.path.join(build_dir, "kwz")
    base = os.path.join(build_dir, "bench", "kwz_baseline")
    timed = os.path.join(build_dir, "bench", "kwz_timed")
    for p in (kwz, base, timed):
        if not os.access(p, os.X_OK):
            die("not built: " + p)
    return kwz, base, timed


def repeat_to(src, dst, size):
    """Writes `src` to `dst` as many whole times as it takes to reach `size` bytes."""
    with open(src, "rb") as f:
        data = f.read()
    with open(dst + ".part", "wb") as f:
        written = 0
        while written < size:
            f.write(data)
            written += len(data)
    os.replace(dst + ".part", dst)


def build_corpus(pages):
    """One pass of the man pages in CP932 with CR LF (base.txt), repeated to at
    least 100 MiB (jp.txt), and the same with half-width katakana (hw.txt)."""
    os.makedirs(CORPUS, exist_ok=True)
    base = os.path.join(CORPUS, "base.txt")
    jp = os.path.join(CORPUS, "jp.txt")
    hw = os.path.join(CORPUS, "hw.txt")
    if all(os.path.exists(p) for p in (base, jp, hw)):
        return {"jp": jp, "hw": hw, "base": base}
    print("building the corpus from %d pages of manpages-ja ..." % len(pages), file=sys.stderr)
    # zcat | iconv -c (drops what CP932 lacks) | drop 0x1A, which would end any
    # DOS text stream early | LF to CR LF.
    with open(base + ".part", "wb") as out:
        zcat = subprocess.Popen(["zcat", "--"] + pages, stdout=subprocess.PIPE)
        iconv = subprocess.Popen(["iconv", "-c", "-f", "UTF-8", "-t", "CP932"], stdin=zcat.stdout,
                                 stdout=subprocess.PIPE)
        zcat.stdout.close()
        data = iconv.communicate()[0]
        zcat.wait()
        data = data.replace(b"\x1a", b"").replace(b"\r", b"").replace(b"\n", b"\r\n")
        out.write(data)
    os.replace(base + ".part", base)
    repeat_to(base, jp, CORPUS_MIN)
    # nkf -Z4 makes the katakana half-width (-x keeps nkf from widening them
    # again); line ends pass through unchanged.
    hw_base = os.path.join(CORPUS, "hw-base.txt")
    with open(base, "rb") as f, open(hw_base, "wb") as out:
        subprocess.run(["nkf", "-s", "-S", "-x", "-Z4"], stdin=f, stdout=out, check=True)
    repeat_to(hw_base, hw, CORPUS_MIN)
    os.remove(hw_base)
    return {"jp": jp, "hw": hw, "base": base}


TIMED = None  # the wrapper that reports wall time and peak memory


def run_once(cmd, path):
    """Runs `cmd` with the file `path` as standard input and /dev/null as
    standard output, through the small wrapper (the peak memory of a child
    counts what its parent had before exec, so Python must not be the parent);
    returns (seconds, peak resident set in KiB)."""
    with open(path, "rb") as f, open(os.devnull, "wb") as null:
        p = subprocess.run([TIMED] + cmd, stdin=f, stdout=null, stderr=subprocess.PIPE)
    lines = p.stderr.decode(errors="replace").splitlines()
    if p.returncode != 0 or not lines or not lines[-1].startswith("timed: "):
        die("failed (%d): %s < %s\n%s" % (p.returncode, " ".join(cmd), path, "\n".join(lines)), 1)
    secs, rss = lines[-1].split()[1:3]
    return float(secs), int(rss)


def throughput(kwz, base, corpus, runs):
    rows = []
    for job, which, opts, nkf_opts in JOBS:
        path = corpus[which]
        size = os.path.getsize(path)
        cmds = {"kwz": [kwz] + opts, "base": [base]}
        if nkf_opts:
            cmds["nkf"] = ["nkf"] + nkf_opts
        if not opts:  # the copy, also against cat
            cmds["cat"] = [shutil.which("cat") or "/bin/cat"]
        for c in cmds.values():  # warm-up: page cache, binaries
            run_once(c, path)
        times = {k: [] for k in cmds}
        rss = []
        for _ in range(runs):
            for k, c in cmds.items():  # alternately, so drift hits all alike
                t, m = run_once(c, path)
                times[k].append(t)
                if k == "kwz":
                    rss.append(m)
        mbs = {k: size / statistics.median(v) / 1e6 for k, v in times.items()}
        # Ratios from the rounds, each a pair run back to back.
        r_base = statistics.median(b / k for k, b in zip(times["kwz"], times["base"]))
        r_nkf = statistics.median(n / k for k, n in zip(times["kwz"], times["nkf"])) if nkf_opts else None
        # The time of kwz over that of the baseline (and of cat) in the same
        # round, and how far those round ratios spread.
        t_base = sorted(k / b for k, b in zip(times["kwz"], times["base"]))
        t_cat = statistics.median(k / c for k, c in zip(times["kwz"], times["cat"])) if "cat" in times else None
        rows.append((job, which, opts, nkf_opts, mbs, r_base, r_nkf, max(rss), t_base, t_cat))
        print("  %-8s %8.0f MB/s  x%.2f baseline (time %.2f, %.2f-%.2f)%s%s" %
              (job, mbs["kwz"], r_base, statistics.median(t_base), t_base[0], t_base[-1],
               "  x%.1f nkf" % r_nkf if r_nkf else "", "  time / cat %.2f" % t_cat if t_cat else ""),
              file=sys.stderr)
    return rows


def repeat_to_bytes(path, data, size):
    with open(path, "wb") as f:
        written = 0
        while written < size:
            chunk = data[: size - written]
            f.write(chunk)
            written += len(chunk)


def memory(kwz, corpus):
    """Peak memory for inputs of 10 MB, 1 GB, and a 1 GB line without a newline."""
    with open(corpus["base"], "rb") as f:
        text = f.read()
    inputs = [
        ("10 MB", os.path.join(CORPUS, "mem-10m.txt"), text, 10 * MIB),
        ("1 GB", os.path.join(CORPUS, "mem-1g.txt"), text, BIG),
        ("1 GB line", os.path.join(CORPUS, "mem-1g-line.txt"), text.replace(b"\r\n", b"  "), BIG),
    ]
    rows = []
    try:
        for label, path, data, size in inputs:
            repeat_to_bytes(path, data, size)
            for opts in MEMORY_JOBS:
                _, rss = run_once([kwz] + opts, path)
                rows.append((label, opts, rss))
            os.remove(path)  # the 1 GB files are never kept
    finally:
        for _, path, _, _ in inputs:
            if os.path.exists(path):
                os.remove(path)
    return rows


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores (nproc)" % (model, os.cpu_count() or 0)


def fmt_opts(opts):
    return ("`kwz " + " ".join(opts) + "`") if opts else "`kwz`"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="build directory")
    ap.add_argument("--runs", type=int, default=7, help="measured rounds per job (at least 5)")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory check")
    ap.add_argument("--micro", action="store_true", help="also run the converter benchmark")
    ap.add_argument("--cpu", type=int, help="run everything on this one processor, so that "
                    "the jobs of a round share it and the scheduler moves none of them")
    args = ap.parse_args()
    if args.runs < 5:
        die("--runs must be at least 5")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # the children inherit it

    pages = check_tools()
    global TIMED
    kwz, base, TIMED = build(args.build)
    corpus = build_corpus(pages)

    print("## Throughput\n")
    print("%s; corpus: %s (%d bytes), %s (%d bytes); median of %d rounds after a warm-up.\n" %
          (machine(), os.path.relpath(corpus["jp"], ROOT), os.path.getsize(corpus["jp"]),
           os.path.relpath(corpus["hw"], ROOT), os.path.getsize(corpus["hw"]), args.runs))
    rows = throughput(kwz, base, corpus, args.runs)
    print("| job | corpus | kwz MB/s | baseline MB/s | kwz time / baseline time (spread) | nkf job | nkf MB/s | kwz / nkf | peak RSS |")
    print("|---|---|---:|---:|---:|---|---:|---:|---:|")
    for job, which, opts, nkf_opts, mbs, r_base, r_nkf, rss, t_base, t_cat in rows:
        nkf = ("`nkf " + " ".join(nkf_opts) + "`", "%.0f" % mbs["nkf"], "%.1f" % r_nkf) if nkf_opts else ("", "", "")
        print("| %s | %s | %.0f | %.0f | %.2f (%.2f-%.2f) | %s | %s | %s | %d KiB |" %
              (fmt_opts(opts), which, mbs["kwz"], mbs["base"], statistics.median(t_base), t_base[0],
               t_base[-1], nkf[0], nkf[1], nkf[2], rss))
    for job, which, opts, nkf_opts, mbs, r_base, r_nkf, rss, t_base, t_cat in rows:
        if t_cat:
            print("\n%s takes %.2f times the time of `cat` (%.0f MB/s) on the same file, pairwise." %
                  (fmt_opts(opts), t_cat, mbs["cat"]))
    sys.stdout.flush()

    if not args.no_memory:
        print("\n## Peak memory\n")
        print("| input | job | peak RSS |")
        print("|---|---|---:|")
        for label, opts, rss in memory(kwz, corpus):
            print("| %s | %s | %d KiB |" % (label, fmt_opts(opts), rss))
        sys.stdout.flush()

    if args.micro:
        print("\n## Converter alone\n")
        subprocess.run([os.path.join(args.build, "bench", "kwz_convert_bench")], check=True)


if __name__ == "__main__":
    main()
