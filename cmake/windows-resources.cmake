# bankpack_windows_resources(TARGET DESCRIPTION): gives a program of the
# Windows edition its version resource, so that the file's properties show
# the project's version, what the program does, the name of its .exe and
# the licence. Does nothing for other systems.
#
# Called once per program, beside its add_executable.
function(bankpack_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  # Four numbers, as Windows keeps a version: 1.0.0 is 1,0,0,0.
  set(version_commas "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR}")
  foreach(part PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      string(APPEND version_commas ",0")
    else()
      string(APPEND version_commas ",${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  # The copyright line as the licence states it, so the two never differ.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
  if(NOT copyright)
    message(FATAL_ERROR "LICENSE has no Copyright line for the version resource")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in
                 ${PROJECT_BINARY_DIR}/resources/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/resources/${target}.rc)
endfunction()
