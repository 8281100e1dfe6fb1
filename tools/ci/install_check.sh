#!/usr/bin/env bash
# Install check: a fresh build installed into a scratch root with DESTDIR; a
# consumer program built against that tree through find_package and through
# pkg-config, and run on the installed module; the Debian package built and
# listed; then the same build installed at a live scratch prefix, where the
# stock iconv program uses the installed gconv adapter.
#
#   INSTALL_CHECK_DIR  scratch directory (default: a new temporary one,
#                      removed at the end unless KEEP_INSTALL_CHECK=1)
#   PREFIX             install prefix of the package (default /usr)
#   JOBS               build jobs (default: the number of processors)
#
# Needs cmake, a C/C++ compiler, make, pkg-config and dpkg-deb; pkg-config
# and make are installed with apt-get when missing (as root).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${PREFIX:-/usr}
jobs=${JOBS:-$(nproc)}

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'install_check: %s\n' "$*" >&2; exit 1; }

missing=()
command -v pkg-config >/dev/null || missing+=(pkg-config)
command -v make >/dev/null || missing+=(make)
if ((${#missing[@]})); then
  [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null || fail "missing: ${missing[*]}"
  say "installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
for tool in cmake cpack dpkg-deb c++ cc; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done

if [[ -n ${INSTALL_CHECK_DIR:-} ]]; then
  scratch=$INSTALL_CHECK_DIR
  rm -rf "$scratch"
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/icv-install-check.XXXXXX")
  [[ ${KEEP_INSTALL_CHECK:-0} == 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
build=$scratch/build
dest=$scratch/root

say "configure and build ($build, prefix $prefix)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DICV_BUILD_TESTS=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configure failed"; }
cmake --build "$build" -j"$jobs" >"$scratch/build.log" || { tail -50 "$scratch/build.log"; fail "build failed"; }

say "install into DESTDIR=$dest"
DESTDIR=$dest cmake --install "$build" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }
(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) | tee "$scratch/installed.txt"

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
modfile=$(sed -n 's/^ICV_MODULE_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $modfile == /* ]] || modfile=$prefix/$modfile
modfile=$modfile/UCS-2LE@BIG5.so
expect=("$modfile" "$prefix/$libdir/icv/gconv/ICV-BIG5.so" "$prefix/$libdir/icv/gconv/gconv-modules"
        "$prefix/$libdir/pkgconfig/icv.pc" "$prefix/$libdir/cmake/icv/icvConfig.cmake"
        "$prefix/$libdir/cmake/icv/icvConfigVersion.cmake" "$prefix/$libdir/cmake/icv/icvTargets.cmake"
        "$prefix/include/icv/icv.h" "$prefix/include/icv/generic_iconv.h" "$prefix/include/icv/encoding.h")
have_target() { grep -q "/$1\.dir\$" "$build/CMakeFiles/TargetDirectories.txt"; }
have_target icvhost && expect+=("$prefix/include/icv/host.h" "$prefix/$libdir/libicvhost.so")
have_target icvconv && expect+=("$prefix/bin/icvconv")
if have_target icv_translit; then
  expect+=("$(sed -n 's/^ICV_TRANSLIT_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")")
fi
for f in "${expect[@]}"; do
  [[ -e $dest$f ]] || fail "not installed: $f"
done
if have_target icvconv; then
  [[ -n $(find "$dest$prefix/share/man" -name 'icvconv.1*' 2>/dev/null) ]] || fail "no icvconv man page"
fi
echo "all ${#expect[@]} expected files present"

# The staged module opens the transliteration library at its absolute path
# on this machine, as an installed one would: a sanitizer build there (left
# by a sanitized build's `cmake --install`) aborts every unsanitized program
# that opens the module.
translit=$(sed -n 's/^ICV_TRANSLIT_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ -e $translit ]] && command -v readelf >/dev/null &&
   readelf -d "$translit" | grep -Eq 'NEEDED.*lib(a|t|ub)san'; then
  fail "$translit on this machine is a sanitizer build; no unsanitized program can open the module"
fi

# The host library and the consumer run from the staging tree.
export LD_LIBRARY_PATH="$dest$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

say "consumer through pkg-config"
export PKG_CONFIG_PATH="$dest$prefix/$libdir/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR="$dest"
pkg-config --modversion icv
pkg-config --cflags --libs icv
pc_module="$(pkg-config --variable=moduledir icv)/UCS-2LE@BIG5.so"
[[ $pc_module == "$dest"* ]] || pc_module=$dest$pc_module   # older pkg-config leaves variables alone
[[ -e $pc_module ]] || fail "pkg-config's moduledir has no module: $pc_module"
mkdir -p "$scratch/consumer-pc"
make -s -C "$root/tests/install/consumer" O="$scratch/consumer-pc"
"$scratch/consumer-pc/consumer" "$pc_module"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

say "consumer through find_package"
cmake -S "$root/tests/install/consumer" -B "$scratch/consumer-cmake" \
  -DCMAKE_PREFIX_PATH="$dest$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF | grep 'icv '
cmake --build "$scratch/consumer-cmake" >/dev/null
cm_module=$(cat "$scratch/consumer-cmake/module_path.txt")
[[ $cm_module == "$dest$modfile" ]] || fail "icv_MODULE is $cm_module, not $dest$modfile"
"$scratch/consumer-cmake/consumer" "$cm_module"

say "Debian package"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB >"$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
# The package holds what cmake --install lays out.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/deb.txt"
diff "$scratch/installed.txt" "$scratch/deb.txt" || fail "the package differs from the install tree"

say "stock iconv through the gconv adapter installed at a live prefix"
live=$scratch/live
# Everything under the live prefix, the transliteration library included.
cmake "$build" -DCMAKE_INSTALL_PREFIX="$live" -DICV_TRANSLIT_PATH="$live/lib/iconv/64/velkaro.so.1" >/dev/null
cmake --build "$build" -j"$jobs" >>"$scratch/build.log"
cmake --install "$build" >/dev/null
gconv_dir="$live/$libdir/icv/gconv"
printf 'A\0\x00\x4e\xe9\0' >"$scratch/in.ucs2"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5 "$scratch/in.ucs2" | od -An -tx1 | tr -d ' \n')
[[ $got == 41a4403f ]] || fail "iconv through $gconv_dir wrote $got"
if have_target icvconv; then
  want=$(LD_LIBRARY_PATH= "$live/bin/icvconv" "$scratch/in.ucs2" | od -An -tx1 | tr -d ' \n')
  [[ $got == "$want" ]] || fail "iconv wrote $got, icvconv $want"
fi
echo "GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5: $got"

say "install check passed: $(basename "$deb")"
