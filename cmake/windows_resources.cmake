# Windows resources of a program: its icon (drawn by make-picture, the same picture the window
# shows), its version information and its application manifest, compiled with windres.

# VORLEK_VERSION as the four numbers a version resource holds, e.g. "1.2" -> "1,2,0,0".
if(NOT VORLEK_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "VORLEK_VERSION must be one to four numbers separated by dots, not '${VORLEK_VERSION}'")
endif()
string(REPLACE "." ";" _vorlek_version_parts "${VORLEK_VERSION}")
foreach(_part IN LISTS _vorlek_version_parts)
  if(_part GREATER 65535)
    message(FATAL_ERROR "VORLEK_VERSION: each number is at most 65535, not ${_part}")
  endif()
endforeach()
list(LENGTH _vorlek_version_parts _count)
while(_count LESS 4)
  list(APPEND _vorlek_version_parts 0)
  math(EXPR _count "${_count} + 1")
endwhile()
string(REPLACE ";" "," VORLEK_RES_VERSION_COMMAS "${_vorlek_version_parts}")

# A text inside the resource script's quotes: quotes doubled, backslashes escaped. Control
# characters have no place in a publisher's name.
function(_vorlek_rc_text out text)
  foreach(code RANGE 1 31)
    string(ASCII ${code} control)
    string(FIND "${text}" "${control}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "a control character in the resource text '${text}'")
    endif()
  endforeach()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# vorlek_windows_resources(TARGET ICON downloader|updater DESCRIPTION "...")
function(vorlek_windows_resources target)
  cmake_parse_arguments(ARG "" "ICON;DESCRIPTION" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(VORLEK_RES_NAME ${target})
  set(VORLEK_RES_ICON ${dir}/${target}.ico)
  set(VORLEK_RES_MANIFEST ${dir}/${target}.manifest)
  set(VORLEK_RES_VERSION "${VORLEK_VERSION}")
  _vorlek_rc_text(VORLEK_RES_PUBLISHER "${VORLEK_PUBLISHER}")
  _vorlek_rc_text(VORLEK_RES_DESCRIPTION "${ARG_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${VORLEK_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  add_custom_command(
    OUTPUT ${VORLEK_RES_ICON}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:make-picture> icon ${VORLEK_RES_ICON}
            ${ARG_ICON}
    DEPENDS make-picture
    COMMENT "Drawing ${target}.ico"
    VERBATIM)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${VORLEK_RES_ICON};${VORLEK_RES_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc ${VORLEK_RES_ICON})
endfunction()
