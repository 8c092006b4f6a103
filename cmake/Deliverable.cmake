# Shared-library deliverables: exact file names and exact export lists.
#
#   tavlo_add_deliverable(<target> OUTPUT_NAME <name>
#                         VERSION_SCRIPT <file.map> DEF_FILE <file.def>
#                         SOURCES <files>... LIBS <targets>...)
#
# On Linux the library is lib<name>.so (<name>.so when the name already
# starts with "lib") with the symbols of the version script; on Windows it is
# <name>.dll with the exports and ordinals of the .def file.

function(tavlo_add_deliverable target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;VERSION_SCRIPT;DEF_FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tavlo_options)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_sources(${target} PRIVATE ${ARG_DEF_FILE})
  else()
    string(FIND "${ARG_OUTPUT_NAME}" "lib" libAt)
    if(libAt EQUAL 0)
      set_target_properties(${target} PROPERTIES PREFIX "")
    endif()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${ARG_VERSION_SCRIPT}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_VERSION_SCRIPT})
  endif()
endfunction()
