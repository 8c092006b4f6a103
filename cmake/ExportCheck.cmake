# CTests of a shared-library deliverable's tables: its export table is
# exactly the intended one, and what a plug-in imports from the sound engine.
#
#   tavlo_add_export_test(<target> EXPECTED <file>)
#
# <file> lists one export a line. On Linux a line is a symbol name; on
# Windows it is "<ordinal> <name>", and ordinals are checked too. Lines that
# apply to one platform only start with "linux:" or "windows:".

# The platform name that the check scripts take.
if(WIN32)
  set(TAVLO_TABLE_PLATFORM windows)
else()
  set(TAVLO_TABLE_PLATFORM linux)
endif()

function(tavlo_add_export_test target)
  cmake_parse_arguments(ARG "" "EXPECTED" "" ${ARGN})
  if(NOT TAVLO_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${target}.ExportTableIsExactlyTheIntendedOne
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-exports ${TAVLO_TABLE_PLATFORM}
            $<TARGET_FILE:${target}> ${ARG_EXPECTED})
endfunction()

# A CTest that a plug-in imports exactly the given names from the sound
# engine's library (the stand-in, target fmodexp), and nothing else from it.
#
#   tavlo_add_engine_import_test(<target> [WINDOWS <names>...] [LINUX <names>...])

function(tavlo_add_engine_import_test target)
  cmake_parse_arguments(ARG "" "" "WINDOWS;LINUX" ${ARGN})
  if(NOT TAVLO_BUILD_TESTS)
    return()
  endif()
  set(names ${ARG_LINUX})
  if(WIN32)
    set(names ${ARG_WINDOWS})
  endif()
  add_test(NAME ${target}.ImportsFromTheSoundEngineAreExactlyTheIntendedOnes
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-engine-imports ${TAVLO_TABLE_PLATFORM}
            $<TARGET_FILE:${target}> $<TARGET_FILE:fmodexp> ${names})
endfunction()
