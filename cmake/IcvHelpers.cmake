# Recipes shared by the build's folders.

# icv_translit_path_object(target path): the one object that fixes which
# transliteration library the module's handles open.  Every variant of the
# module (installed, tests, fuzzing, reports) is the same engine objects
# linked with one of these.
function(icv_translit_path_object target path)
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/src/generic_iconv/translit_path.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE ICV_TRANSLIT_PATH="${path}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# icv_module_variant(target module dir path_object): the module `module`
# linked again from the same objects into `dir`, with the transliteration
# library path of `path_object` (made by icv_translit_path_object) in place
# of its own.
function(icv_module_variant target module dir path_object)
  get_target_property(libs ${module} LINK_LIBRARIES)
  get_target_property(map ${module} LINK_DEPENDS)
  get_target_property(name ${module} OUTPUT_NAME)
  list(REMOVE_ITEM libs icv_translit_path)
  add_library(${target} MODULE)
  target_link_libraries(${target} PRIVATE ${libs} ${path_object} ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}" PREFIX "" SUFFIX ".so"
    LINKER_LANGUAGE C LIBRARY_OUTPUT_DIRECTORY "${dir}" LINK_DEPENDS "${map}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,-Bsymbolic-functions)
endfunction()

# icv_no_undefined(target): every reference resolved at link time, except
# where clang keeps the sanitizer runtime in the executable (ICV_SANITIZE,
# or sanitizer flags given directly, as tools/ci/tsan.sh does).
function(icv_no_undefined target)
  if(NOT ((ICV_SANITIZE OR CMAKE_C_FLAGS MATCHES "-fsanitize=") AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# icv_add_interface_test(name library EXPORTS symbol...): the library
# exports exactly these symbols and needs nothing at run time but the C
# library (sanitizer builds link their runtimes in, so only the exports are
# checked there).
function(icv_add_interface_test name library)
  cmake_parse_arguments(I "" "" "EXPORTS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(needed_opt)
  if(ICV_SANITIZE)
    set(needed_opt --no-needed)
  endif()
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/check_interface.py
            $<TARGET_FILE:${library}> ${needed_opt} ${I_EXPORTS})
endfunction()

# icv_add_regenerate_test(name GENERATOR script | PROGRAM target
# COMMITTED file [ARGS arg...] [SKIP_RETURN_CODE n]): the generator's output
# (a Python script's, or a program's built here), made afresh in the build
# tree, equals the committed file byte for byte.  ARGS go before the output
# file; a generator exiting with SKIP_RETURN_CODE cannot make the file here,
# and the test is skipped.
function(icv_add_regenerate_test name)
  cmake_parse_arguments(R "" "GENERATOR;PROGRAM;COMMITTED;SKIP_RETURN_CODE" "ARGS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  get_filename_component(out_name "${R_COMMITTED}" NAME)
  if(R_PROGRAM)
    set(generator -DPROGRAM=$<TARGET_FILE:${R_PROGRAM}>)
  else()
    set(generator -DPYTHON=${Python3_EXECUTABLE} -DGENERATOR=${R_GENERATOR})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      ${generator}
      -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${name}.${out_name}
      -DCOMMITTED=${R_COMMITTED}
      "-DARGS=${R_ARGS}"
      -DSKIP_RETURN_CODE=${R_SKIP_RETURN_CODE}
      -P ${PROJECT_SOURCE_DIR}/tests/compare_generated.cmake)
  if(DEFINED R_SKIP_RETURN_CODE)
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "cannot regenerate here")
  endif()
endfunction()

# icv_install_dir(var default doc): the cache variable var names an install
# directory, absolute or relative to the install prefix.  Until the user
# sets it, it follows its default at every configure: defaults derive from
# the libdir, which GNUInstallDirs moves with the prefix (lib, or
# lib/<multiarch> for /usr), and a value kept from the previous prefix would
# split the layout.
function(icv_install_dir var default doc)
  if(NOT DEFINED CACHE{${var}} OR "$CACHE{${var}}" STREQUAL "$CACHE{_ICV_DERIVED_${var}}")
    set(${var} "${default}" CACHE STRING "${doc}" FORCE)
  endif()
  set(_ICV_DERIVED_${var} "${default}" CACHE INTERNAL "the value ${var} follows")
endfunction()

# icv_full_install_dir(out dir): dir as an absolute path, the install prefix
# in front of a relative one.  Programs compile such paths in.
function(icv_full_install_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# icv_gzip(target source output): output is source compressed as Debian
# wants installed documents (gzip -9n: best compression, no name or time
# stamp), made by the target, which every build runs.
find_program(ICV_GZIP gzip REQUIRED)
function(icv_gzip target source output)
  get_filename_component(name "${source}" NAME)
  get_filename_component(dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/${target}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${target}/${name}"
    COMMAND ${ICV_GZIP} -9nf "${dir}/${target}/${name}"
    COMMAND ${CMAKE_COMMAND} -E rename "${dir}/${target}/${name}.gz" "${output}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# icv_read_module_list(): the modules of src/modules/modules.list, in its
# order: ICV_MODULES, the file names without ".so" (UCS-2LE@BIG5, ...), and
# for each name N, ICV_MODULE_FROM_N and ICV_MODULE_TO_N.  ICV_PROFILES: the
# Big5 profiles the list names, in order of first appearance;
# ICV_GCONV_PROFILES: those of them the gconv adapter offers.
function(icv_read_module_list)
  set(list_file "${PROJECT_SOURCE_DIR}/src/modules/modules.list")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
  file(STRINGS "${list_file}" lines REGEX "^[^#]")
  set(names)
  set(profiles)
  set(unicode_units UCS-2LE UTF-8 UCS-4 UTF-16LE)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" fields "${line}")
    list(LENGTH fields n)
    if(NOT n EQUAL 2)
      message(FATAL_ERROR "modules.list: \"${line}\": expected FROM and TO")
    endif()
    list(GET fields 0 from)
    list(GET fields 1 to)
    if(from IN_LIST unicode_units)
      set(profile ${to})
    elseif(to IN_LIST unicode_units)
      set(profile ${from})
    else()
      message(FATAL_ERROR "modules.list: \"${line}\": one side must be a Unicode unit (${unicode_units})")
    endif()
    list(APPEND names "${from}@${to}")
    if(NOT profile IN_LIST profiles)
      list(APPEND profiles ${profile})
    endif()
    set(ICV_MODULE_FROM_${from}@${to} ${from} PARENT_SCOPE)
    set(ICV_MODULE_TO_${from}@${to} ${to} PARENT_SCOPE)
  endforeach()
  set(ICV_MODULES ${names} PARENT_SCOPE)
  set(ICV_PROFILES ${profiles} PARENT_SCOPE)
  # In the cache too, for the scripts that read a build tree
  # (tools/ci/install_check.sh).
  set(ICV_PROFILES ${profiles} CACHE INTERNAL "The Big5 profiles of src/modules/modules.list")
  # The gconv adapter offers every profile as ICV-<profile>.
  set(gconv_profiles ${profiles})
  set(ICV_GCONV_PROFILES ${gconv_profiles} PARENT_SCOPE)
endfunction()

# icv_module_target(out name): the build target of module `name`
# (icv_module for UCS-2LE@BIG5, else icv_module_<from>_<to> in lower case
# without dashes: icv_module_utf8_big5).
function(icv_module_target out name)
  if(name STREQUAL "UCS-2LE@BIG5")
    set(${out} icv_module PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "-" "" plain "${name}")
  string(REPLACE "@" "_" plain "${plain}")
  string(TOLOWER "${plain}" plain)
  set(${out} icv_module_${plain} PARENT_SCOPE)
endfunction()
