# Installation beyond the targets' own rules, and the Debian package.
# Included at the very end of the top-level CMakeLists.txt, once every
# target exists:
#   - the public headers in include/icv/;
#   - find_package(icv): icv::headers, icv::host when libicvhost is built,
#     and the module's paths;
#   - pkg-config: icv.pc;
#   - the gconv adapter's charsets registered with the C library's iconv
#     (gconv-modules.d/icv.conf) when installing at its prefix;
#   - CPack: the Debian packages icv and libicvhost0
#     (cpack --config <build>/CPackConfig.cmake writes them into <build>).
include(CMakePackageConfigHelpers)

icv_install_dir(ICV_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/icv"
    "Directory of the CMake package configuration, relative to the install prefix (default <libdir>/cmake/icv)")
icv_install_dir(ICV_PKGCONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    "Directory of icv.pc, absolute or relative to the install prefix (default <libdir>/pkgconfig)")

# Public headers.  host.h belongs to the host library, which installs it.
file(GLOB _icv_public_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/icv/*.h")
list(FILTER _icv_public_headers EXCLUDE REGEX "/host\\.h$")
install(FILES ${_icv_public_headers} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/icv")

# Exported targets.
add_library(icv_headers INTERFACE)
add_library(icv::headers ALIAS icv_headers)
target_include_directories(icv_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(icv_headers PROPERTIES EXPORT_NAME headers)
# The host library's own rule adds it to the same export set.
install(TARGETS icv_headers EXPORT icvTargets INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT icvTargets NAMESPACE icv:: DESTINATION "${ICV_CMAKE_INSTALL_DIR}")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/icvConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/cmake/icvConfig.cmake"
  INSTALL_DESTINATION "${ICV_CMAKE_INSTALL_DIR}"
  PATH_VARS ICV_MODULE_INSTALL_DIR ICV_GCONV_INSTALL_DIR)
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/cmake/icvConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/cmake/icvConfig.cmake" "${CMAKE_BINARY_DIR}/cmake/icvConfigVersion.cmake"
  DESTINATION "${ICV_CMAKE_INSTALL_DIR}")

# pkg-config.  Directories relative to the prefix are written through
# ${prefix}, so that PKG_CONFIG_SYSROOT_DIR applies to them.
function(_icv_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(ICV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The modules and profiles of src/modules/modules.list.
list(TRANSFORM ICV_MODULES APPEND ".so" OUTPUT_VARIABLE _icv_module_files)
list(JOIN _icv_module_files " " ICV_PC_MODULES)
list(JOIN ICV_PROFILES ", " ICV_PC_PROFILES)
list(TRANSFORM ICV_GCONV_PROFILES PREPEND "ICV-" OUTPUT_VARIABLE _icv_charsets)
list(JOIN _icv_charsets ", " ICV_PC_CHARSETS)
_icv_pc_dir(ICV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
_icv_pc_dir(ICV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
_icv_pc_dir(ICV_PC_MODULEDIR "${ICV_MODULE_INSTALL_DIR}")
_icv_pc_dir(ICV_PC_GCONVDIR "${ICV_GCONV_INSTALL_DIR}")
if(TARGET icvhost)
  set(ICV_PC_HOST 1)
  set(ICV_PC_HOST_DESC " and host library")
  set(ICV_PC_LIBS "Libs: -L\${libdir} -licvhost")
else()
  set(ICV_PC_HOST 0)
  set(ICV_PC_HOST_DESC "")
  set(ICV_PC_LIBS "")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/icv.pc.in" "${CMAKE_BINARY_DIR}/cmake/icv.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/cmake/icv.pc" DESTINATION "${ICV_PKGCONFIG_INSTALL_DIR}")

# The adapter's charsets for every program of the system, with no
# GCONV_PATH: glibc 2.34 and later read gconv-modules.d/*.conf in its gconv
# directory, as they do for the C library's own extra converters, through
# the cache iconvconfig makes when there is one (Debian ships one).
# Installing at the C library's prefix (/usr) puts icv.conf there, and
# `cmake --install` and the package's maintainer scripts refresh the cache;
# at another prefix the file goes beside the adapter, and the install says
# how to register it by hand.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_icv_gconv_system_default "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/gconv")
else()
  set(_icv_gconv_system_default "")
  foreach(_icv_dir /usr/lib64/gconv /usr/lib/gconv)
    if(EXISTS "${_icv_dir}/gconv-modules")
      set(_icv_gconv_system_default "${_icv_dir}")
      break()
    endif()
  endforeach()
endif()
set(ICV_GCONV_SYSTEM_DIR "${_icv_gconv_system_default}" CACHE PATH
    "The C library's gconv directory, whose gconv-modules.d/ registers charsets (empty: none)")
set(ICV_GCONV_REGISTER AUTO CACHE STRING
    "Register the gconv adapter's charsets with the C library's iconv on install: ON, OFF, or AUTO (when the install prefix is the C library's)")
set_property(CACHE ICV_GCONV_REGISTER PROPERTY STRINGS AUTO ON OFF)
string(REGEX REPLACE "/+$" "" _icv_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT ICV_GCONV_SYSTEM_DIR)
  set(_icv_gconv_register OFF)
elseif(ICV_GCONV_REGISTER STREQUAL "AUTO")
  string(FIND "${ICV_GCONV_SYSTEM_DIR}" "${_icv_prefix}/" _icv_at)
  if(_icv_at EQUAL 0)
    set(_icv_gconv_register ON)
  else()
    set(_icv_gconv_register OFF)
  endif()
else()
  set(_icv_gconv_register ${ICV_GCONV_REGISTER})
endif()
icv_full_install_dir(ICV_GCONV_INSTALL_FULL_DIR "${ICV_GCONV_INSTALL_DIR}")
set(ICV_GCONV_CONF_NAME icv.conf)
set(ICV_GCONV_CONF_DIR "${ICV_GCONV_SYSTEM_DIR}/gconv-modules.d")
set(_icv_gconv_conf "${CMAKE_BINARY_DIR}/cmake/${ICV_GCONV_CONF_NAME}")
find_program(ICV_ICONVCONFIG iconvconfig PATHS /usr/sbin /sbin)
list(TRANSFORM ICV_GCONV_PROFILES PREPEND "ICV-" OUTPUT_VARIABLE _icv_charsets)
list(JOIN _icv_charsets ", " _icv_charsets)
if(ICV_GCONV_SYSTEM_DIR)
  # iconvconfig's cache puts the gconv directory before every module's
  # name, an absolute one's too (glibc 2.36 then opens <gconv dir>//<path>.so):
  # the adapter is named relative to the gconv directory.
  file(RELATIVE_PATH _icv_gconv_rel "${ICV_GCONV_SYSTEM_DIR}" "${ICV_GCONV_INSTALL_FULL_DIR}")
  get_property(_icv_gconv_name GLOBAL PROPERTY ICV_GCONV_NAME)
  icv_gconv_module_lines(ICV_GCONV_CONF_LINES "${_icv_gconv_rel}/${_icv_gconv_name}")
  set(ICV_GCONV_CHARSET_NAMES "${_icv_charsets}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/icv-gconv.conf.in" "${_icv_gconv_conf}" @ONLY)
endif()
if(_icv_gconv_register)
  install(FILES "${_icv_gconv_conf}" DESTINATION "${ICV_GCONV_CONF_DIR}")
  # Staged (DESTDIR, as packaging does) the maintainer scripts refresh the
  # cache where the files are installed.
  set(_icv_registered "icv: ${_icv_charsets} registered with the C library's iconv (${ICV_GCONV_CONF_DIR}/${ICV_GCONV_CONF_NAME}")
  if(ICV_ICONVCONFIG)
    set(_icv_refresh "
        execute_process(COMMAND \"${ICV_ICONVCONFIG}\" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR \"icv: iconvconfig failed (\${rc}): the C library's iconv does not know ${_icv_charsets}\")
        endif()
        message(STATUS \"${_icv_registered}, iconvconfig)\")")
  else()
    set(_icv_refresh "
        message(WARNING \"icv: iconvconfig not found: run it as root for the C library's iconv to know ${_icv_charsets}\")")
  endif()
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      message(STATUS \"icv: staged; once the files are in place, iconvconfig (as root) registers ${_icv_charsets} with the C library's iconv\")
    elseif(NOT EXISTS \"${ICV_GCONV_SYSTEM_DIR}/gconv-modules.cache\")
      message(STATUS \"${_icv_registered}; it has no gconv cache to refresh)\")
    else()${_icv_refresh}
    endif()")
elseif(ICV_GCONV_SYSTEM_DIR)
  install(FILES "${_icv_gconv_conf}" DESTINATION "${ICV_GCONV_INSTALL_DIR}")
  install(CODE "message(STATUS \"icv: the C library's iconv knows ${_icv_charsets} with GCONV_PATH=${ICV_GCONV_INSTALL_FULL_DIR}; to register them for every program, as root: install -m 644 ${ICV_GCONV_INSTALL_FULL_DIR}/${ICV_GCONV_CONF_NAME} ${ICV_GCONV_CONF_DIR}/ && iconvconfig\")")
else()
  install(CODE "message(STATUS \"icv: no gconv directory of the C library known (ICV_GCONV_SYSTEM_DIR): its iconv knows the ICV charsets with GCONV_PATH=${ICV_GCONV_INSTALL_FULL_DIR}\")")
endif()

# The Debian packages: libicvhost0, the host library as Debian names a
# shared library package, and icv with everything else `cmake --install`
# lays out (every install rule without a component of its own, so new
# modules join it).  The programs and libraries hold absolute paths of the
# install prefix (the module directory, the gconv adapter's module, the
# transliteration library), so the packages install at that same prefix:
# configure with -DCMAKE_INSTALL_PREFIX=/usr for a system package.  DESTDIR
# staging also carries the absolute destinations (the transliteration
# library) into them.
set(ICV_PACKAGE_MAINTAINER "icv developers <icv@example.org>" CACHE STRING
    "Maintainer of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME icv)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "icv")
set(CPACK_PACKAGE_CONTACT "${ICV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ICV_PACKAGE_MAINTAINER}")
# Packages and CPack's scratch tree go into the build tree, whatever
# directory cpack runs in.
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL icv libicvhost0)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Stripped as dh_strip does: the symbols, and the compilers' .comment and
# .note sections, which no program reads (CPack's own stripping keeps them).
set(CPACK_STRIP_FILES OFF)
set(CPACK_ICV_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/strip.cmake")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBICVHOST0_PACKAGE_NAME libicvhost0)
string(CONCAT CPACK_DEBIAN_LIBICVHOST0_DESCRIPTION
  "host library for the icv character-set conversion modules\n"
  "libicvhost opens conversion modules FROM@TO.so by codeset names from the\n"
  "module directory, with aliases and the //IGNORE and //TRANSLIT suffixes,\n"
  "and drives their entry points.")
# glibc 2.34 holds dlopen and the threads functions in libc itself.
set(CPACK_DEBIAN_LIBICVHOST0_PACKAGE_DEPENDS "libc6 (>= 2.34)")

set(CPACK_DEBIAN_ICV_PACKAGE_NAME icv)
# A converter of text, with the conversions it is made of.
set(CPACK_DEBIAN_ICV_PACKAGE_SECTION text)
# The profiles as the module list has them, a line each: "BIG5 (ICV-BIG5)".
set(_icv_profile_names)
foreach(_icv_profile IN LISTS ICV_PROFILES)
  if(_icv_profile IN_LIST ICV_GCONV_PROFILES)
    list(APPEND _icv_profile_names "${_icv_profile} (ICV-${_icv_profile})")
  else()
    list(APPEND _icv_profile_names "${_icv_profile}")
  endif()
endforeach()
list(JOIN _icv_profile_names ",\n" _icv_profile_names)
string(CONCAT CPACK_DEBIAN_ICV_DESCRIPTION
  "Big5 character-set conversion modules\n"
  "The conversion modules FROM@TO.so between each Big5 profile and UTF-8,\n"
  "UTF-16LE, UCS-4 or UCS-2LE, with their headers, the icvconv converter,\n"
  "the transliteration library, the development files of libicvhost, and an\n"
  "adapter that makes the modules conversions of the C library's iconv, for\n"
  "every program that uses it (iconv -f UTF-8 -t ICV-BIG5).  The profiles,\n"
  "with their names in the C library's iconv:\n"
  "${_icv_profile_names}.")
set(CPACK_DEBIAN_ICV_PACKAGE_DEPENDS "libicvhost0 (= ${PROJECT_VERSION}), libc6 (>= 2.34)")
# icvconv needs the shared C++ runtime only when it is not linked in.
if(NOT (ICVCONV_STATIC_CXX_RUNTIME AND NOT ICV_SANITIZE AND ICVCONV_HAVE_STATIC_CXX_RUNTIME))
  string(APPEND CPACK_DEBIAN_ICV_PACKAGE_DEPENDS ", libstdc++6 (>= 12), libgcc-s1")
endif()

# The loaded modules (the conversion module, the transliteration library,
# the gconv adapter) have no soname to give, and CPack's generated shlibs
# file warns about each.  libicvhost is the one library programs link
# against: its shlibs entry is written here, and ldconfig runs through
# dpkg's trigger rather than from maintainer scripts.
set(_icv_deb "${CMAKE_BINARY_DIR}/debian")
file(WRITE "${_icv_deb}/libicvhost0/shlibs"
  "libicvhost ${PROJECT_VERSION_MAJOR} libicvhost0 (= ${PROJECT_VERSION})\n")
file(WRITE "${_icv_deb}/libicvhost0/triggers" "activate-noawait ldconfig\n")
# Its symbols file, cmake/debian/libicvhost0.symbols, names each exported
# function with the version that brought it; the install check compares it
# with the library (dpkg-gensymbols).
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/libicvhost0.symbols" "${_icv_deb}/libicvhost0/symbols" COPYONLY)
set(CPACK_DEBIAN_LIBICVHOST0_PACKAGE_CONTROL_EXTRA
  "${_icv_deb}/libicvhost0/shlibs;${_icv_deb}/libicvhost0/symbols;${_icv_deb}/libicvhost0/triggers")
# The package that registers the adapter's charsets refreshes the C
# library's gconv cache when installed, removed, and when the gconv
# directory changes under it.
if(_icv_gconv_register)
  foreach(_icv_script postinst postrm triggers)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/${_icv_script}.in" "${_icv_deb}/icv/${_icv_script}" @ONLY)
    list(APPEND CPACK_DEBIAN_ICV_PACKAGE_CONTROL_EXTRA "${_icv_deb}/icv/${_icv_script}")
  endforeach()
endif()

# A license text as a field of Debian's machine-readable copyright file:
# each line indented, blank ones a dot.
function(_icv_copyright_field out text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _icv_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${_icv_license}")
set(_icv_copyright "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" _icv_license "${_icv_license}")
_icv_copyright_field(_icv_license "${_icv_license}")
# The Unicode data the transliteration table is made from.
file(READ "${PROJECT_SOURCE_DIR}/tools/unicode/LICENSE" _icv_unicode_license)
string(REGEX REPLACE "^.*(COPYRIGHT AND PERMISSION NOTICE)" "\\1" _icv_unicode_license "${_icv_unicode_license}")
_icv_copyright_field(_icv_unicode_license "${_icv_unicode_license}")
# Each package's copyright, from the project's LICENSE, and changelog.  Only
# the packages carry them: `cmake --install` alone leaves share/doc alone.
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${_icv_deb}/copyright" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/tools/unicode/LICENSE")
icv_gzip(icv_debian_changelog "${CMAKE_CURRENT_LIST_DIR}/debian/changelog" "${_icv_deb}/changelog.gz")
foreach(_icv_package icv libicvhost0)
  install(FILES "${_icv_deb}/copyright" "${_icv_deb}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_icv_package}"
    COMPONENT ${_icv_package} EXCLUDE_FROM_ALL)
endforeach()

# Reproducible packages: the changelog's date for the files' times.
find_program(ICV_DPKG_PARSECHANGELOG dpkg-parsechangelog)
set(CPACK_ICV_SOURCE_DATE_EPOCH "")
if(ICV_DPKG_PARSECHANGELOG)
  execute_process(COMMAND ${ICV_DPKG_PARSECHANGELOG} -l "${CMAKE_CURRENT_LIST_DIR}/debian/changelog" -STimestamp
    OUTPUT_VARIABLE CPACK_ICV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/debian/cpack_project.cmake")

set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_SOURCE_GENERATOR TGZ)
# .git is a directory in a clone and a file in a worktree.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git(/|$)" "/build[^/]*/")
include(CPack)
