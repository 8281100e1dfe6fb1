# Tests of transliteration: the library velkaro.so.1, its generated table,
# and the engine's use of it through module variants that differ only in the
# path their handles open.  Included from tests/CMakeLists.txt.
set(TL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TL_LIB_DIR ${CMAKE_BINARY_DIR}/lib/translit-test)

# Libraries loaded in place of the real one.
add_library(tl_fixture_known MODULE ${TL_DIR}/fixture_known.c)
add_library(tl_fixture_nosym MODULE ${TL_DIR}/fixture_nosym.c)
set_target_properties(tl_fixture_known PROPERTIES OUTPUT_NAME "known")
set_target_properties(tl_fixture_nosym PROPERTIES OUTPUT_NAME "nosym")
foreach(t tl_fixture_known tl_fixture_nosym)
  set_target_properties(${t} PROPERTIES PREFIX "" SUFFIX ".so.1" C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${TL_LIB_DIR})
endforeach()

set(TL_ABSENT_PATH ${TL_LIB_DIR}/absent.so.1)
set(TL_KNOWN_PATH $<TARGET_FILE:tl_fixture_known>)
set(TL_NOSYM_PATH $<TARGET_FILE:tl_fixture_nosym>)
set(TL_REAL_PATH $<TARGET_FILE:icv_translit>)

# tl_variant(name path library): a test of the module's objects whose handles
# open `path`, through its own copy of the path object.  The object is linked
# ahead of icv_static, so the archive's own path object is never pulled in.
function(tl_variant name path)
  add_library(${name}_path OBJECT ${PROJECT_SOURCE_DIR}/src/generic_iconv/translit_path.cpp)
  target_include_directories(${name}_path PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name}_path PRIVATE ICV_TRANSLIT_PATH="${path}")
  set_target_properties(${name}_path PROPERTIES POSITION_INDEPENDENT_CODE ON)
  icv_add_test(${name} ${ARGN} LIBS ${name}_path ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${TL_DIR})
  target_compile_definitions(${name} PRIVATE
    TL_ABSENT_PATH="${TL_ABSENT_PATH}" TL_KNOWN_PATH="${TL_KNOWN_PATH}"
    TL_NOSYM_PATH="${TL_NOSYM_PATH}" TL_REAL_PATH="${TL_REAL_PATH}")
  add_dependencies(${name} tl_fixture_known tl_fixture_nosym icv_translit)
endfunction()

tl_variant(test_translit_absent "${TL_ABSENT_PATH}" translit/test_absent.cpp translit/dlclose_spy.cpp)
tl_variant(test_translit_nosym "${TL_NOSYM_PATH}" translit/test_nosym.cpp translit/dlclose_spy.cpp)
tl_variant(test_translit_edges "${TL_KNOWN_PATH}" translit/test_edges.cpp)
tl_variant(test_translit_end_to_end "${TL_REAL_PATH}" translit/test_end_to_end.cpp)
tl_variant(test_translit_library "${TL_REAL_PATH}" translit/test_library.cpp)

find_package(Python3 COMPONENTS Interpreter REQUIRED)

# The committed table is what the generator makes of the committed inputs.
add_test(NAME translit_table_regenerate
  COMMAND ${CMAKE_COMMAND}
    -DPYTHON=${Python3_EXECUTABLE}
    -DGENERATOR=${PROJECT_SOURCE_DIR}/tools/gen_translit.py
    -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/translit_table.regenerated.cpp
    -DCOMMITTED=${PROJECT_SOURCE_DIR}/src/translit/translit_table.cpp
    -P ${TL_DIR}/compare_generated.cmake)

# The library exports its entry alone and needs nothing but the C library.
if(ICV_SANITIZE)
  set(_tl_needed_opt --no-needed) # the sanitizer runtimes are linked in
endif()
add_test(NAME translit_library_interface
  COMMAND Python3::Interpreter ${TL_DIR}/check_library.py $<TARGET_FILE:icv_translit> ${_tl_needed_opt})

# cmake --install puts the library at the configured path (under DESTDIR).
add_test(NAME translit_install
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DDESTDIR=${CMAKE_CURRENT_BINARY_DIR}/translit-install
    -DTRANSLIT_PATH=${ICV_TRANSLIT_PATH}
    -P ${TL_DIR}/check_install.cmake)

# The coverage goals, measured against the C library (skipped where it has
# no C.UTF-8 locale); the report goes to the build tree here, the target
# translit_report refreshes the committed one.
if(TARGET translit_coverage)
  add_test(NAME translit_coverage
    COMMAND translit_coverage ${CMAKE_CURRENT_BINARY_DIR}/translit_coverage.md)
  set_tests_properties(translit_coverage PROPERTIES SKIP_RETURN_CODE 77)
endif()
