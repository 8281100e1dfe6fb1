#!/usr/bin/env bash
# Fuzz smoke: builds the libFuzzer targets with clang, AddressSanitizer and
# UBSan in build-fuzz, then runs each from its committed seed corpus for a
# bounded time.  New inputs go to build-fuzz/fuzz-work/<target>/corpus, never
# into the committed corpus; a crash leaves its input beside it.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD_DIR build directory (default <repo>/build-fuzz)
#   FUZZ_TARGETS   space-separated subset of the targets (default: all built)
#   JOBS           build jobs and targets run at once (default: the number
#                  of processors)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
secs=${FUZZ_SECONDS:-60}

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz_smoke: $tool not found (apt-get install clang libclang-rt-14-dev)"; exit 2; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DICV_SANITIZE=ON -DICV_BUILD_FUZZ=ON -DICV_BUILD_TESTS=OFF >/dev/null || exit 2

all=(fuzz_engine fuzz_dense fuzz_host_names fuzz_icvconv_options fuzz_siblings fuzz_detect)
read -r -a targets <<< "${FUZZ_TARGETS:-${all[*]}}"
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target "${targets[@]}" || exit 2

# Corpus directory of each target.
corpus_of() {
  case "$1" in
    fuzz_engine) echo engine ;;
    fuzz_dense) echo dense ;;
    fuzz_host_names) echo host_names ;;
    fuzz_icvconv_options) echo icvconv_options ;;
    fuzz_siblings) echo siblings ;;
    fuzz_detect) echo detect ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets run side by side, as many at a time as there are cores, each
# for its full time; the results are read in the targets' order.
run_one() {
  local t=$1 work=$build/fuzz-work/$1
  mkdir -p "$work/corpus"
  "$build/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/corpus/$(corpus_of "$t")" \
    >"$work/log" 2>&1
  echo $? >"$work/status"
}
running=0
for t in "${targets[@]}"; do
  echo "== $t: ${secs}s from $root/fuzz/corpus/$(corpus_of "$t")"
  rm -f "$build/fuzz-work/$t/status"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

passed=0 failed=0
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  if [ "$(cat "$work/status" 2>/dev/null)" = 0 ]; then
    echo "   $t ok: $(grep -m1 'stat::number_of_executed_units' "$work/log")"
    passed=$((passed + 1))
  else
    echo "   $t FAILED (log: $work/log; inputs: $(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | tr '\n' ' '))"
    grep -m5 -E 'check failed|ERROR|SUMMARY|Assertion' "$work/log" | sed 's/^/   /'
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
