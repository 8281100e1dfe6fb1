#!/usr/bin/env bash
# Install check: a fresh build configured with the default prefix and then
# with PREFIX, its install directories following the prefix each time,
# installed into a scratch root with DESTDIR; a consumer program built
# against that tree through find_package and through pkg-config, and run on
# the installed module; the Debian packages built from another directory,
# checked by lintian, and installed and removed with dpkg in a scratch
# database; then the same build installed at a live scratch prefix, where
# every module of src/modules/modules.list converts through the installed
# icvconv and the stock iconv program uses each profile through the
# installed gconv adapter; and back to the default prefix.
#
#   INSTALL_CHECK_DIR  scratch directory (default: a new temporary one,
#                      removed at the end unless KEEP_INSTALL_CHECK=1)
#   PREFIX             install prefix of the packages (default /usr)
#   JOBS               build jobs (default: the number of processors)
#   INSTALL_CHECK_DPKG=live  also install the packages on this machine with
#                      dpkg -i, use them, and remove them with dpkg -r (as
#                      root, and only when none of their files is there
#                      already); CI does this
#
# Needs cmake, a C/C++ compiler, make, pkg-config, dpkg-deb and lintian;
# pkg-config, make and lintian are installed with apt-get when missing (as
# root).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${PREFIX:-/usr}
jobs=${JOBS:-$(nproc)}

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'install_check: %s\n' "$*" >&2; exit 1; }

missing=()
command -v pkg-config >/dev/null || missing+=(pkg-config)
command -v make >/dev/null || missing+=(make)
command -v lintian >/dev/null || missing+=(lintian)
if ((${#missing[@]})); then
  [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null || fail "missing: ${missing[*]}"
  say "installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
for tool in cmake cpack dpkg dpkg-deb c++ cc; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done

# The modules of src/modules/modules.list (FROM@TO, as the build reads it)
# and the Big5 profiles they name, which the gconv adapter offers as ICV-P.
mapfile -t modules < <(awk '$1 !~ /^#/ && NF == 2 { print $1 "@" $2 }' "$root/src/modules/modules.list")
((${#modules[@]})) || fail "src/modules/modules.list names no module"
profiles=()
for m in "${modules[@]}"; do
  for side in "${m%@*}" "${m#*@}"; do
    [[ $side == UCS-2LE || $side == UTF-8 || " ${profiles[*]} " == *" $side "* ]] || profiles+=("$side")
  done
done
echo "module list: ${modules[*]} (profiles ${profiles[*]})"

hexof() { od -An -tx1 | tr -d ' \n'; }
# "A" and U+4E00 in a codeset of the list (every Big5 profile has A4 40).
sample() {
  case $1 in
    UCS-2LE) printf 'A\0\x00\x4e' ;;
    UTF-8) printf 'A\xe4\xb8\x80' ;;
    *) printf 'A\xa4\x40' ;;
  esac
}
# Every module of the list through the icvconv at $1, and every profile
# through glibc's iconv with the gconv adapter in $2: each module file
# loaded from where that icvconv and that adapter look.
check_modules() {
  local icvconv=$1 gconv=$2 m from to got want p
  for m in "${modules[@]}"; do
    from=${m%@*} to=${m#*@}
    got=$(sample "$from" | LD_LIBRARY_PATH= "$icvconv" -f "$from" -t "$to" | hexof)
    want=$(sample "$to" | hexof)
    [[ $got == "$want" ]] || fail "$icvconv -f $from -t $to wrote $got, not $want"
  done
  echo "$icvconv: every module of the list converts"
  for p in "${profiles[@]}"; do
    # To ICV-P: UCS-2LE@P.so; from it: P@UTF-8.so (its direct step) and
    # P@UCS-2LE.so (to INTERNAL, before glibc's step to UTF-16BE).
    got=$(printf 'A\0\x00\x4e\xe9\0' | GCONV_PATH=$gconv iconv -f UCS-2LE -t "ICV-$p" | hexof)
    [[ $got == 41a4403f ]] || fail "iconv -t ICV-$p through $gconv wrote $got"
    got=$(sample "$p" | GCONV_PATH=$gconv iconv -f "ICV-$p" -t UTF-8 | hexof)
    [[ $got == 41e4b880 ]] || fail "iconv -f ICV-$p -t UTF-8 through $gconv wrote $got"
    got=$(sample "$p" | GCONV_PATH=$gconv iconv -f "ICV-$p" -t UTF-16BE | hexof)
    [[ $got == 00414e00 ]] || fail "iconv -f ICV-$p -t UTF-16BE through $gconv wrote $got"
  done
  echo "GCONV_PATH=$gconv iconv: ${profiles[*]/#/ICV-} both ways"
}

remove_scratch=0
live_installed=0
cleanup() {
  # Packages installed on this machine do not outlive a failed check.
  ((live_installed)) && dpkg -r icv libicvhost0 >/dev/null 2>&1
  ((remove_scratch)) && rm -rf "$scratch"
  return 0
}
trap cleanup EXIT
if [[ -n ${INSTALL_CHECK_DIR:-} ]]; then
  scratch=$INSTALL_CHECK_DIR
  rm -rf "$scratch"
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/icv-install-check.XXXXXX")
  [[ ${KEEP_INSTALL_CHECK:-0} == 1 ]] || remove_scratch=1
fi
build=$scratch/build
dest=$scratch/root

cache() { sed -n "s/^$1:[A-Z]*=//p" "${2:-$build}/CMakeCache.txt"; }
# The install directories derived from the libdir, as "name=value" lines.
dirs() {
  local b=${1:-$build}
  printf 'CMAKE_INSTALL_LIBDIR=%s\n' "$(cache CMAKE_INSTALL_LIBDIR "$b")"
  for v in ICV_MODULE_INSTALL_DIR ICV_GCONV_INSTALL_DIR ICV_PKGCONFIG_INSTALL_DIR ICV_CMAKE_INSTALL_DIR; do
    printf '%s=%s\n' "$v" "$(cache "$v" "$b")"
  done
}
# Each directory the user did not set follows the libdir of the prefix.
check_dirs() {
  local b=$1 what=$2 l
  l=$(cache CMAKE_INSTALL_LIBDIR "$b")
  local want="CMAKE_INSTALL_LIBDIR=$l
ICV_MODULE_INSTALL_DIR=${MODULE_DIR:-$l/iconv}
ICV_GCONV_INSTALL_DIR=${GCONV_DIR:-$l/icv/gconv}
ICV_PKGCONFIG_INSTALL_DIR=$l/pkgconfig
ICV_CMAKE_INSTALL_DIR=$l/cmake/icv"
  [[ $(dirs "$b") == "$want" ]] || { diff <(echo "$want") <(dirs "$b") >&2; fail "$what: install directories do not follow the prefix"; }
  echo "$what: $(cache CMAKE_INSTALL_PREFIX "$b") -> libdir $l, modules in $(cache ICV_MODULE_INSTALL_DIR "$b")"
}

say "configure with the default prefix, then with $prefix ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_BUILD_TESTS=OFF \
  >"$scratch/configure.log" || { cat "$scratch/configure.log"; fail "configure failed"; }
default_prefix=$(cache CMAKE_INSTALL_PREFIX)
check_dirs "$build" "default prefix"
default_dirs=$(dirs)
cmake "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >>"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configure failed"; }
check_dirs "$build" "prefix"
# A directory the user set stays where it was put.
cmake -S "$root" -B "$scratch/user-dirs" -DICV_BUILD_TESTS=OFF -DICV_GCONV_INSTALL_DIR=/opt/icv-gconv \
  -DICV_MODULE_INSTALL_DIR=mods >/dev/null
cmake "$scratch/user-dirs" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
MODULE_DIR=mods GCONV_DIR=/opt/icv-gconv check_dirs "$scratch/user-dirs" "set by the user"

say "build"
cmake --build "$build" -j"$jobs" >"$scratch/build.log" || { tail -50 "$scratch/build.log"; fail "build failed"; }

say "install into DESTDIR=$dest"
DESTDIR=$dest cmake --install "$build" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }
(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) | tee "$scratch/installed.txt"

full() { [[ $1 == /* ]] && echo "$1" || echo "$prefix/$1"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
moddir=$(full "$(cache ICV_MODULE_INSTALL_DIR)")
gconvdir=$(full "$(cache ICV_GCONV_INSTALL_DIR)")
modfile=$moddir/UCS-2LE@BIG5.so
expect=("$prefix/$libdir/pkgconfig/icv.pc" "$prefix/$libdir/cmake/icv/icvConfig.cmake"
        "$prefix/$libdir/cmake/icv/icvConfigVersion.cmake" "$prefix/$libdir/cmake/icv/icvTargets.cmake"
        "$prefix/include/icv/icv.h" "$prefix/include/icv/generic_iconv.h" "$prefix/include/icv/encoding.h"
        "$prefix/include/icv/host.h" "$prefix/$libdir/libicvhost.so" "$prefix/bin/icvconv"
        "$prefix/share/man/man1/icvconv.1.gz" "$(cache ICV_TRANSLIT_PATH)")
# Every module of the list, and every gconv file the build made.
for m in "${modules[@]}"; do expect+=("$moddir/$m.so"); done
for f in "$build"/lib/icv/gconv/*; do expect+=("$gconvdir/${f##*/}"); done
for f in "${expect[@]}"; do
  [[ -e $dest$f ]] || fail "not installed: $f"
done
echo "all ${#expect[@]} expected files present"
# The gconv-modules file offers every profile both ways.
for p in "${profiles[@]}"; do
  for way in "INTERNAL[[:space:]]\+ICV-$p//" "ICV-$p//[[:space:]]\+INTERNAL"; do
    grep -q "^module[[:space:]]\+$way[[:space:]]" "$dest$gconvdir/gconv-modules" ||
      fail "gconv-modules has no line $way"
  done
done

# The staged module opens the transliteration library at its absolute path
# on this machine, as an installed one would: a sanitizer build there (left
# by a sanitized build's `cmake --install`) aborts every unsanitized program
# that opens the module.
translit=$(cache ICV_TRANSLIT_PATH)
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
[[ $(pkg-config --variable=modules icv) == "$(printf '%s.so ' "${modules[@]}" | sed 's/ $//')" ]] ||
  fail "pkg-config's modules are $(pkg-config --variable=modules icv), not the list's"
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
want=$(printf "$dest$moddir/%s.so\n" "${modules[@]}")
[[ $(cat "$scratch/consumer-cmake/modules.txt") == "$want" ]] ||
  { diff <(echo "$want") "$scratch/consumer-cmake/modules.txt" >&2; fail "icv_MODULES is not the list's modules"; }
for f in $want; do [[ -e $f ]] || fail "icv_MODULES names a file not installed: $f"; done
"$scratch/consumer-cmake/consumer" "$cm_module"

say "Debian packages"
# cpack run from elsewhere, as the README runs it from the source root,
# writes into the build tree and leaves the directory it runs in alone.
mkdir -p "$scratch/elsewhere"
(cd "$scratch/elsewhere" && cpack --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
! grep -i warning "$scratch/cpack.log" || fail "cpack warned"
[[ -z $(ls -A "$scratch/elsewhere") ]] || fail "cpack wrote into the directory it ran in: $(ls -A "$scratch/elsewhere")"
debs=("$build"/*.deb)
[[ ${#debs[@]} == 2 && -e ${debs[0]} ]] || fail "expected two packages, found: ${debs[*]}"
for deb in "${debs[@]}"; do
  dpkg-deb --info "$deb"
  contents=$(dpkg-deb --contents "$deb")
  echo "$contents"
  pkg=$(dpkg-deb --field "$deb" Package)
  for doc in copyright changelog.gz; do
    grep -q " \./usr/share/doc/$pkg/$doc\$" <<<"$contents" || fail "$pkg has no /usr/share/doc/$pkg/$doc"
  done
done
# Together the packages hold what cmake --install lays out, and each its
# own copyright and changelog.
for deb in "${debs[@]}"; do dpkg-deb --contents "$deb"; done |
  awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | grep -v '^/usr/share/doc/[^/]*/\(copyright\|changelog\.gz\)$' |
  sort >"$scratch/deb.txt"
diff "$scratch/installed.txt" "$scratch/deb.txt" || fail "the packages differ from the install tree"

say "lintian"
lintian_ok=1
lintian --fail-on error,warning "${debs[@]}" >"$scratch/lintian.log" 2>&1 || lintian_ok=0
grep -v 'running with root privileges' "$scratch/lintian.log" || true
((lintian_ok)) || fail "lintian reports errors or warnings"
echo "lintian: no errors, no warnings"

say "dpkg -i and dpkg -r in a scratch database"
droot=$scratch/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
sdpkg() { dpkg --root="$droot" --force-not-root --log=/dev/null "$@"; }
# The C library is not in the scratch database.
sdpkg --force-depends -i "${debs[@]}" >/dev/null 2>&1 || { sdpkg --force-depends -i "${debs[@]}"; fail "dpkg -i failed"; }
(cd "$droot" && find . -path ./var -prune -o \( -type f -o -type l \) -print | sed 's|^\.||' |
  grep -v '^/usr/share/doc/' | sort) | diff "$scratch/installed.txt" - || fail "dpkg -i installed other files"
sdpkg -r icv libicvhost0 >/dev/null || fail "dpkg -r failed"
left=$(cd "$droot" && find . -path ./var -prune -o ! -type d -print)
[[ -z $left ]] || fail "dpkg -r left: $left"
echo "installed and removed: $(basename -a "${debs[@]}" | tr '\n' ' ')"

present=()
if [[ ${INSTALL_CHECK_DPKG:-} == live ]]; then
  [[ $(id -u) == 0 ]] || fail "INSTALL_CHECK_DPKG=live needs root"
  for f in $(cat "$scratch/installed.txt"); do
    [[ ! -e $f ]] || present+=("$f")
  done
  if ((${#present[@]})); then
    say "dpkg -i and dpkg -r on this machine: skipped, not installing over ${present[*]}"
  fi
fi
if [[ ${INSTALL_CHECK_DPKG:-} == live ]] && ! ((${#present[@]})); then
  say "dpkg -i and dpkg -r on this machine"
  live_installed=1
  dpkg -i "${debs[@]}" >/dev/null || fail "dpkg -i failed"
  # Installed, transliteration works: the library is at its path.
  got=$(printf 'A\0\x00\x4e\xe9\0' | "$prefix/bin/icvconv" -t BIG5//TRANSLIT | od -An -tx1 | tr -d ' \n')
  [[ $got == 41a44065 ]] || fail "installed icvconv -t BIG5//TRANSLIT wrote $got"
  got=$(printf 'A\0\x00\x4e\xe9\0' | GCONV_PATH=$gconvdir iconv -f UCS-2LE -t ICV-BIG5//TRANSLIT | od -An -tx1 | tr -d ' \n')
  [[ $got == 41a44065 ]] || fail "iconv -t ICV-BIG5//TRANSLIT through $gconvdir wrote $got"
  grep -q 'libicvhost\.so\.0 ' <<<"$(ldconfig -p)" || fail "ldconfig does not know libicvhost.so.0"
  echo "installed: icvconv and iconv transliterate, ldconfig knows libicvhost.so.0"
  check_modules "$prefix/bin/icvconv" "$gconvdir"
  dpkg -r icv libicvhost0 >/dev/null || fail "dpkg -r failed"
  live_installed=0
  for f in $(cat "$scratch/installed.txt"); do
    [[ ! -e $f ]] || fail "dpkg -r left $f"
  done
  ! grep -q 'libicvhost\.so\.0 ' <<<"$(ldconfig -p)" || fail "ldconfig still lists libicvhost.so.0"
  echo "removed: nothing left"
fi

say "stock iconv through the gconv adapter installed at a live prefix"
live=$scratch/live
# Everything under the live prefix, the transliteration library included.
cmake "$build" -DCMAKE_INSTALL_PREFIX="$live" -DICV_TRANSLIT_PATH="$live/lib/iconv/64/velkaro.so.1" >/dev/null
check_dirs "$build" "live prefix"
cmake --build "$build" -j"$jobs" >>"$scratch/build.log"
cmake --install "$build" >/dev/null
gconv_dir=$live/$(cache ICV_GCONV_INSTALL_DIR)
printf 'A\0\x00\x4e\xe9\0' >"$scratch/in.ucs2"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5 "$scratch/in.ucs2" | od -An -tx1 | tr -d ' \n')
[[ $got == 41a4403f ]] || fail "iconv through $gconv_dir wrote $got"
want=$(LD_LIBRARY_PATH= "$live/bin/icvconv" "$scratch/in.ucs2" | od -An -tx1 | tr -d ' \n')
[[ $got == "$want" ]] || fail "iconv wrote $got, icvconv $want"
echo "GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5: $got"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5//TRANSLIT "$scratch/in.ucs2" | od -An -tx1 | tr -d ' \n')
[[ $got == 41a44065 ]] || fail "iconv -t ICV-BIG5//TRANSLIT through $gconv_dir wrote $got"
echo "with the transliteration library at its path, ICV-BIG5//TRANSLIT: $got"
# The decoding direction loads BIG5@UTF-8.so (its direct step to UTF-8)
# and BIG5@UCS-2LE.so (to INTERNAL, before glibc's step to UTF-16BE) from
# the installed modules.
got=$(printf 'A\xa4\x40B' | GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-8 | od -An -tx1 | tr -d ' \n')
[[ $got == 41e4b88042 ]] || fail "iconv -f ICV-BIG5 -t UTF-8 through $gconv_dir wrote $got"
echo "GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-8: $got"
got=$(printf 'A\xa4\x40B' | GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-16BE | od -An -tx1 | tr -d ' \n')
[[ $got == 00414e000042 ]] || fail "iconv -f ICV-BIG5 -t UTF-16BE through $gconv_dir wrote $got"
echo "GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-16BE: $got"
check_modules "$live/bin/icvconv" "$gconv_dir"

say "back to the default prefix"
cmake "$build" -DCMAKE_INSTALL_PREFIX="$default_prefix" >/dev/null
check_dirs "$build" "default prefix again"
[[ $(dirs) == "$default_dirs" ]] || fail "the install directories did not come back"

say "install check passed: $(basename -a "${debs[@]}" | tr '\n' ' ')"
