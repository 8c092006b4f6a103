# SIMD variant files: only these get an instruction-set flag, each level in an
# OBJECT library of its own, so that no code compiled with a SIMD flag is ever
# shared with baseline code.
#
#   tavlo_simd_object(<target> <generic|sse|sse2|sse3> <sources>...)
#
# The object library links tavlo_options; the caller adds include paths and
# links it into its deliverable with target_sources($<TARGET_OBJECTS:...>) or
# target_link_libraries.

function(tavlo_simd_object target level)
  add_library(${target} OBJECT ${ARGN})
  target_link_libraries(${target} PRIVATE tavlo_options)
  if(level STREQUAL "sse")
    target_compile_options(${target} PRIVATE -msse)
  elseif(level STREQUAL "sse2")
    target_compile_options(${target} PRIVATE -msse -msse2)
  elseif(level STREQUAL "sse3")
    target_compile_options(${target} PRIVATE -msse -msse2 -msse3)
  elseif(NOT level STREQUAL "generic")
    message(FATAL_ERROR "tavlo_simd_object: unknown level '${level}'")
  endif()
  if(level STREQUAL "sse" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # At the SSE level the scalar float code may use SSE too, but doubles
    # stay on x87: SSE has no double-precision instructions.
    target_compile_options(${target} PRIVATE -mfpmath=sse,387)
  elseif(NOT level STREQUAL "generic" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -mfpmath=sse)
  endif()
endfunction()

# On 32-bit x86, where the baseline has no SSE, a CTest that disassembles an
# OBJECT library of variant files and fails on any instruction above its
# level (on x86-64 the compiler may use SSE2 anywhere, so nothing is added).
#
#   tavlo_add_instruction_level_test(<test name> <object target> <generic|sse|sse2>)

function(tavlo_add_instruction_level_test name target level)
  if(TAVLO_BUILD_TESTS AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_OBJDUMP)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
        "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>" -DLEVEL=${level}
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstructionLevel.cmake)
  endif()
endfunction()
