#!/usr/bin/env bash
# ThreadSanitizer run: configures a clang build with -fsanitize=thread in
# build-tsan and runs the concurrency tests there; any report fails the run.
#
#   TSAN_BUILD_DIR build directory (default <repo>/build-tsan)
#   JOBS           build and test jobs (default: the number of processors)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build-tsan}
command -v clang++ >/dev/null || { echo "tsan: clang++ not found (apt-get install clang libclang-rt-14-dev)"; exit 2; }

flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
  >/dev/null || exit 2

# Only the executables under test and the loadable objects they open: clang
# keeps the TSan runtime in the executable, so the shared objects are linked
# without -z defs here.  The gconv adapter is run through glibc's iconv,
# including its exit and unload paths (in processes of their own).  The fork
# tests run in the other builds only: a child forked while other threads
# allocate can find TSan's own allocator locked and wait forever (or the
# fork fails), whatever the code under test does.

targets=(test_threads test_host_threads gconv_tests)
tests='^((Threads|HostThreads)\.|gconv\.(Step\.(SharedByThreads|HandlesComeBackWhenThreadsEnd)|Iconv\.ManyDescriptorsAndThreads|Decode\.DescriptorsInThreads|Lifetime\.))'
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target "${targets[@]}" || exit 2

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tools/ci/tsan.supp}
ctest --test-dir "$build" -j"$jobs" -R "$tests" -E 'Fork' --output-on-failure --no-tests=error
