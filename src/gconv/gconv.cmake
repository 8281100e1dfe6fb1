# Adapter for glibc's own iconv (gconv): the conversion step ICV-BIG5.so and
# its gconv-modules file.  Included from the top-level CMakeLists.txt.
#
# The step loads the module from an absolute path compiled in, so it is
# built twice: once pointing at the build tree's module (for the tests, in
# lib/icv/gconv/ beside the build tree's lib/iconv/) and once at the
# installed module (the one that is installed).
set(ICV_GCONV_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/icv/gconv" CACHE STRING
    "Directory of the gconv adapter and its gconv-modules file, relative to the install prefix")
set(ICV_GCONV_BUILD_DIR "${CMAKE_BINARY_DIR}/lib/icv/gconv")

if(IS_ABSOLUTE "${ICV_MODULE_INSTALL_DIR}")
  set(_icv_gconv_installed_module "${ICV_MODULE_INSTALL_DIR}/UCS-2LE@BIG5.so")
else()
  set(_icv_gconv_installed_module "${CMAKE_INSTALL_PREFIX}/${ICV_MODULE_INSTALL_DIR}/UCS-2LE@BIG5.so")
endif()
if(IS_ABSOLUTE "${ICV_GCONV_INSTALL_DIR}")
  set(ICV_GCONV_INSTALLED_DIR "${ICV_GCONV_INSTALL_DIR}")
else()
  set(ICV_GCONV_INSTALLED_DIR "${CMAKE_INSTALL_PREFIX}/${ICV_GCONV_INSTALL_DIR}")
endif()

find_package(Threads REQUIRED)

function(icv_add_gconv_adapter target dir module_path)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/src/gconv/icv_gconv.c)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE ICV_GCONV_MODULE_PATH="${module_path}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,relro)
  # Every reference resolved at link time, except where clang keeps the
  # sanitizer runtime in the executable.
  if(NOT (ICV_SANITIZE AND CMAKE_C_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  # glibc loads "<name>.so" as the gconv-modules entry names it.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "ICV-BIG5" PREFIX "" SUFFIX ".so"
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${dir}")
endfunction()

icv_add_gconv_adapter(icv_gconv "${ICV_GCONV_BUILD_DIR}" "${ICV_MODULE_BUILD_DIR}/UCS-2LE@BIG5.so")
icv_add_gconv_adapter(icv_gconv_installed "${CMAKE_BINARY_DIR}/gconv-install" "${_icv_gconv_installed_module}")
if(TARGET icv_module)
  add_dependencies(icv_gconv icv_module)
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/gconv/gconv-modules ${ICV_GCONV_BUILD_DIR}/gconv-modules COPYONLY)

install(TARGETS icv_gconv_installed LIBRARY DESTINATION "${ICV_GCONV_INSTALL_DIR}")
install(FILES ${PROJECT_SOURCE_DIR}/src/gconv/gconv-modules DESTINATION "${ICV_GCONV_INSTALL_DIR}")
