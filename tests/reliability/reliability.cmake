# Reliability tests: guard pages, exhaustive conformance, peer differences,
# threads, leaks and faults.  Included from tests/CMakeLists.txt.
set(REL_DIR ${CMAKE_CURRENT_LIST_DIR})

# A transliteration library with known answers, and the path object that
# points the module's objects at it (instead of icv_translit_path).
add_library(icv_rel_translit MODULE ${REL_DIR}/translit_fixture.c)
set_target_properties(icv_rel_translit PROPERTIES PREFIX "" OUTPUT_NAME "translit_fixture"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/reliability")
add_library(icv_rel_translit_path OBJECT ${REL_DIR}/translit_path_fixture.cpp)
target_include_directories(icv_rel_translit_path PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(icv_rel_translit_path PRIVATE
  ICV_REL_TRANSLIT_PATH="$<TARGET_FILE:icv_rel_translit>")
add_dependencies(icv_rel_translit_path icv_rel_translit)

function(icv_rel_test name)
  icv_add_test(${name} ${ARGN} LIBS icv_rel_translit_path)
  target_include_directories(${name} PRIVATE ${REL_DIR})
endfunction()

icv_rel_test(test_guard_pages reliability/test_guard_pages.cpp)
icv_rel_test(test_conformance reliability/test_conformance.cpp)

# Differences from glibc's and ICU's Big5 converters.  The test fails only
# where both peers agree on a mapping that our table has and we differ;
# `cmake --build . --target peer_report` refreshes the committed report.
find_package(ICU COMPONENTS uc QUIET)
if(ICU_FOUND)
  add_executable(peer_diff reliability/peer_diff.cpp)
  target_link_libraries(peer_diff PRIVATE icv_static icv_rel_translit_path ICU::uc)
  add_test(NAME peer_differences
    COMMAND peer_diff ${CMAKE_CURRENT_BINARY_DIR}/peer_differences.md)
  add_custom_target(peer_report
    COMMAND peer_diff ${PROJECT_SOURCE_DIR}/docs/reports/peer_differences.md
    DEPENDS peer_diff VERBATIM)
else()
  message(STATUS "ICU not found: peer_differences test not built")
endif()

find_package(Threads REQUIRED)
icv_rel_test(test_threads reliability/test_threads.cpp)
target_link_libraries(test_threads PRIVATE Threads::Threads)

# Leaks and allocation faults; the executable interposes malloc/calloc/free
# and needs its own symbols (__executable_start, etext) to tell the module's
# allocations from the loader's.
icv_rel_test(test_faults reliability/test_faults.cpp)
# The same cycles under valgrind's leak checker, on plain builds.
find_program(VALGRIND_EXECUTABLE valgrind)
if(VALGRIND_EXECUTABLE AND NOT ICV_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME valgrind_open_close_leaks
    COMMAND ${VALGRIND_EXECUTABLE} -q --leak-check=full --errors-for-leak-kinds=definite,indirect
            --error-exitcode=1 $<TARGET_FILE:test_faults> --gtest_filter=Leaks.*)
  set_tests_properties(valgrind_open_close_leaks PROPERTIES ENVIRONMENT "REL_UNDER_VALGRIND=1")
endif()

# The host layer from many threads.  The host's source is compiled into the
# test and opens a copy of the module linked as a plain loadable object, so
# that both also build under clang's ThreadSanitizer (whose runtime lives in
# the executable).
if(EXISTS ${PROJECT_SOURCE_DIR}/src/host/host.c AND EXISTS ${PROJECT_SOURCE_DIR}/include/icv/host.h)
  set(REL_MODULE_DIR "${CMAKE_BINARY_DIR}/lib/reliability/iconv")
  add_library(icv_rel_module MODULE $<TARGET_OBJECTS:icv_core> $<TARGET_OBJECTS:icv_translit_path>)
  set_target_properties(icv_rel_module PROPERTIES OUTPUT_NAME "UCS-2LE@BIG5" PREFIX "" SUFFIX ".so"
    LINKER_LANGUAGE C LIBRARY_OUTPUT_DIRECTORY "${REL_MODULE_DIR}")
  target_link_libraries(icv_rel_module PRIVATE ${CMAKE_DL_LIBS})
  add_executable(test_host_threads reliability/test_host_threads.cpp ${PROJECT_SOURCE_DIR}/src/host/host.c)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/host/host.c PROPERTIES
    COMPILE_DEFINITIONS "ICVH_DEFAULT_MODDIR=\"${REL_MODULE_DIR}\"")
  target_link_libraries(test_host_threads PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(test_host_threads PRIVATE ${PROJECT_SOURCE_DIR}/include ${REL_DIR})
  target_compile_definitions(test_host_threads PRIVATE ICV_REL_MODULE_DIR="${REL_MODULE_DIR}")
  set_target_properties(test_host_threads PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
  add_dependencies(test_host_threads icv_rel_module)
  gtest_discover_tests(test_host_threads DISCOVERY_TIMEOUT 60)
endif()
