# CPack pre-build script: strips the ELF files of every package's staging
# tree as dh_strip does, the compilers' .comment and .note sections with the
# symbols (shared objects keep what relocations need).  CPack's own
# stripping (CPACK_STRIP_FILES) leaves those sections in place.
if(NOT CPACK_ICV_STRIP)
  message(FATAL_ERROR "strip.cmake: no strip program (CMAKE_STRIP) was found at configure")
endif()
file(GLOB_RECURSE _icv_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_icv_file IN LISTS _icv_files)
  if(IS_SYMLINK "${_icv_file}")
    continue()
  endif()
  file(READ "${_icv_file}" _icv_magic LIMIT 4 HEX)
  if(NOT _icv_magic STREQUAL "7f454c46")
    continue()
  endif()
  set(_icv_how)
  if(_icv_file MATCHES "\\.so(\\.[0-9.]+)?$")
    set(_icv_how --strip-unneeded)
  endif()
  execute_process(COMMAND "${CPACK_ICV_STRIP}" --remove-section=.comment --remove-section=.note ${_icv_how} "${_icv_file}"
    RESULT_VARIABLE _icv_rc)
  if(NOT _icv_rc EQUAL 0)
    message(FATAL_ERROR "strip.cmake: ${CPACK_ICV_STRIP} failed on ${_icv_file}")
  endif()
endforeach()
