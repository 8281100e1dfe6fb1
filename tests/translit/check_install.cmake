# Installs the build tree under DESTDIR and checks that the transliteration
# library landed at the configured path.
file(REMOVE_RECURSE "${DESTDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${DESTDIR}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()
if(NOT EXISTS "${DESTDIR}${TRANSLIT_PATH}")
  message(FATAL_ERROR "${DESTDIR}${TRANSLIT_PATH} was not installed:\n${out}")
endif()
