# Disassembles object files and fails when one holds an instruction above
# the level it was built for (32-bit x86 only, where the baseline has no SSE).
#
#   cmake -DOBJDUMP=<objdump> -DOBJECTS=<a|b|...> -DLEVEL=<generic|sse|sse2> -P cmake/CheckInstructionLevel.cmake

string(REPLACE "|" ";" _objects "${OBJECTS}")

# Above SSE2: the SSE3 additions (and x87 fisttp, which came with them).
set(_above_sse2 "(addsub|hadd|hsub)p[sd]|movs[hl]dup|movddup|lddqu|fisttp|monitor|mwait")
# Above SSE: double-precision and 128-bit integer forms of SSE2.
set(_above_sse "${_above_sse2}|[a-z]+p[d][ \t]|[a-z]+sd[ \t].*%xmm|[a-z]*dq[a-z]*[ \t].*%xmm|^p[a-z]+[ \t].*%xmm|mov[dq][ \t].*%xmm|cvt[a-z0-9]*2sd|cvtsd2|maskmovdqu|clflush|[lm]fence")
# Above the generic level: any SSE or multimedia register.
set(_above_generic "%x?mm[0-9]")

if(LEVEL STREQUAL "generic")
  set(_forbidden "${_above_generic}")
elseif(LEVEL STREQUAL "sse")
  set(_forbidden "${_above_sse}")
elseif(LEVEL STREQUAL "sse2")
  set(_forbidden "${_above_sse2}")
else()
  message(FATAL_ERROR "unknown level ${LEVEL}")
endif()

set(_failed FALSE)
foreach(_obj ${_objects})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${_obj}
                  OUTPUT_VARIABLE _asm RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${_obj}")
  endif()
  string(REPLACE "\n" ";" _lines "${_asm}")
  foreach(_line ${_lines})
    # Instruction lines: "  addr:\tmnemonic operands".
    if(_line MATCHES "^ *[0-9a-f]+:\t(.*)$")
      set(_insn "${CMAKE_MATCH_1}")
      if(_insn MATCHES "${_forbidden}")
        message(SEND_ERROR "${_obj}: '${_insn}' is above ${LEVEL}")
        set(_failed TRUE)
      endif()
    endif()
  endforeach()
endforeach()
if(_failed)
  message(FATAL_ERROR "instructions above ${LEVEL} found")
endif()
message(STATUS "${LEVEL}: no instruction above the level in ${OBJECTS}")
