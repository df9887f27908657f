# Embeds files into the executable as byte arrays.
#
#   velto_embed(<target> <namespace> <symbol> <file> [<symbol> <file> ...])
#
# Generates one source file, added to <target>, that defines for each pair
#   namespace <namespace> { extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size; }
# The array carries one extra NUL byte after the content (not counted in _size),
# so text files can be used as C strings. Declare the symbols where you use them.
set(VELTO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_run.cmake)

function(velto_embed target ns)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "velto_embed: give symbol and file pairs")
  endif()
  set(files)
  set(pair_list)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} sym)
    list(GET pairs ${j} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
    list(APPEND pair_list "${sym}=${file}")
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}_${ns}" tag)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${tag}.cpp")
  string(REPLACE ";" "|" pairs_arg "${pair_list}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DNS=${ns}" "-DPAIRS=${pairs_arg}" -P "${VELTO_EMBED_SCRIPT}"
    DEPENDS ${files} "${VELTO_EMBED_SCRIPT}"
    COMMENT "Embedding files for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
