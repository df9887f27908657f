# Include roots, one per library.
#
#   velto_library_headers(<target> [FOLDER <dir>] [AS <name>])
#
# Headers are included by their folder's name ("terminal/pty.hpp"), yet no library
# exports all of src/ as its include path: the library made in this folder gets an
# include root of its own in the build folder that holds nothing but a link named
# after the folder. A library's sources, and the code that links it, therefore see
# the headers of that library and of what it links (PUBLIC), and no others; an
# include that the layers do not allow fails to build ("No such file or directory").
# tests/unit/layers proves it for every library.
#
# FOLDER names the folder that holds the headers when it is not the current one,
# and AS the name that includes use for it when that is not the folder's own
# ("shared_signin/record.hpp" for shared-signin/src), so that every include names
# the library it means.
function(velto_library_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;AS" "")
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(arg_FOLDER)
    set(folder "${arg_FOLDER}")
  endif()
  get_filename_component(name "${folder}" NAME)
  if(arg_AS)
    set(name "${arg_AS}")
  endif()
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
