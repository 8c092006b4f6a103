# A CTest that the export table of a shared-library deliverable is exactly the
# intended one.
#
#   tavlo_add_export_test(<target> EXPECTED <file>)
#
# <file> lists one export a line. On Linux a line is a symbol name; on
# Windows it is "<ordinal> <name>", and ordinals are checked too. Lines that
# apply to one platform only start with "linux:" or "windows:".

function(tavlo_add_export_test target)
  cmake_parse_arguments(ARG "" "EXPECTED" "" ${ARGN})
  if(NOT TAVLO_BUILD_TESTS)
    return()
  endif()
  if(WIN32)
    set(platform windows)
  else()
    set(platform linux)
  endif()
  add_test(NAME ${target}.ExportTableIsExactlyTheIntendedOne
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-exports ${platform}
            $<TARGET_FILE:${target}> ${ARG_EXPECTED})
endfunction()
