# Tests of libicvhost, on the real module and on stand-in modules built here.
find_package(Threads REQUIRED)

# Stand-in modules, also used by the command-line tests.
set(ICV_FAKE_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/fake_modules)
add_library(fake_module_echo MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/fake_module.c)
target_compile_definitions(fake_module_echo PRIVATE FAKE_WITH_CTL)
add_library(fake_module_broken MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/fake_module.c)
set_target_properties(fake_module_echo PROPERTIES OUTPUT_NAME "FAKE@ECHO")
set_target_properties(fake_module_broken PROPERTIES OUTPUT_NAME "FAKE@BROKEN")
foreach(t fake_module_echo fake_module_broken)
  set_target_properties(${t} PROPERTIES PREFIX "" SUFFIX ".so" C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${ICV_FAKE_MODULE_DIR})
endforeach()

add_executable(host_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/host_test.cpp)
target_link_libraries(host_tests PRIVATE icvhost GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(host_tests PRIVATE
  TEST_REAL_MODULE_DIR="${ICV_MODULE_BUILD_DIR}"
  TEST_FAKE_MODULE_DIR="${ICV_FAKE_MODULE_DIR}")
add_dependencies(host_tests fake_module_echo fake_module_broken)
if(TARGET icv_module)
  add_dependencies(host_tests icv_module)
endif()
gtest_discover_tests(host_tests TEST_PREFIX "host." DISCOVERY_TIMEOUT 60)
