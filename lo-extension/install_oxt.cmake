# Run by `cmake --install`: packs enable4.oxt again with the package folder
# of the prefix being installed to (CMAKE_INSTALL_PREFIX is --prefix here,
# not the one configured), and installs it. The variables EN4_OXT_* come
# from lo-extension/CMakeLists.txt.
foreach(d EN4_OXT_DESTINATION EN4_OXT_PACKAGE_DIR)
  if(NOT IS_ABSOLUTE "${${d}}")
    set(${d} "${CMAKE_INSTALL_PREFIX}/${${d}}")
  endif()
endforeach()
set(EN4_EXTENSION_PACKAGE_DIR "${EN4_OXT_PACKAGE_DIR}")
file(REMOVE_RECURSE "${EN4_OXT_INSTALL_STAGE}")
configure_file("${EN4_OXT_COMPONENT}" "${EN4_OXT_INSTALL_STAGE}/enable4_filter.py" @ONLY)
foreach(m ${EN4_OXT_MEMBERS})
  configure_file("${EN4_OXT_STAGE}/${m}" "${EN4_OXT_INSTALL_STAGE}/${m}" COPYONLY)
endforeach()
set(_oxt "$ENV{DESTDIR}${EN4_OXT_DESTINATION}/enable4.oxt")
message(STATUS "Installing: ${_oxt} (for the package in ${EN4_EXTENSION_PACKAGE_DIR})")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${EN4_OXT_DESTINATION}")
# Through a temporary and a rename: an extension half written is never there.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${_oxt}.tmp" --format=zip ${EN4_OXT_MEMBERS} enable4_filter.py
  WORKING_DIRECTORY "${EN4_OXT_INSTALL_STAGE}"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${_oxt}.tmp")
  message(FATAL_ERROR "cannot pack ${_oxt}: ${_rc}")
endif()
file(RENAME "${_oxt}.tmp" "${_oxt}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_oxt}")
