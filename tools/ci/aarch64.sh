#!/usr/bin/env bash
# The portable path on a second architecture: cross-builds GoogleTest (from
# the sources libgtest-dev ships), the module and the conversion tests for
# aarch64 with Debian's g++-aarch64-linux-gnu, and runs the tests under
# qemu-user, the fast-path differential tests (base module and siblings)
# included.
#
#   AARCH64_BUILD_DIR build directory (default <repo>/build-aarch64)
#   AARCH64_TESTS     space-separated subset of the test programs below
#   JOBS              build jobs (default: the number of processors)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AARCH64_BUILD_DIR:-$root/build-aarch64}
sysroot=/usr/aarch64-linux-gnu
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null ||
    { echo "aarch64: $tool not found (apt-get install g++-aarch64-linux-gnu qemu-user)"; exit 2; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "aarch64: /usr/src/googletest missing (apt-get install libgtest-dev)"; exit 2; }

cross=(
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
  -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++
  "-DCMAKE_FIND_ROOT_PATH=$sysroot;$build/gtest"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;$sysroot"
)
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_BUILD_TYPE=Release "${cross[@]}" \
    -DCMAKE_INSTALL_PREFIX="$build/gtest" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$build/gtest-build" -j"$jobs" >/dev/null
  cmake --install "$build/gtest-build" >/dev/null
fi

cmake -S "$root" -B "$build/icv" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_WERROR=ON "${cross[@]}" \
  -DCMAKE_PREFIX_PATH="$build/gtest" >/dev/null
all=(test_conversion_cases test_codesets test_entry_points test_restoration test_properties test_fast_path
     test_big5_tables test_sibling_fast_path test_kernel_long_runs)
read -r -a tests <<<"${AARCH64_TESTS:-${all[*]}}"
for t in "${tests[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "aarch64: $t is none of ${all[*]}"; exit 2; }
done
cmake --build "$build/icv" -j"$jobs" --target icv_module "${tests[@]}"

# Each program whole, under the emulator, in $jobs shards side by side
# (GoogleTest's sharding: every test in one of them); the build holds the
# portable kernel alone, which the fast-path test checks is the one chosen.
export ICV_MODULE_DIR="$build/icv/lib/iconv"
logs=$build/logs
mkdir -p "$logs"
for t in "${tests[@]}"; do
  echo "aarch64: $t"
  pids=()
  for ((k = 0; k < jobs; k++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$k \
      qemu-aarch64 -L "$sysroot" "$build/icv/bin/$t" --gtest_brief=1 >"$logs/$t.$k" 2>&1 &
    pids+=($!)
  done
  failed=0
  for ((k = 0; k < jobs; k++)); do
    wait "${pids[k]}" || { failed=1; cat "$logs/$t.$k"; }
  done
  ((failed == 0)) || { echo "aarch64: $t failed"; exit 1; }
  grep -h -E '^\[  (PASSED|SKIPPED) ' "$logs/$t".* | awk '{ n[$2] += $4 } END { for (w in n) printf "  %s %d tests\n", w, n[w] }'
done
