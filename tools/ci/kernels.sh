#!/usr/bin/env bash
# The conversion tests once per block kernel this processor runs (UCS-2LE
# and UTF-8 to each Big5 profile), each forced through ICV_TEST_KERNEL (test
# programs only; the modules themselves always take the widest kernel that
# runs here, and test_sibling_fast_path also names every kernel in turn).
# Uses the test preset's build.
#
#   KERNELS_BUILD_DIR build directory (default <repo>/build-ci)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KERNELS_BUILD_DIR:-$root/build-ci}

kernels=(portable)
if [ "$(uname -m)" = x86_64 ] && ! grep -q '^ICV_SIMD:BOOL=OFF' "$build/CMakeCache.txt"; then
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  has() { for f in "$@"; do [[ $flags == *" $f "* ]] || return 1; done; }
  kernels+=(sse2)
  has avx2 bmi1 bmi2 popcnt && kernels+=(avx2)
  has avx2 bmi1 bmi2 popcnt avx512f avx512bw avx512vbmi avx512_vbmi2 && kernels+=(avx512)
fi

tests=(test_conversion_cases test_codesets test_entry_points test_restoration test_properties test_fast_path
       test_guard_pages test_conformance test_sibling_fast_path)
export ICV_MODULE_DIR="$build/lib/iconv"
for k in "${kernels[@]}"; do
  for t in "${tests[@]}"; do
    echo "kernels: $k: $t"
    ICV_TEST_KERNEL=$k "$build/bin/$t" --gtest_brief=1
  done
done
