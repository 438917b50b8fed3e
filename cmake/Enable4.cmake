# Functions shared by the folders' CMakeLists.

# en4_module_library(NAME SOURCES...): one part of the module (stream/,
# record/, decoder/, filter/) as an object library, compiled as the module
# must be: hidden visibility, no exceptions or RTTI (nothing C++ may cross
# the C boundary), and the export macro defined. Its sources are also kept
# in the global list EN4_MODULE_SOURCES, for the variants that
# en4_module_objects builds from the whole module.
function(en4_module_library name)
  add_library(${name} OBJECT ${ARGN})
  _en4_module_flags(${name})
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY EN4_MODULE_SOURCES ${ARGN})
endfunction()

# en4_module_objects(NAME [DEFINITIONS ...] [OPTIONS ...]): the whole module
# compiled once more, with extra definitions and compile options: the fuzz
# targets' instrumented copy, the build that logs why reading ended.
function(en4_module_objects name)
  cmake_parse_arguments(M "" "" "DEFINITIONS;OPTIONS" ${ARGN})
  get_property(sources GLOBAL PROPERTY EN4_MODULE_SOURCES)
  add_library(${name} OBJECT ${sources})
  _en4_module_flags(${name})
  target_compile_definitions(${name} PRIVATE ${M_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${M_OPTIONS})
endfunction()

function(_en4_module_flags name)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC EN4_BUILDING_MODULE)
  # A maintainer's build: say on standard error why reading ended.
  if(EN4_DEBUG_LOG)
    target_compile_definitions(${name} PRIVATE EN4_DEBUG_LOG)
  endif()
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC hostmem hostopt)
endfunction()

# en4_install_relative(VAR FROM TO): the path from one installed folder to
# another (each absolute, or relative to the prefix), for run paths ($ORIGIN/VAR)
# and relocatable pkg-config files; "." when they are the same folder.
function(en4_install_relative var from to)
  foreach(d from to)
    if(NOT IS_ABSOLUTE "${${d}}")
      set(${d} "${CMAKE_INSTALL_PREFIX}/${${d}}")
    endif()
  endforeach()
  file(RELATIVE_PATH rel "${from}" "${to}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${var} "${rel}" PARENT_SCOPE)
endfunction()

# en4_man_page(NAME PROGRAM COMMAND... INCLUDE FILE DESCRIPTION TEXT DEPENDS
# TARGET...): the manual page NAME(1), made at build time by Debian's
# help2man from what the built program's --help prints (so the page and the
# help never differ) and the sections of the include file that the help
# lacks, installed into share/man/man1. COMMAND runs the program as built
# (a wrapper where the program runs only once installed).
function(en4_man_page name)
  cmake_parse_arguments(M "" "INCLUDE;DESCRIPTION" "COMMAND;DEPENDS" ${ARGN})
  find_program(EN4_HELP2MAN help2man REQUIRED)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  # The version is the project's, not what --version prints (en4's names the
  # module it found in the build tree); the date is SOURCE_DATE_EPOCH's when
  # set, for a reproducible page.
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${EN4_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
      --name=${M_DESCRIPTION} --include=${M_INCLUDE} --output=${page} ${M_COMMAND}
    DEPENDS ${M_DEPENDS} ${M_INCLUDE}
    COMMENT "Writing the manual page ${name}(1)"
    VERBATIM)
  add_custom_target(man-${name} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
