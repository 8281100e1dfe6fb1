# Recipes shared by the build's folders.

# icv_translit_path_object(target path): the one object that fixes which
# transliteration library the module's handles open.  Every variant of the
# module (installed, tests, fuzzing, reports) is the same engine objects
# linked with one of these.
function(icv_translit_path_object target path)
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/src/generic_iconv/translit_path.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE ICV_TRANSLIT_PATH="${path}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# icv_no_undefined(target): every reference resolved at link time, except
# where clang keeps the sanitizer runtime in the executable.
function(icv_no_undefined target)
  if(NOT (ICV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# icv_add_interface_test(name library EXPORTS symbol...): the library
# exports exactly these symbols and needs nothing at run time but the C
# library (sanitizer builds link their runtimes in, so only the exports are
# checked there).
function(icv_add_interface_test name library)
  cmake_parse_arguments(I "" "" "EXPORTS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(needed_opt)
  if(ICV_SANITIZE)
    set(needed_opt --no-needed)
  endif()
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/check_interface.py
            $<TARGET_FILE:${library}> ${needed_opt} ${I_EXPORTS})
endfunction()

# icv_add_regenerate_test(name GENERATOR script COMMITTED file): the
# generator's output, made afresh in the build tree, equals the committed
# file byte for byte.
function(icv_add_regenerate_test name)
  cmake_parse_arguments(R "" "GENERATOR;COMMITTED" "" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  get_filename_component(out_name "${R_COMMITTED}" NAME)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      -DPYTHON=${Python3_EXECUTABLE}
      -DGENERATOR=${R_GENERATOR}
      -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${name}.${out_name}
      -DCOMMITTED=${R_COMMITTED}
      -P ${PROJECT_SOURCE_DIR}/tests/compare_generated.cmake)
endfunction()
