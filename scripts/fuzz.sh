#!/usr/bin/env bash
# Fuzzes the targets of tests/fuzz with afl++ for a while each, and fails when one of them crashes.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (30 seconds each, every target by default)
# The targets are built with afl++'s GCC wrapper (the core needs -fexec-charset=CP932, which clang
# lacks) under AddressSanitizer and UndefinedBehaviorSanitizer, in build/fuzz. Findings stay in
# build/fuzz/findings/TARGET; a crash is replayed with build/fuzz/tests/fuzz/fuzz_TARGET FILE.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
# Every target has a seed corpus of its name.
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls "$top/tests/fuzz/corpus")
build="$top/build/fuzz"

export AFL_QUIET=1 AFL_USE_ASAN=1 AFL_USE_UBSAN=1
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=afl-g++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
status=0
for target in "${targets[@]}"; do
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$build/findings"
  afl-fuzz -i "$top/tests/fuzz/corpus/$target" -o "$findings" -x "$top/tests/fuzz/fuzz.dict" -V "$seconds" \
    -t 2000 -m none -- "$build/tests/fuzz/fuzz_$target" >"$build/fuzz-$target.log" 2>&1 || true
  stats="$findings/default/fuzzer_stats"
  if [ ! -f "$stats" ]; then
    echo "fuzz $target: afl-fuzz did not run (see $build/fuzz-$target.log)"
    tail -5 "$build/fuzz-$target.log"
    status=1
    continue
  fi
  value() { awk -F' *: *' -v key="$1" '$1 == key { print $2 }' "$stats"; }
  crashes=$(value saved_crashes)
  [ -n "$crashes" ] || crashes=$(value unique_crashes)
  echo "fuzz $target: ${seconds}s, execs $(value execs_done), paths $(value corpus_count), crashes $crashes"
  if [ "${crashes:-0}" != "0" ]; then
    ls "$findings/default/crashes/" | grep -v README | sed "s|^|  $findings/default/crashes/|"
    status=1
  fi
done
exit $status
