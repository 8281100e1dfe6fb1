# Run as a script (cmake -P): regenerates a committed file into the build
# tree with its generator and compares the two byte for byte.
# PROGRAM, when given, is a generator built here, run as it is.
if(DEFINED PROGRAM)
  set(GENERATOR "${PROGRAM}")
  execute_process(COMMAND "${PROGRAM}" ${ARGS} "${OUTPUT}" RESULT_VARIABLE rc)
else()
  execute_process(COMMAND "${PYTHON}" "${GENERATOR}" ${ARGS} "${OUTPUT}" RESULT_VARIABLE rc)
endif()
if(NOT SKIP_RETURN_CODE STREQUAL "" AND rc EQUAL SKIP_RETURN_CODE)
  message("${GENERATOR} cannot regenerate here; skipped")
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${COMMITTED}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from freshly generated ${OUTPUT}; "
                      "rerun ${GENERATOR} and commit the result")
endif()
