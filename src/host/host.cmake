# Host layer: libicvhost, which finds conversion modules by codeset names and
# drives their entry points.  Included from the top-level CMakeLists.txt.
find_package(Threads REQUIRED)

if(IS_ABSOLUTE "${ICV_MODULE_INSTALL_DIR}")
  set(ICVH_DEFAULT_MODDIR "${ICV_MODULE_INSTALL_DIR}")
else()
  set(ICVH_DEFAULT_MODDIR "${CMAKE_INSTALL_PREFIX}/${ICV_MODULE_INSTALL_DIR}")
endif()

add_library(icvhost SHARED ${PROJECT_SOURCE_DIR}/src/host/host.c)
target_include_directories(icvhost PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_definitions(icvhost PRIVATE ICVH_DEFAULT_MODDIR="${ICVH_DEFAULT_MODDIR}")
target_compile_options(icvhost PRIVATE -fvisibility=hidden)
target_link_libraries(icvhost PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_link_options(icvhost PRIVATE -Wl,-z,defs)
set_target_properties(icvhost PROPERTIES
  C_STANDARD 11 C_EXTENSIONS ON
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS icvhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/icv/host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/icv)
