# Installation beyond the targets' own rules, and the Debian package.
# Included at the very end of the top-level CMakeLists.txt, once every
# target exists:
#   - the public headers in include/icv/;
#   - find_package(icv): icv::headers, icv::host when libicvhost is built,
#     and the module's paths;
#   - pkg-config: icv.pc;
#   - CPack: a .deb (cpack --config <build>/CPackConfig.cmake).
include(CMakePackageConfigHelpers)

set(ICV_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/icv" CACHE STRING
    "Directory of the CMake package configuration, relative to the install prefix")
set(ICV_PKGCONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Directory of icv.pc, relative to the install prefix")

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
set(_icv_exported icv_headers)
if(TARGET icvhost)
  # The host library's own rule installs it; this one only adds it to the
  # export set (the same file, at the same place).
  set_target_properties(icvhost PROPERTIES EXPORT_NAME host)
  list(APPEND _icv_exported icvhost)
endif()
install(TARGETS ${_icv_exported} EXPORT icvTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT icvTargets NAMESPACE icv:: DESTINATION "${ICV_CMAKE_INSTALL_DIR}")

if(NOT DEFINED ICV_GCONV_INSTALL_DIR)
  set(ICV_GCONV_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/icv/gconv")
endif()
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

# The Debian package: everything `cmake --install` lays out.  The programs
# and libraries hold absolute paths of the install prefix (the module
# directory, the gconv adapter's module, the transliteration library), so
# the package installs at that same prefix: configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a system package.  DESTDIR staging also
# carries the absolute destinations (the transliteration library) into it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME icv)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "icv")
set(CPACK_PACKAGE_CONTACT "icv developers <dev@icv.local>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCS-2LE to Big5 character-set conversion module")
set(CPACK_PACKAGE_DESCRIPTION
  "The UCS-2LE@BIG5 conversion module with its headers, the host library\n"
  "libicvhost, the icvconv converter, the transliteration library, and an\n"
  "adapter that lets glibc's iconv use the module as the charset ICV-BIG5\n"
  "(GCONV_PATH=<libdir>/icv/gconv iconv -f UCS-2LE -t ICV-BIG5).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# glibc 2.34 holds dlopen and the threads functions in libc itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
# icvconv needs the shared C++ runtime only when it is not linked in.
if(TARGET icvconv AND NOT (ICVCONV_STATIC_CXX_RUNTIME AND NOT ICV_SANITIZE AND ICVCONV_HAVE_STATIC_CXX_RUNTIME))
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6 (>= 12), libgcc-s1")
endif()
# shlibs file and ldconfig trigger for libicvhost.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
