#!/usr/bin/env bash
# Install check: a fresh build with Debian's build flags (dpkg-buildflags,
# as the deb preset has them, warnings as errors) configured with the
# default prefix and then with PREFIX, its install directories following
# the prefix each time, installed into a scratch root with DESTDIR; a
# consumer program built against that tree through find_package and
# through pkg-config, and run on the installed module; the Debian packages
# built from another directory, checked by lintian (no tag of any level)
# and for hardening, their symbols file compared with the host library, and
# installed and removed with dpkg in a scratch database whose maintainer
# scripts refresh a scratch gconv cache; the release tarball made, its
# sources checked for formatting and built again elsewhere with the deb
# preset into the same package bytes; in a copy-on-write view of this
# system (a private mount namespace over an overlay of /, where root can
# make one), the packages installed with dpkg, and the build with `cmake
# --install`, each making the charsets ICV-P known to the C library's iconv
# and its clients with no GCONV_PATH, and the packages' removal leaving the
# gconv cache as it was; then the same build installed at a live scratch
# prefix, where every module of src/modules/modules.list converts through
# the installed icvconv, the stock iconv program uses each profile through
# the installed gconv adapter, and the registration by hand that the
# install prints works; and back to the default prefix.
#
#   INSTALL_CHECK_DIR  scratch directory (default: a new temporary one,
#                      removed at the end unless KEEP_INSTALL_CHECK=1)
#   PREFIX             install prefix of the packages (default /usr)
#   JOBS               build jobs (default: the number of processors)
#   INSTALL_CHECK_DPKG=live  also install the packages on this machine with
#                      dpkg -i, use them through the system's iconv and its
#                      clients, and remove them with dpkg -r and --purge,
#                      checking that the gconv cache is as before (as root, and only when
#                      none of their files is there already); CI does this.
#                      The clients (php, xmllint, git, cc) are then required.
#
# The parts that use this system's own iconv (the copy-on-write view and
# the live install) hold the lock /var/lock/icv-install-check.lock, so that
# two checks on one machine take their turns.
#
# Needs cmake, a C/C++ compiler, make, pkg-config, dpkg-dev, lintian and
# clang-format (apt-get install cmake g++ make pkg-config dpkg-dev lintian
# clang-format); for the clients, php-cli, libxml2-utils and git.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${PREFIX:-/usr}
jobs=${JOBS:-$(nproc)}

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'install_check: %s\n' "$*" >&2; exit 1; }

missing=()
for tool in pkg-config:pkg-config make:make lintian:lintian dpkg-buildflags:dpkg-dev dpkg-gensymbols:dpkg-dev \
            dpkg-parsechangelog:dpkg-dev readelf:binutils clang-format:clang-format; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
((${#missing[@]} == 0)) || fail "missing: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"
for tool in cmake cpack dpkg dpkg-deb c++ cc; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done
[[ ${INSTALL_CHECK_DPKG:-} == live ]] && export REQUIRE_CLIENTS=1

# The modules of src/modules/modules.list (FROM@TO, as the build reads it);
# the Big5 profiles they name, which the gconv adapter offers as ICV-P, are
# read from the build's cache once it is configured (ICV_PROFILES).
mapfile -t modules < <(awk '$1 !~ /^#/ && NF == 2 { print $1 "@" $2 }' "$root/src/modules/modules.list")
((${#modules[@]})) || fail "src/modules/modules.list names no module"
profiles=()

hexof() { od -An -tx1 | tr -d ' \n'; }
# "A" and U+4E00 in a codeset of the list (every Big5 profile has A4 40).
sample() {
  case $1 in
    UCS-2LE | UTF-16LE) printf 'A\0\x00\x4e' ;;
    UCS-4) printf 'A\0\0\0\x00\x4e\0\0' ;; # the host's order: little-endian here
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
    got=$(sample UCS-2LE | GCONV_PATH=$gconv iconv -f UCS-2LE -t "ICV-$p" | hexof)
    [[ $got == 41a440 ]] || fail "iconv -t ICV-$p through $gconv wrote $got"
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
  # Packages installed on this machine do not outlive a failed check; their
  # removal makes the gconv cache again.
  if ((live_installed)); then
    dpkg --purge icv libicvhost0 >/dev/null 2>&1 ||
      echo "install_check: dpkg --purge icv libicvhost0 failed; remove them by hand" >&2
  fi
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
scratch=$(cd "$scratch" && pwd -P)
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

# The deb preset's settings (CMakePresets.json), which the packages are
# built with here and from the release tarball below.
debian_build=(-DCMAKE_BUILD_TYPE=None -DICV_WERROR=ON -DICV_BUILD_TESTS=OFF
              "-DCMAKE_PROJECT_icv_INCLUDE=$root/cmake/debian/buildflags.cmake")
say "configure with Debian's build flags and the default prefix, then with $prefix ($build)"
cmake -S "$root" -B "$build" "${debian_build[@]}" >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configure failed"; }
grep 'Debian build flags' "$scratch/configure.log" || fail "configure did not take Debian's build flags"
IFS=';' read -r -a profiles <<<"$(cache ICV_PROFILES)"
((${#profiles[@]})) || fail "the build's cache names no profile (ICV_PROFILES)"
echo "module list: ${modules[*]} (profiles ${profiles[*]})"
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
# The C library's gconv directory; the charsets are registered there when
# the prefix is the C library's.
sysgconv=$(cache ICV_GCONV_SYSTEM_DIR)
[[ -n $sysgconv ]] || fail "configure found no gconv directory of the C library (ICV_GCONV_SYSTEM_DIR)"
conf=$sysgconv/gconv-modules.d/icv.conf
register=0
[[ $sysgconv == "${prefix%/}/"* ]] && register=1
expect=("$prefix/$libdir/pkgconfig/icv.pc" "$prefix/$libdir/cmake/icv/icvConfig.cmake"
        "$prefix/$libdir/cmake/icv/icvConfigVersion.cmake" "$prefix/$libdir/cmake/icv/icvTargets.cmake"
        "$prefix/include/icv/icv.h" "$prefix/include/icv/generic_iconv.h" "$prefix/include/icv/encoding.h"
        "$prefix/include/icv/host.h" "$prefix/$libdir/libicvhost.so" "$prefix/bin/icvconv"
        "$prefix/share/man/man1/icvconv.1.gz" "$(cache ICV_TRANSLIT_PATH)")
# Every module of the list, and every gconv file the build made.
for m in "${modules[@]}"; do expect+=("$moddir/$m.so"); done
for f in "$build"/lib/icv/gconv/*; do expect+=("$gconvdir/${f##*/}"); done
((register)) && expect+=("$conf")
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
if ((register)); then
  # So does the C library's registration, naming the installed adapter
  # relative to its gconv directory.
  diff <(grep '^module' "$dest$gconvdir/gconv-modules" | awk '{ print $2, $3, $5 }') \
       <(grep '^module' "$dest$conf" | awk '{ print $2, $3, $5 }') || fail "$conf differs from gconv-modules"
  for mod in $(awk '$1 == "module" { print $4 }' "$dest$conf" | sort -u); do
    [[ $mod != /* && -e $dest$sysgconv/$mod.so ]] || fail "$conf names $mod, not the installed adapter"
  done
  grep -q 'staged; once the files are in place, iconvconfig' "$scratch/install.log" ||
    fail "a staged install does not say how the charsets are registered"
  echo "$conf: every profile both ways, through $(awk '$1 == "module" { print $4; exit }' "$dest$conf").so"
fi

# The staged module opens the transliteration library at its absolute path
# on this machine, as an installed one would: a sanitizer build there (left
# by a sanitized build's `cmake --install`) aborts every unsanitized program
# that opens the module.
translit=$(cache ICV_TRANSLIT_PATH)
if [[ -e $translit ]] && readelf -d "$translit" | grep -Eq 'NEEDED.*lib(a|t|ub)san'; then
  fail "$translit on this machine is a sanitizer build; no unsanitized program can open the module"
fi

# The host library and the consumer run from the staging tree.
outer_ld_path=${LD_LIBRARY_PATH-}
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
if [[ -n $outer_ld_path ]]; then export LD_LIBRARY_PATH=$outer_ld_path; else unset LD_LIBRARY_PATH; fi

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
deb_of() { for deb in "${debs[@]}"; do [[ $(dpkg-deb --field "$deb" Package) != "$1" ]] || echo "$deb"; done; }
icv_deb=$(deb_of icv)
host_deb=$(deb_of libicvhost0)
if ((register)); then
  for script in postinst postrm triggers; do
    dpkg-deb --info "$icv_deb" "$script" >/dev/null || fail "icv has no $script to refresh the gconv cache"
  done
fi

say "hardening and stripping"
pkgroot=$scratch/pkgroot
mkdir -p "$pkgroot"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$pkgroot"; done
elves=0
while IFS= read -r f; do
  [[ $(head -c 4 "$f" | hexof) == 7f454c46 ]] || continue
  elves=$((elves + 1))
  headers=$(readelf -lSdW "$f")
  grep -q GNU_RELRO <<<"$headers" || fail "${f#"$pkgroot"} has no read-only relocations (-z relro)"
  grep -Eq 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$headers" || fail "${f#"$pkgroot"} is not bound at load (-z now)"
  ! grep -Eq '\] \.(comment|note) ' <<<"$headers" || fail "${f#"$pkgroot"} keeps its .comment or .note section"
  ! grep -q ' \.symtab ' <<<"$headers" || fail "${f#"$pkgroot"} is not stripped"
done < <(find "$pkgroot" -type f)
((elves)) || fail "no ELF file in the packages"
echo "$elves ELF files: -z relro, -z now, stripped with .comment and .note (lintian checks the fortified calls)"
# Nothing of the source or build directory is left in them (the sources
# are mapped to ".", the build tree to "build").
leaks=$(grep -rlF -e "$root" -e "$scratch" "$pkgroot" || true)
[[ -z $leaks ]] || fail "the packages hold the source or build directory's path: $leaks"

# The symbols file names every function libicvhost exports, and nothing
# else (dpkg-gensymbols -c4 fails on any difference).
mkdir -p "$scratch/symbols/debian"
printf 'Source: icv\n\nPackage: libicvhost0\nArchitecture: any\n' >"$scratch/symbols/debian/control"
hostlib=$(find "$pkgroot" -name 'libicvhost.so.*.*' -type f)
(cd "$scratch/symbols" && dpkg-gensymbols -plibicvhost0 -v"$(dpkg-deb --field "$host_deb" Version)" -e"$hostlib" \
  -I"$root/cmake/debian/libicvhost0.symbols" -O"$scratch/symbols/symbols" -c4 </dev/null) ||
  fail "cmake/debian/libicvhost0.symbols does not match the host library's exports"
dpkg-deb --info "$host_deb" symbols | diff "$root/cmake/debian/libicvhost0.symbols" - ||
  fail "libicvhost0's symbols file is not cmake/debian/libicvhost0.symbols"
echo "symbols: libicvhost0's file matches the library's $(grep -c '@Base' "$root/cmake/debian/libicvhost0.symbols") exports"

say "lintian"
lintian_ok=1
lintian -I -E --pedantic --fail-on error,warning,info "${debs[@]}" >"$scratch/lintian.log" 2>&1 || lintian_ok=0
grep -v 'running with root privileges' "$scratch/lintian.log" || true
((lintian_ok)) || fail "lintian reports errors, warnings or information"
echo "lintian -I -E --pedantic: no tags"

say "dpkg -i and dpkg -r in a scratch database"
droot=$scratch/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
# The C library's gconv files, which the maintainer scripts work on there
# (run without a chroot, with DPKG_ROOT).
seeded=()
if ((register)) && [[ -e $sysgconv/gconv-modules.cache ]] && ! grep -q ICV- "$sysgconv/gconv-modules.cache"; then
  mkdir -p "$droot$sysgconv/gconv-modules.d"
  cp "$sysgconv/gconv-modules.cache" "$droot$sysgconv/"
  [[ -e $sysgconv/gconv-modules ]] && cp "$sysgconv/gconv-modules" "$droot$sysgconv/"
  cp "$sysgconv"/gconv-modules.d/*.conf "$droot$sysgconv/gconv-modules.d/" 2>/dev/null || true
  seeded=(--force-script-chrootless)
fi
sdpkg() { dpkg --root="$droot" --force-not-root "${seeded[@]}" --log=/dev/null "$@"; }
list_droot() {
  (cd "$droot" && find . -path ./var -prune -o \( -type f -o -type l \) -print | sed 's|^\.||' | grep -v '^/usr/share/doc/' | sort)
}
before=$(list_droot)
cache_before=
((${#seeded[@]})) && cache_before=$(md5sum <"$droot$sysgconv/gconv-modules.cache")
# The C library is not in the scratch database.
sdpkg --force-depends -i "${debs[@]}" >"$scratch/sdpkg.log" 2>&1 || { cat "$scratch/sdpkg.log"; fail "dpkg -i failed"; }
diff <(sort -u <(echo "$before") "$scratch/installed.txt" | grep .) <(list_droot) || fail "dpkg -i installed other files"
if ((${#seeded[@]})); then
  for p in "${profiles[@]}"; do
    grep -q "ICV-$p//" "$droot$sysgconv/gconv-modules.cache" || fail "postinst left ICV-$p out of the scratch gconv cache"
  done
fi
sdpkg -r icv libicvhost0 >/dev/null || fail "dpkg -r failed"
[[ $(list_droot) == "$before" ]] || fail "dpkg -r left: $(comm -13 <(echo "$before") <(list_droot))"
# The maintainer scripts keep icv known until it is purged.
sdpkg --purge icv libicvhost0 >/dev/null || fail "dpkg --purge failed"
! sdpkg -l icv libicvhost0 >/dev/null 2>&1 || fail "the scratch database still knows icv or libicvhost0 after --purge"
if ((${#seeded[@]})); then
  [[ $(md5sum <"$droot$sysgconv/gconv-modules.cache") == "$cache_before" ]] ||
    fail "postrm did not give the scratch gconv cache back as it was"
  echo "maintainer scripts: the scratch gconv cache gained ${profiles[*]/#/ICV-} and came back byte for byte"
fi
echo "installed and removed: $(basename -a "${debs[@]}" | tr '\n' ' ')"

say "the release tarball: formatting, and the packages built again from it"
(cd "$scratch/elsewhere" && cpack --config "$build/CPackSourceConfig.cmake" >"$scratch/cpack-source.log" 2>&1) ||
  { cat "$scratch/cpack-source.log"; fail "cpack (source) failed"; }
tarballs=("$build"/*-Source.tar.gz)
[[ ${#tarballs[@]} == 1 && -e ${tarballs[0]} ]] || fail "expected one source tarball, found: ${tarballs[*]}"
mkdir -p "$scratch/tarball"
tar -xzf "${tarballs[0]}" -C "$scratch/tarball"
src2=$(echo "$scratch"/tarball/*)
[[ -d $src2 && ! -e $src2/.git ]] || fail "the tarball does not hold one source tree without .git"
# Outside a git checkout the formatting check finds the files itself.
fmt2=$(bash "$src2/tools/ci/format_check.sh") || { echo "$fmt2"; fail "format_check.sh fails on the release tarball"; }
echo "release tarball: $fmt2"
# The same files as in a checkout that has no untracked sources.
if [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$root" && pwd -P)" &&
      -z $(git -C "$root" ls-files --others --exclude-standard '*.c' '*.cpp' '*.h') ]]; then
  fmt1=$(bash "$root/tools/ci/format_check.sh") || { echo "$fmt1"; fail "format_check.sh fails in the checkout"; }
  [[ $fmt1 == "$fmt2" ]] || fail "format_check.sh checks other files in the tarball ($fmt2) than in the checkout ($fmt1)"
fi
# Another source directory and build directory (binaryDir of the preset,
# at another depth): the same bytes, file times from the changelog.
(cd "$src2" && cmake --preset deb >"$scratch/configure2.log" && cmake --build --preset deb -j"$jobs" >"$scratch/build2.log" &&
  cpack --config build-deb/CPackConfig.cmake >"$scratch/cpack2.log" 2>&1) ||
  { tail -30 "$scratch"/configure2.log "$scratch"/build2.log "$scratch"/cpack2.log; fail "the deb preset failed in the tarball"; }
for deb in "${debs[@]}"; do
  other=$src2/build-deb/${deb##*/}
  [[ -e $other ]] || fail "the tarball's build made no ${deb##*/}"
  if ! cmp -s "$deb" "$other"; then
    rm -rf "$scratch/repro"
    mkdir -p "$scratch/repro"
    dpkg-deb -R "$deb" "$scratch/repro/a" && dpkg-deb -R "$other" "$scratch/repro/b"
    diff -r --no-dereference "$scratch/repro/a" "$scratch/repro/b" | head -20 >&2
    fail "${deb##*/} differs between $build and $src2/build-deb (or the sources changed during the check)"
  fi
done
echo "reproducible: $(basename -a "${debs[@]}" | tr '\n' ' ')byte for byte from $build and $src2/build-deb"

# This system's iconv: its gconv cache and whether it knows the charsets.
cache_state() { if [[ -e $sysgconv/gconv-modules.cache ]]; then md5sum <"$sysgconv/gconv-modules.cache"; else echo none; fi; }
cp "$root/tests/install/system_iconv.sh" "$root/tests/install/ccs.c" "$scratch/"
system_iconv() { bash "$scratch/system_iconv.sh" "$@"; }
# Files of the packages already on this machine, which neither part
# installs over.
present=()
lock_system() {
  exec {lockfd}>/var/lock/icv-install-check.lock
  flock -w 3600 "$lockfd" || fail "waited an hour for /var/lock/icv-install-check.lock"
  present=()
  for f in $(cat "$scratch/installed.txt"); do
    [[ ! -e $f ]] || present+=("$f")
  done
  for p in icv libicvhost0; do
    ! dpkg -l "$p" >/dev/null 2>&1 || present+=("dpkg's $p")
  done
}

# A copy-on-write view of this system: a private mount namespace with an
# overlay of / (changes in a tmpfs, gone with the namespace), the scratch
# and source directories bound in (either may be on another file system,
# which the overlay does not show); $1 is run there under chroot with bash.
overlay_ok=0
in_overlay() {
  local rc=0
  unshare -m --propagation private bash -euc '
    view=$(mktemp -d "$1/view.XXXXXX")
    mount -t tmpfs tmpfs "$view"
    mkdir "$view/upper" "$view/work" "$view/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$view/upper,workdir=$view/work" "$view/root"
    mount --rbind /proc "$view/root/proc"
    mount --rbind /dev "$view/root/dev"
    for dir in "$2" "$1"; do
      mkdir -p "$view/root$dir"
      mount --bind "$dir" "$view/root$dir"
    done
    chroot "$view/root" /usr/bin/env -u GCONV_PATH bash -euc "$3" in_overlay "${@:4}"
  ' in_overlay "$scratch" "$root" "$@" || rc=$?
  rmdir "$scratch"/view.* 2>/dev/null || true
  return $rc
}
if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null && ((register)) && in_overlay 'true' 2>"$scratch/overlay.log"; then
  overlay_ok=1
fi

if ((overlay_ok)); then
  lock_system
  if ((${#present[@]})); then
    say "system iconv in a copy-on-write view: skipped, not installing over ${present[*]}"
  else
    say "dpkg -i and dpkg -r in a copy-on-write view of this system"
    in_overlay '
      scratch=$1 cache=$2; shift 2
      state() { if [[ -e $cache ]]; then md5sum <"$cache"; else echo none; fi; }
      before=$(state)
      bash "$scratch/system_iconv.sh" --absent "$scratch/clients" "$scratch/ccs.c" "$@"
      dpkg -i "$scratch"/build/*.deb >"$scratch/overlay-dpkg.log"
      bash "$scratch/system_iconv.sh" "$scratch/clients" "$scratch/ccs.c" "$@"
      dpkg -r icv libicvhost0 >>"$scratch/overlay-dpkg.log"
      dpkg --purge icv libicvhost0 >>"$scratch/overlay-dpkg.log"
      bash "$scratch/system_iconv.sh" --absent "$scratch/clients" "$scratch/ccs.c" "$@"
      [[ $(state) == "$before" ]] || { echo "dpkg -r did not give the gconv cache back as it was" >&2; exit 1; }
      echo "dpkg -r: the gconv cache is as it was"
    ' "$scratch" "$sysgconv/gconv-modules.cache" "${profiles[@]}" || fail "the packages in a copy-on-write view"
    say "cmake --install at $prefix in a copy-on-write view of this system"
    in_overlay '
      scratch=$1; shift
      cmake --install "$scratch/build" >"$scratch/overlay-install.log"
      grep "registered with the C library" "$scratch/overlay-install.log"
      bash "$scratch/system_iconv.sh" "$scratch/clients" "$scratch/ccs.c" "$@"
    ' "$scratch" "${profiles[@]}" || fail "cmake --install in a copy-on-write view"
  fi
  exec {lockfd}>&-
else
  say "system iconv in a copy-on-write view: skipped (needs root, unshare and overlayfs: $(head -c 200 "$scratch/overlay.log" 2>/dev/null))"
fi

if [[ ${INSTALL_CHECK_DPKG:-} == live ]]; then
  [[ $(id -u) == 0 ]] || fail "INSTALL_CHECK_DPKG=live needs root"
  ((register)) || fail "INSTALL_CHECK_DPKG=live: the prefix $prefix is not the C library's ($sysgconv)"
  lock_system
  if ((${#present[@]})); then
    say "dpkg -i and dpkg -r on this machine: skipped, not installing over ${present[*]}"
  else
    say "dpkg -i and dpkg -r on this machine"
    cache_before=$(cache_state)
    system_iconv --absent "$scratch/clients" "$scratch/ccs.c" "${profiles[@]}"
    live_installed=1
    dpkg -i "${debs[@]}" >/dev/null || fail "dpkg -i failed"
    dpkg --verify icv libicvhost0 || fail "dpkg --verify finds installed files changed"
    # Installed, transliteration works: the library is at its path.
    got=$(printf 'A\0\x00\x4e\xe9\0' | "$prefix/bin/icvconv" -t BIG5//TRANSLIT | hexof)
    [[ $got == 41a44065 ]] || fail "installed icvconv -t BIG5//TRANSLIT wrote $got"
    got=$(printf 'A\0\x00\x4e\xe9\0' | env -u GCONV_PATH iconv -f UCS-2LE -t ICV-BIG5//TRANSLIT | hexof)
    [[ $got == 41a44065 ]] || fail "iconv -t ICV-BIG5//TRANSLIT wrote $got"
    grep -q 'libicvhost\.so\.0 ' <<<"$(ldconfig -p)" || fail "ldconfig does not know libicvhost.so.0"
    echo "installed: icvconv and iconv transliterate, ldconfig knows libicvhost.so.0"
    system_iconv "$scratch/clients" "$scratch/ccs.c" "${profiles[@]}"
    check_modules "$prefix/bin/icvconv" "$gconvdir"
    dpkg -r icv libicvhost0 >/dev/null || fail "dpkg -r failed"
    dpkg --purge icv libicvhost0 >/dev/null || fail "dpkg --purge failed"
    live_installed=0
    ! dpkg -l icv libicvhost0 >/dev/null 2>&1 || fail "dpkg still knows icv or libicvhost0 after --purge"
    for f in $(cat "$scratch/installed.txt"); do
      [[ ! -e $f ]] || fail "dpkg -r left $f"
    done
    ! grep -q 'libicvhost\.so\.0 ' <<<"$(ldconfig -p)" || fail "ldconfig still lists libicvhost.so.0"
    [[ $(cache_state) == "$cache_before" ]] || fail "dpkg -r did not give $sysgconv/gconv-modules.cache back as it was"
    system_iconv --absent "$scratch/clients" "$scratch/ccs.c" "${profiles[@]}"
    echo "removed: nothing left, the gconv cache as it was"
  fi
  exec {lockfd}>&-
fi

say "stock iconv through the gconv adapter installed at a live prefix"
live=$scratch/live
# Everything under the live prefix, the transliteration library included.
cmake "$build" -DCMAKE_INSTALL_PREFIX="$live" -DICV_TRANSLIT_PATH="$live/lib/iconv/64/velkaro.so.1" >/dev/null
check_dirs "$build" "live prefix"
cmake --build "$build" -j"$jobs" >>"$scratch/build.log"
cmake --install "$build" >"$scratch/live-install.log"
gconv_dir=$live/$(cache ICV_GCONV_INSTALL_DIR)
# Not the C library's prefix: the charsets are not registered, and the
# install says how to.
! grep -qxF "$conf" "$build/install_manifest.txt" || fail "an install at $live wrote $conf"
hand=$(grep -o 'as root: install -m 644 .* && iconvconfig' "$scratch/live-install.log") ||
  { cat "$scratch/live-install.log"; fail "an install at $live does not say how to register the charsets"; }
echo "install at $live: ${hand#as root: }"
printf 'A\0\x00\x4eB\0' >"$scratch/in.ucs2"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5 "$scratch/in.ucs2" | hexof)
[[ $got == 41a44042 ]] || fail "iconv through $gconv_dir wrote $got"
want=$(LD_LIBRARY_PATH= "$live/bin/icvconv" "$scratch/in.ucs2" | hexof)
[[ $got == "$want" ]] || fail "iconv wrote $got, icvconv $want"
echo "GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5: $got"
# A character Big5 lacks (U+00E9) stops a plain conversion there, as with
# glibc's BIG5; transliterated, it is "e".
printf 'A\0\x00\x4e\xe9\0' >"$scratch/in.ucs2"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5 "$scratch/in.ucs2" 2>/dev/null | hexof) &&
  fail "iconv -t ICV-BIG5 through $gconv_dir converted U+00E9"
[[ $got == 41a440 ]] || fail "iconv -t ICV-BIG5 through $gconv_dir wrote $got before U+00E9"
got=$(GCONV_PATH=$gconv_dir iconv -f UCS-2LE -t ICV-BIG5//TRANSLIT "$scratch/in.ucs2" | hexof)
[[ $got == 41a44065 ]] || fail "iconv -t ICV-BIG5//TRANSLIT through $gconv_dir wrote $got"
echo "with the transliteration library at its path, ICV-BIG5//TRANSLIT: $got"
# The decoding direction loads BIG5@UTF-8.so (its direct step to UTF-8)
# and BIG5@UCS-2LE.so (to INTERNAL, before glibc's step to UTF-16BE) from
# the installed modules.
got=$(printf 'A\xa4\x40B' | GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-8 | hexof)
[[ $got == 41e4b88042 ]] || fail "iconv -f ICV-BIG5 -t UTF-8 through $gconv_dir wrote $got"
echo "GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-8: $got"
got=$(printf 'A\xa4\x40B' | GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-16BE | hexof)
[[ $got == 00414e000042 ]] || fail "iconv -f ICV-BIG5 -t UTF-16BE through $gconv_dir wrote $got"
echo "GCONV_PATH=$gconv_dir iconv -f ICV-BIG5 -t UTF-16BE: $got"
check_modules "$live/bin/icvconv" "$gconv_dir"
if ((overlay_ok)); then
  # The registration by hand, as printed, in a copy-on-write view.
  lock_system
  say "registration by hand in a copy-on-write view of this system"
  in_overlay '
    scratch=$1 hand=$2; shift 2
    bash -euc "$hand"
    bash "$scratch/system_iconv.sh" "$scratch/clients" "$scratch/ccs.c" "$@"
  ' "$scratch" "${hand#as root: }" "${profiles[@]}" || fail "the registration by hand in a copy-on-write view"
  exec {lockfd}>&-
fi

say "back to the default prefix"
cmake "$build" -DCMAKE_INSTALL_PREFIX="$default_prefix" >/dev/null
check_dirs "$build" "default prefix again"
[[ $(dirs) == "$default_dirs" ]] || fail "the install directories did not come back"

say "install check passed: $(basename -a "${debs[@]}" | tr '\n' ' ')"
