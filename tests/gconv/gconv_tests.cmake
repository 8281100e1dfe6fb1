# Tests of the gconv adapter: its step through <gconv.h> and glibc's
# iconv(3) using it, then the stock iconv program against icvconv.
if(NOT TARGET icv_gconv)
  return()
endif()
find_package(Threads REQUIRED)

add_executable(gconv_tests ${CMAKE_CURRENT_SOURCE_DIR}/gconv/gconv_test.cpp)
target_link_libraries(gconv_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(gconv_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(gconv_tests PRIVATE
  ICV_TEST_MODULE="${ICV_MODULE_BUILD_DIR}/UCS-2LE@BIG5.so"
  ICV_TEST_GCONV_SO="$<TARGET_FILE:icv_gconv>")
add_dependencies(gconv_tests icv_gconv)
gtest_discover_tests(gconv_tests TEST_PREFIX "gconv." DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "GCONV_PATH=${ICV_GCONV_BUILD_DIR}")

# The stock iconv program is not sanitized and cannot load a sanitized step.
find_program(ICV_ICONV_PROGRAM iconv)
if(ICV_ICONV_PROGRAM AND TARGET icvconv AND NOT ICV_SANITIZE)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME gconv.iconv_program
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/gconv/iconv_program_test.py
      --iconv ${ICV_ICONV_PROGRAM} --gconv-dir ${ICV_GCONV_BUILD_DIR}
      --icvconv $<TARGET_FILE:icvconv> --translit ${ICV_TRANSLIT_PATH})
endif()
