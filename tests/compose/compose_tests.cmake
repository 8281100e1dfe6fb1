# Composition table and character hook: edge cases through a C and a C++
# preparer, the split property, and example modules built on the engine.
# All of them link against the module file, as another module would.

add_executable(test_compose
  ${CMAKE_CURRENT_SOURCE_DIR}/compose/test_compose_cases.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/compose/test_compose_split.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/compose/c_preparer.c
  ${CMAKE_CURRENT_SOURCE_DIR}/compose/cpp_preparer.cpp)
target_include_directories(test_compose PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(test_compose PRIVATE icv_module GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_compose TEST_PREFIX "compose." DISCOVERY_TIMEOUT 60)

# Two example modules from one source, in a module directory of their own:
# UCS-2LE@BIG5-TYPO.so (composition) and UCS-2LE@BIG5-SPELLED.so (hook and
# expansion).  They are test material, never installed.
set(ICV_EXAMPLE_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/compose_modules)
foreach(variant TYPO SPELLED)
  set(t example_preparer_${variant})
  add_library(${t} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/compose/example_preparer.c)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${t} PRIVATE icv_module)
  if(NOT (ICV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${t} PRIVATE -Wl,-z,defs) # as for the module itself
  endif()
  set_target_properties(${t} PROPERTIES
    OUTPUT_NAME "UCS-2LE@BIG5-${variant}" PREFIX "" SUFFIX ".so"
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${ICV_EXAMPLE_MODULE_DIR})
endforeach()
target_compile_definitions(example_preparer_SPELLED PRIVATE EXAMPLE_SPELLED)

if(TARGET icvhost)
  add_executable(test_example_preparer ${CMAKE_CURRENT_SOURCE_DIR}/compose/test_example_preparer.cpp)
  target_include_directories(test_example_preparer PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(test_example_preparer PRIVATE icvhost GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_example_preparer PRIVATE
    EXAMPLE_MODULE_DIR="${ICV_EXAMPLE_MODULE_DIR}" BASE_MODULE_DIR="${ICV_MODULE_BUILD_DIR}")
  add_dependencies(test_example_preparer example_preparer_TYPO example_preparer_SPELLED icv_module)
  gtest_discover_tests(test_example_preparer TEST_PREFIX "compose." DISCOVERY_TIMEOUT 60)
endif()
