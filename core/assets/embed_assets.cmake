# marlune_embed_assets(TARGET DIR dir FUNCTION name NAMES file...)
# Compiles the named files of DIR into a static library whose FUNCTION
# returns them as a WebAssetTable. Names whose file does not exist are left
# out; adding a file to DIR re-runs the configure step.
set(MARLUNE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_generate.cmake)

function(marlune_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "NAMES" ${ARGN})
  set(present)
  set(inputs)
  foreach(name ${ARG_NAMES})
    if(EXISTS ${ARG_DIR}/${name} AND NOT IS_DIRECTORY ${ARG_DIR}/${name})
      list(APPEND present ${name})
      list(APPEND inputs ${ARG_DIR}/${name})
    endif()
  endforeach()
  if(IS_DIRECTORY ${ARG_DIR})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DIR})
  else()
    # A folder that appears later must re-run the configure step too.
    get_filename_component(parent ${ARG_DIR} DIRECTORY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parent})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  string(REPLACE ";" "|" names_arg "${present}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${ARG_DIR} "-DNAMES=${names_arg}"
            -DFUNCTION=${ARG_FUNCTION} -P ${MARLUNE_EMBED_SCRIPT}
    DEPENDS ${inputs} ${MARLUNE_EMBED_SCRIPT}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
