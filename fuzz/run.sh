#!/usr/bin/env bash
# Fuzzes the targets, all of them at once, each for a while.
#
#   fuzz/run.sh [-t SECONDS] [-j WORKERS] [-m] [TARGET...]
#
#   -t SECONDS  how long each target runs (default 60)
#   -j WORKERS  processes per target (default 1)
#   -m          instead of fuzzing, fold what earlier runs found into the
#               seed corpus, minimized (libFuzzer -merge=1)
#   TARGET      convert filter stream options inspect (default: all)
#
# Builds build-fuzz first (clang++, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer).  Each target starts from its seed corpus in
# fuzz/corpus/<target>/ and keeps, in fuzz/findings/<target>/ (not in git),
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
[ ${#targets[@]} -gt 0 ] || targets=(convert filter stream options inspect)

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKWZ_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j8 --target "${targets[@]/#/fuzz_}" >/dev/null

root=$PWD
flags=(-max_len=8192 -timeout=20 -print_final_stats=1)

if [ $merge = 1 ]; then
  for t in "${targets[@]}"; do
    found=fuzz/findings/$t/corpus
    [ -d "$found" ] || continue
    build-fuzz/fuzz/fuzz_$t -merge=1 "${flags[@]}" "fuzz/corpus/$t" "$found" 2>&1 | tail -1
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
  # New inputs go to the first corpus directory, never into the seeds.
  (cd "$dir" && exec "$root/build-fuzz/fuzz/fuzz_$t" "${flags[@]}" "${extra[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$root/$dir/" \
    corpus "$root/fuzz/corpus/$t" >"fuzz.log" 2>&1) &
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
