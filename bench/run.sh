#!/usr/bin/env bash
# One command for the benchmark: configures a Release build in build-bench,
# builds the module and the benchmark, and runs it, writing
# docs/bench/results.md, results.tsv and throughput.svg.  The previous
# results.tsv is kept as the baseline, so the report shows the change.
# Then icv_directions measures the sibling modules' directions and writes
# docs/bench/directions.md, and icv_profiles the Big5 profiles side by side
# (docs/bench/profiles.md).
# Extra arguments go to icv_bench (e.g. --reps 15, --quick, --size 2000000);
# of them, --reps, --size and --quick go to icv_directions as well.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ICV_BENCH_BUILD_DIR:-$root/build-bench}"
# A smoke run (--quick) writes into the build tree, never over the
# committed results.
quick=0
for a in "$@"; do [ "$a" = --quick ] && quick=1; done
if [ "$quick" = 1 ]; then
  out="${ICV_BENCH_OUT_DIR:-$build/quick-results}"
else
  out="${ICV_BENCH_OUT_DIR:-$root/docs/bench}"
fi
mkdir -p "$out"
registry=/usr/share/cargo/registry

# The encoding_rs peer needs its crate sources from a Debian package; fetch
# it when missing and possible (ICV_BENCH_NO_APT=1 skips this).
if ! compgen -G "$registry/encoding_rs-0.8.*" >/dev/null; then
  if [ "${ICV_BENCH_NO_APT:-0}" != 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "run.sh: installing librust-encoding-rs-dev for the encoding_rs peer"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q librust-encoding-rs-dev >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q librust-encoding-rs-dev >/dev/null 2>&1; } ||
      echo "run.sh: could not install it; encoding_rs will be skipped"
  fi
fi
# cargo installed through rustup lives here.
export PATH="$PATH:${CARGO_HOME:-$HOME/.cargo}/bin"

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DICV_BUILD_BENCH=ON -DICV_BUILD_TESTS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
grep 'icv_bench:' "$build/configure.log" || true
cmake --build "$build" -j"$(nproc)" --target icv_module icv_bench icv_directions icv_profiles

baseline=()
if [ -f "$out/results.tsv" ]; then
  cp "$out/results.tsv" "$build/previous-results.tsv"
  baseline=(--baseline "$build/previous-results.tsv")
fi
# Which sources were measured, for the report.
note=()
if rev="$(git -C "$root" rev-parse --short HEAD 2>/dev/null)"; then
  git -C "$root" diff --quiet HEAD -- src include 2>/dev/null || rev="$rev with uncommitted changes under src/ or include/"
  note=(--note "commit $rev")
fi
"$build/bin/icv_bench" --out-dir "$out" "${baseline[@]}" "${note[@]}" "$@"

shared=()
while [ $# -gt 0 ]; do
  case "$1" in
    --reps|--size) shared+=("$1" "$2"); shift 2 ;;
    --quick) shared+=("$1"); shift ;;
    *) shift ;;
  esac
done
"$build/bin/icv_directions" --out "$out/directions.md" "${shared[@]}"
"$build/bin/icv_profiles" --out "$out/profiles.md" "${shared[@]}"
