#!/usr/bin/env bash
# The whole test suite under each compiler, build type, generator and flag
# set a packager may take, warnings as errors: every combination of the
# lists below, each in a build directory of its own, then one line per
# combination and a count.  CI runs two of them (the test and clang
# presets); this runs the rest on request.
#
#   MATRIX_COMPILERS   gcc clang
#   MATRIX_TYPES       Debug RelWithDebInfo Release None
#   MATRIX_GENERATORS  Ninja Makefiles
#   MATRIX_FLAGS       plain debian (debian: dpkg-buildflags, through
#                      cmake/debian/buildflags.cmake, as the deb preset)
#   MATRIX_BUILD_DIR   parent of the build directories (default <repo>/build-matrix)
#   JOBS               build and test jobs (default: the number of processors)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
base=${MATRIX_BUILD_DIR:-$root/build-matrix}
jobs=${JOBS:-$(nproc)}
read -r -a compilers <<<"${MATRIX_COMPILERS:-gcc clang}"
read -r -a types <<<"${MATRIX_TYPES:-Debug RelWithDebInfo Release None}"
read -r -a generators <<<"${MATRIX_GENERATORS:-Ninja Makefiles}"
read -r -a flagsets <<<"${MATRIX_FLAGS:-plain debian}"

passed=0 failed=0
results=()
for cc in "${compilers[@]}"; do
  case $cc in
    gcc) compiler=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
    clang) compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "matrix: unknown compiler $cc" >&2; exit 2 ;;
  esac
  for type in "${types[@]}"; do
    for gen in "${generators[@]}"; do
      case $gen in
        Ninja) generator=Ninja ;;
        Makefiles) generator="Unix Makefiles" ;;
        *) echo "matrix: unknown generator $gen" >&2; exit 2 ;;
      esac
      for fl in "${flagsets[@]}"; do
        case $fl in
          plain) flags=() ;;
          debian) flags=("-DCMAKE_PROJECT_icv_INCLUDE=$root/cmake/debian/buildflags.cmake") ;;
          *) echo "matrix: unknown flag set $fl" >&2; exit 2 ;;
        esac
        name=$cc-$type-$gen-$fl
        dir=$base/$name
        log=$dir.log
        mkdir -p "$base"
        echo "== $name"
        start=$SECONDS
        if cmake -S "$root" -B "$dir" -G "$generator" "${compiler[@]}" "${flags[@]}" -DCMAKE_BUILD_TYPE="$type" \
             -DICV_WERROR=ON -DICV_BUILD_TESTS=ON >"$log" 2>&1 &&
           cmake --build "$dir" -j"$jobs" >>"$log" 2>&1 &&
           ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error >>"$log" 2>&1; then
          results+=("passed  $name ($(tail -n 30 "$log" | grep -m1 'tests passed'), $((SECONDS - start)) s)")
          passed=$((passed + 1))
        else
          results+=("FAILED  $name (log: $log)")
          failed=$((failed + 1))
          grep -E 'error:|\*\*\*Failed|Failed  |FAILED' "$log" | head -n 10 | sed 's/^/   /'
        fi
      done
    done
  done
done
printf '%s\n' "${results[@]}"
echo "matrix: $passed passed, $failed failed"
((failed == 0))
