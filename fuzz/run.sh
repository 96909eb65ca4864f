#!/usr/bin/env bash
# Fuzzes the targets, all of them at once, each for a while.
#
#   fuzz/run.sh [-t SECONDS] [-j WORKERS] [-m] [TARGET...]
#
#   -t SECONDS  how long each target runs (default 60)
#   -j WORKERS  processes per target (default 1)
#   -m          instead of fuzzing, fold what earlier runs found into
#               fuzz/corpus/<target>/, minimized (libFuzzer -merge=1)
#   TARGET      a fuzz/<TARGET>_fuzz.cpp (default: all of them)
#
# Builds build-fuzz first (clang++, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; the build writes the seeds).  Each target starts
# from its stored inputs, fuzz/corpus/<target>/ and the seeds in
# build-fuzz/fuzz/seeds/<target>/, and keeps, in fuzz/findings/<target>/ (not in git),
# corpus/ with the inputs that reached new code, the logs, and a crash-*,
# timeout-* or oom-* file for each finding.  A finding is an input for which a
# property failed or a sanitizer fired: rerun it with
# build-fuzz/fuzz/fuzz_<target> <file>.  Exits 1 when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
workers=1
merge=0
while getopts "t:j:m" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) workers=$OPTARG ;;
    m) merge=1 ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    f=${f#fuzz/}
    targets+=("${f%_fuzz.cpp}")
  done
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKWZ_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j8 --target fuzz_seeds "${targets[@]/#/fuzz_}" >/dev/null

root=$PWD
flags=(-max_len=8192 -timeout=20 -print_final_stats=1)

if [ $merge = 1 ]; then
  for t in "${targets[@]}"; do
    found=fuzz/findings/$t/corpus
    [ -d "$found" ] || continue
    # Merged into the corpus and the seeds together, so that only what
    # reaches code that neither reaches is kept, and never a seed.
    into=$(mktemp -d)
    mkdir -p "fuzz/corpus/$t"
    for d in "fuzz/corpus/$t" "build-fuzz/fuzz/seeds/$t"; do
      if [ -n "$(ls -A "$d" 2>/dev/null)" ]; then cp "$d"/* "$into"/; fi
    done
    build-fuzz/fuzz/fuzz_$t -merge=1 "${flags[@]}" "$into" "$found" 2>&1 | tail -1
    for f in "$into"/*; do
      case ${f##*/} in seed-*) continue ;; esac
      [ -e "fuzz/corpus/$t/${f##*/}" ] || cp "$f" "fuzz/corpus/$t/"
    done
    rm -rf "$into"
  done
  exit 0
fi

pids=()
for t in "${targets[@]}"; do
  dir=fuzz/findings/$t
  mkdir -p "$dir/corpus"
  extra=()
  [ -f "fuzz/$t.dict" ] && extra+=(-dict="$root/fuzz/$t.dict")
  [ "$workers" -gt 1 ] && extra+=(-jobs="$workers" -workers="$workers")
  stored=()
  for d in "$root/fuzz/corpus/$t" "$root/build-fuzz/fuzz/seeds/$t"; do
    if [ -d "$d" ]; then stored+=("$d"); fi
  done
  # New inputs go to the first corpus directory, never into the stored ones.
  (cd "$dir" && exec "$root/build-fuzz/fuzz/fuzz_$t" "${flags[@]}" "${extra[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$root/$dir/" \
    corpus "${stored[@]}" >"fuzz.log" 2>&1) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: no finding in ${seconds}s x $workers"
  else
    echo "fuzz_$t: FINDING, see fuzz/findings/$t/ (fuzz.log, fuzz-*.log, crash-*)"
    status=1
  fi
done
exit $status
