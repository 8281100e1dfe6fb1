# Tests of the icvconv program, one CTest test per group of cases.  The
# stand-in modules come from host/host_tests.cmake.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

foreach(group Options Errors Streams Files Check Install)
  add_test(NAME cli.${group}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py
      --icvconv $<TARGET_FILE:icvconv> --fake-dir ${ICV_FAKE_MODULE_DIR}
      --build-dir ${CMAKE_BINARY_DIR} ${group})
endforeach()
set_tests_properties(cli.Install PROPERTIES RUN_SERIAL TRUE)
