# Include roots, one per library.
#
#   velto_library_headers(<target>)
#
# Headers are included by their folder's name ("terminal/pty.hpp"), yet no library
# exports all of src/ as its include path: the library made in this folder gets an
# include root of its own in the build folder that holds nothing but a link named
# after the folder. A library's sources, and the code that links it, therefore see
# the headers of that library and of what it links (PUBLIC), and no others; an
# include that the layers do not allow fails to build ("No such file or directory").
# tests/unit/layers proves it for every library.
function(velto_library_headers target)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
