# icvconv, the command-line converter, on libicvhost.  Included from the
# top-level CMakeLists.txt after src/host/host.cmake.

# The module directory relative to the program's own, for an installed tree.
if(IS_ABSOLUTE "${ICV_MODULE_INSTALL_DIR}")
  set(ICVCONV_REL_MODDIR "${ICV_MODULE_INSTALL_DIR}")
else()
  file(RELATIVE_PATH ICVCONV_REL_MODDIR "/p/${CMAKE_INSTALL_BINDIR}"
       "/p/${ICV_MODULE_INSTALL_DIR}")
endif()
file(RELATIVE_PATH ICVCONV_REL_LIBDIR "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")

set(ICVCONV_DIR ${PROJECT_SOURCE_DIR}/tools/icvconv)
add_executable(icvconv
  ${ICVCONV_DIR}/main.cpp
  ${ICVCONV_DIR}/options.cpp
  ${ICVCONV_DIR}/converter.cpp
  ${ICVCONV_DIR}/output.cpp
  ${ICVCONV_DIR}/progress.cpp
  ${ICVCONV_DIR}/reader.cpp
  ${ICVCONV_DIR}/util.cpp)
find_package(Threads REQUIRED)
target_link_libraries(icvconv PRIVATE icvhost Threads::Threads)
target_compile_definitions(icvconv PRIVATE
  ICVCONV_VERSION="${PROJECT_VERSION}"
  ICVCONV_REL_MODDIR="${ICVCONV_REL_MODDIR}")
set_target_properties(icvconv PROPERTIES
  INSTALL_RPATH "$ORIGIN/${ICVCONV_REL_LIBDIR}")

# Loading the shared C++ runtime takes about a millisecond of every run, as
# long as converting a few MB.  Nothing C++ crosses into the host library
# or the modules, so a private copy is safe.  Sanitizer builds keep the
# shared runtime their interceptors expect.
option(ICVCONV_STATIC_CXX_RUNTIME "Link icvconv with the C++ runtime statically" ON)
if(ICVCONV_STATIC_CXX_RUNTIME AND NOT ICV_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("#include <string>
    int main(int argc, char **) { return static_cast<int>(std::string(argc, 'x').size()); }"
    ICVCONV_HAVE_STATIC_CXX_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(ICVCONV_HAVE_STATIC_CXX_RUNTIME)
    target_link_options(icvconv PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()
if(TARGET icv_module)
  add_dependencies(icvconv icv_module)
endif()

install(TARGETS icvconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/icvconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
