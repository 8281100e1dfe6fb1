# Tests of the engine, the codeset units and the module's entry points.
icv_add_test(test_conversion_cases test_conversion_cases.cpp)
icv_add_test(test_codesets test_codesets.cpp)
icv_add_test(test_entry_points test_entry_points.cpp)
icv_add_test(test_restoration test_restoration.cpp)
icv_add_test(test_properties test_properties.cpp)
# The counting allocator replaces the sanitizers' own.
if(NOT ICV_SANITIZE)
  icv_add_test(test_allocations test_allocations.cpp)
endif()

# A C preparer linked against the module file itself.
add_executable(test_c_preparer c_preparer.c)
target_include_directories(test_c_preparer PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(test_c_preparer PRIVATE icv_module)
add_test(NAME c_preparer COMMAND test_c_preparer)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
if(ICV_SANITIZE)
  set(_icv_needed_opt --no-needed) # the sanitizer runtimes are linked in
endif()
add_test(NAME module_interface
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_module.py
                 $<TARGET_FILE:icv_module> ${_icv_needed_opt})

# The example program converts the shipped sample to the committed Big5.
add_test(NAME sample_conversion
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:convert_sample>
                 -DINPUT=${PROJECT_SOURCE_DIR}/samples/sample.ucs2le
                 -DEXPECTED=${PROJECT_SOURCE_DIR}/samples/sample.big5
                 -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/sample.out
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/run_and_compare.cmake)
icv_add_test(test_fast_path test_fast_path.cpp)
