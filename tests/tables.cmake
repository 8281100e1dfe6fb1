# Tests of the Unicode -> Big5 tables.  Also run as a script (cmake -P) by
# big5_tables_regenerate: it regenerates the table source and compares it
# with the committed one byte for byte.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed (${rc})")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${COMMITTED}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${COMMITTED} differs from freshly generated ${OUTPUT}; "
                        "rerun tools/gen_big5_tables.py and commit the result")
  endif()
  return()
endif()

icv_add_test(test_big5_tables test_big5_tables.cpp)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME big5_tables_regenerate
  COMMAND ${CMAKE_COMMAND}
    -DPYTHON=${Python3_EXECUTABLE}
    -DGENERATOR=${PROJECT_SOURCE_DIR}/tools/gen_big5_tables.py
    -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/big5_tables.regenerated.cpp
    -DCOMMITTED=${PROJECT_SOURCE_DIR}/src/encodings/BIG5/big5_tables.cpp
    -P ${CMAKE_CURRENT_LIST_FILE})
