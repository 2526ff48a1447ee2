# The back ends' own headers (platform/posix/..., platform/win32/...) are for the platform library and
# its own tests only; everything else goes through the seam's public headers in src/platform/.
#
# Included from the top CMakeLists: every build checks the tree (again whenever a source changes) and
# fails on an include that reaches into a back end. Run as a script, it checks one tree:
#   cmake -DROOT=<source tree> -P cmake/private_headers.cmake
set(private_header_folders src tools tests bench fuzz)
set(private_header_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(posix|win32)/")

function(private_header_sources root out)
  set(globs)
  foreach(folder IN LISTS private_header_folders)
    foreach(extension c cc cpp h hpp inc)
      list(APPEND globs ${root}/${folder}/*.${extension})
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources ${ARGN} ${globs})
  list(FILTER sources EXCLUDE REGEX "^${root}/src/platform/")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(root "${ROOT}" ABSOLUTE)
  private_header_sources(${root} sources)
  set(found "")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "${private_header_pattern}")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${root} ${source})
      string(APPEND found "\n  ${name}: ${line}")
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR "Only src/platform/ may include a back end's own headers:${found}")
  endif()
  return()
endif()

private_header_sources(${PROJECT_SOURCE_DIR} private_header_users CONFIGURE_DEPENDS)
add_custom_command(
  OUTPUT private_headers.checked
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch private_headers.checked
  DEPENDS ${private_header_users} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking that only src/platform/ includes the back ends' headers")
add_custom_target(private_headers ALL DEPENDS private_headers.checked)
