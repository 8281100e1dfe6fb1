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
if(TARGET icv_module)
  add_dependencies(icvconv icv_module)
endif()

install(TARGETS icvconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/icvconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
