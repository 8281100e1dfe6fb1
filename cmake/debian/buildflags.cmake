# Debian's build flags, as a distribution's package build takes them:
# included at the end of project(icv) through
#   -DCMAKE_PROJECT_icv_INCLUDE=<source>/cmake/debian/buildflags.cmake
# (the presets deb and clang do so).  dpkg-buildflags gives them: hardening
# (-D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat
# -Werror=format-security, -z relro, and -z now, which Debian leaves to the
# package), with the source directory mapped to "." for reproducible
# builds.  DEB_BUILD_MAINT_OPTIONS from the environment replaces the
# default choice, hardening=+all.
find_program(ICV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ICV_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "cmake/debian/buildflags.cmake: dpkg-buildflags not found (apt-get install dpkg-dev)")
endif()
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(_icv_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(_icv_maint_options hardening=+all)
endif()

# dpkg-buildflags maps the directory it runs in: the source directory.
function(_icv_dpkg_flag out name)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_icv_maint_options}"
            ${ICV_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
_icv_dpkg_flag(_icv_cflags CFLAGS)
_icv_dpkg_flag(_icv_cxxflags CXXFLAGS)
_icv_dpkg_flag(_icv_cppflags CPPFLAGS)
_icv_dpkg_flag(_icv_ldflags LDFLAGS)

# A build tree outside the sources is mapped too, after the sources' map so
# that it wins for a build tree inside them: nothing of either path is left
# in the objects (debug information, __FILE__ of assertions), and so in the
# build IDs of the stripped files.
set(_icv_map "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")

# Build trees' run paths relative to the programs ($ORIGIN): CMake removes
# them on install, but their length stays in the string table.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# Normal variables over the cache's (which stay the user's own flags), set
# again at every configure.
string(STRIP "${CMAKE_C_FLAGS} ${_icv_cflags} ${_icv_cppflags} ${_icv_map}" CMAKE_C_FLAGS)
string(STRIP "${CMAKE_CXX_FLAGS} ${_icv_cxxflags} ${_icv_cppflags} ${_icv_map}" CMAKE_CXX_FLAGS)
foreach(_icv_kind EXE SHARED MODULE)
  string(STRIP "${CMAKE_${_icv_kind}_LINKER_FLAGS} ${_icv_ldflags}" CMAKE_${_icv_kind}_LINKER_FLAGS)
endforeach()
message(STATUS "Debian build flags (${_icv_maint_options}): C ${CMAKE_C_FLAGS}; C++ ${CMAKE_CXX_FLAGS}; "
  "linker ${CMAKE_EXE_LINKER_FLAGS}")
