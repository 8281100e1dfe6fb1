# libFuzzer targets, clang only.  Configure with
#   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DICV_SANITIZE=ON -DICV_BUILD_FUZZ=ON
# (tools/ci/fuzz_smoke.sh does so and runs each target for a bounded time).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ICV_BUILD_FUZZ needs clang (libFuzzer)")
endif()
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(REL_DIR ${PROJECT_SOURCE_DIR}/tests/reliability)

# The module's sources again, with coverage for the fuzzer on top of the
# global sanitizer flags; the same sources as icv_core.
get_target_property(icv_fuzz_srcs icv_core SOURCES)
get_target_property(icv_fuzz_srcdir icv_core SOURCE_DIR)
set(icv_fuzz_abs)
foreach(src IN LISTS icv_fuzz_srcs)
  if(NOT IS_ABSOLUTE "${src}")
    set(src "${icv_fuzz_srcdir}/${src}")
  endif()
  list(APPEND icv_fuzz_abs "${src}")
endforeach()
add_library(icv_fuzz_core OBJECT ${icv_fuzz_abs} ${REL_DIR}/translit_path_fixture.cpp)
target_include_directories(icv_fuzz_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${icv_fuzz_srcdir})
target_compile_options(icv_fuzz_core PRIVATE -fsanitize=fuzzer-no-link
  -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)

# Transliteration with known answers, so that NON_ID_TRANSLITERATE is live.
add_library(icv_fuzz_translit MODULE ${REL_DIR}/translit_fixture.c)
set_target_properties(icv_fuzz_translit PROPERTIES PREFIX "" OUTPUT_NAME "translit_fixture_fuzz"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/fuzz")
set_source_files_properties(${REL_DIR}/translit_path_fixture.cpp PROPERTIES
  COMPILE_DEFINITIONS "ICV_REL_TRANSLIT_PATH=\"$<TARGET_FILE:icv_fuzz_translit>\"")
add_dependencies(icv_fuzz_core icv_fuzz_translit)

function(icv_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE icv_fuzz_core ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${REL_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

icv_fuzz_target(fuzz_engine ${FUZZ_DIR}/fuzz_engine.cpp)
icv_fuzz_target(fuzz_dense ${FUZZ_DIR}/fuzz_dense.cpp)

# The host layer's name parsing, when the host library is part of the tree.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/host/host.c AND EXISTS ${PROJECT_SOURCE_DIR}/include/icv/host.h)
  find_package(Threads REQUIRED)
  add_library(icv_fuzz_host OBJECT ${PROJECT_SOURCE_DIR}/src/host/host.c)
  target_include_directories(icv_fuzz_host PUBLIC ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(icv_fuzz_host PRIVATE ICVH_DEFAULT_MODDIR="/nonexistent/icv-fuzz")
  target_compile_options(icv_fuzz_host PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(icv_fuzz_host PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
  icv_fuzz_target(fuzz_host_names ${FUZZ_DIR}/fuzz_host_names.cpp)
  target_link_libraries(fuzz_host_names PRIVATE icv_fuzz_host Threads::Threads)

  # icvconv's option parsing, on the host layer's name checks.
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/icvconv/options.cpp)
    icv_fuzz_target(fuzz_icvconv_options ${FUZZ_DIR}/fuzz_icvconv_options.cpp
                    ${PROJECT_SOURCE_DIR}/tools/icvconv/options.cpp)
    target_include_directories(fuzz_icvconv_options PRIVATE ${PROJECT_SOURCE_DIR}/tools/icvconv)
    target_link_libraries(fuzz_icvconv_options PRIVATE icv_fuzz_host Threads::Threads)
  endif()
endif()
