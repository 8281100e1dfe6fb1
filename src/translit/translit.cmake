# The transliteration library (velkaro.so.1 by default).  Its file name and
# directory both come from ICV_TRANSLIT_PATH, the one path the module's
# handles open, so the installed file is the one they load.
set(ICV_TRANSLIT_SRC ${CMAKE_CURRENT_LIST_DIR})

# A relative path would be looked up on the loader's search path, which the
# environment can change.
if(NOT IS_ABSOLUTE "${ICV_TRANSLIT_PATH}")
  message(FATAL_ERROR "ICV_TRANSLIT_PATH must be an absolute path, not '${ICV_TRANSLIT_PATH}'")
endif()
get_filename_component(ICV_TRANSLIT_INSTALL_DIR "${ICV_TRANSLIT_PATH}" DIRECTORY)
get_filename_component(ICV_TRANSLIT_FILE_NAME "${ICV_TRANSLIT_PATH}" NAME)

add_library(icv_translit MODULE
  ${ICV_TRANSLIT_SRC}/translit.cpp
  ${ICV_TRANSLIT_SRC}/translit_table.cpp)
target_include_directories(icv_translit PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_compile_options(icv_translit PRIVATE
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
# Linked by the C driver: the library needs nothing but the C library.
set_target_properties(icv_translit PROPERTIES
  PREFIX "" OUTPUT_NAME "${ICV_TRANSLIT_FILE_NAME}" SUFFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/translit"
  LINKER_LANGUAGE C
  LINK_DEPENDS "${ICV_TRANSLIT_SRC}/velkaro.map")
target_link_options(icv_translit PRIVATE
  -Wl,--version-script=${ICV_TRANSLIT_SRC}/velkaro.map
  -Wl,--as-needed -Wl,-z,defs -Wl,-z,now -Wl,-z,relro)

# An absolute destination: DESTDIR still applies, the install prefix does not.
install(TARGETS icv_translit LIBRARY DESTINATION "${ICV_TRANSLIT_INSTALL_DIR}")

# The coverage report against the C library: a program run on demand.  It
# drives the module's objects with a path object naming the library built
# here.  `cmake --build . --target translit_report` refreshes the committed
# report.
add_library(icv_translit_build_path OBJECT ${PROJECT_SOURCE_DIR}/src/generic_iconv/translit_path.cpp)
target_include_directories(icv_translit_build_path PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(icv_translit_build_path PRIVATE
  ICV_TRANSLIT_PATH="$<TARGET_FILE:icv_translit>")
add_executable(translit_coverage ${PROJECT_SOURCE_DIR}/tools/translit_coverage.cpp)
target_link_libraries(translit_coverage PRIVATE icv_translit_build_path icv_static ${CMAKE_DL_LIBS})
add_dependencies(translit_coverage icv_translit)
add_custom_target(translit_report
  COMMAND translit_coverage ${PROJECT_SOURCE_DIR}/docs/reports/translit_coverage.md
  DEPENDS translit_coverage icv_translit VERBATIM)
