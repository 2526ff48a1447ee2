# Two rules for the includes of the whole tree:
# - The back ends' own headers (platform/posix/..., platform/win32/...) are for the platform library
#   and its own tests only; everything else goes through the seam's public headers in src/platform/.
# - Dependencies between folders point one way: no two folders include each other's headers. A
#   folder is the first one below src/ or tests/ (platform/posix/ counts as platform), else the top
#   one (tools, bench, fuzz). The platform layer includes nothing above it, so it stays a leaf.
#
# Included from the top CMakeLists: every build checks the tree (again whenever a source changes) and
# fails on an include that breaks a rule. Run as a script, it checks one tree:
#   cmake -DROOT=<source tree> -P cmake/private_headers.cmake
set(include_rule_folders src tools tests bench fuzz)
set(private_header_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(posix|win32)/")
set(folder_include_pattern "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/")

function(include_rule_sources root out)
  set(globs)
  foreach(folder IN LISTS include_rule_folders)
    foreach(extension c cc cpp h hpp inc)
      list(APPEND globs ${root}/${folder}/*.${extension})
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources ${ARGN} ${globs})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The folder a source file belongs to, from its name relative to the tree.
function(include_rule_folder name out)
  string(REGEX REPLACE "^(src|tests)/" "" inner "${name}")
  string(FIND "${inner}" "/" slash)
  if(slash LESS 0)
    set(${out} "" PARENT_SCOPE)  # a file at the top (src/main.cc) is included by nobody
  else()
    string(SUBSTRING "${inner}" 0 ${slash} folder)
    set(${out} ${folder} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(root "${ROOT}" ABSOLUTE)
  include_rule_sources(${root} sources)
  set(private_found "")
  set(edges "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${root} ${source})
    if(NOT name MATCHES "^src/platform/")
      file(STRINGS ${source} lines REGEX "${private_header_pattern}")
      foreach(line IN LISTS lines)
        string(APPEND private_found "\n  ${name}: ${line}")
      endforeach()
    endif()
    include_rule_folder("${name}" from)
    if(NOT from)
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "${folder_include_pattern}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${folder_include_pattern}" match "${line}")
      set(to "${CMAKE_MATCH_1}")
      if(to STREQUAL from OR to STREQUAL ".." OR to STREQUAL ".")
        continue()
      endif()
      if(NOT DEFINED edge_${from}_${to})
        list(APPEND edges "${from};${to}")
        set(edge_${from}_${to} "${name}: ${line}")
      endif()
    endforeach()
  endforeach()

  set(cycles_found "")
  # `edges` holds the pairs flattened: taken two at a time.
  list(LENGTH edges count)
  set(index 0)
  while(index LESS count)
    list(GET edges ${index} from)
    math(EXPR next "${index} + 1")
    list(GET edges ${next} to)
    math(EXPR index "${index} + 2")
    if(DEFINED edge_${to}_${from} AND from STRLESS to)
      string(APPEND cycles_found "\n  ${from} <-> ${to}:\n    ${edge_${from}_${to}}\n    ${edge_${to}_${from}}")
    endif()
  endwhile()

  set(message "")
  if(private_found)
    string(APPEND message "Only src/platform/ may include a back end's own headers:${private_found}\n")
  endif()
  if(cycles_found)
    string(APPEND message "Folders that include each other:${cycles_found}\n")
  endif()
  if(message)
    message(FATAL_ERROR "${message}")
  endif()
  return()
endif()

include_rule_sources(${PROJECT_SOURCE_DIR} include_rule_users CONFIGURE_DEPENDS)
add_custom_command(
  OUTPUT private_headers.checked
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch private_headers.checked
  DEPENDS ${include_rule_users} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking the includes: back ends' headers private, folders depending one way")
add_custom_target(private_headers ALL DEPENDS private_headers.checked)
