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

# The kernels this build holds that this processor runs, as the test
# programs see them (the choice the modules make at load).
mapfile -t kernels < <(ICV_TEST_KERNEL=list "$build/bin/test_fast_path")
[ "${#kernels[@]}" -gt 0 ] || { echo "kernels: test_fast_path named no kernel"; exit 1; }
echo "kernels: ${kernels[*]}"

tests=(test_conversion_cases test_codesets test_entry_points test_restoration test_properties test_fast_path
       test_guard_pages test_conformance test_sibling_fast_path)
export ICV_MODULE_DIR="$build/lib/iconv"
for k in "${kernels[@]}"; do
  for t in "${tests[@]}"; do
    echo "kernels: $k: $t"
    ICV_TEST_KERNEL=$k "$build/bin/$t" --gtest_brief=1
  done
done
