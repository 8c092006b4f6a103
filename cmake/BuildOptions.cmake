# Compile and link options shared by every target of the tree.
#
# tavlo_options: warnings, floating-point rules and (optionally) sanitizers.
# Every library, test and program links it privately.

add_library(tavlo_warnings INTERFACE)
target_compile_options(tavlo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wdouble-promotion -Wcast-align
  $<$<BOOL:${TAVLO_WERROR}>:-Werror>)

# Numbers are reproduced exactly: no contraction into fused multiply-adds and
# no fast-math anywhere.
add_library(tavlo_fp INTERFACE)
target_compile_options(tavlo_fp INTERFACE -ffp-contract=off -fno-fast-math)
# On x87 (the i686 baseline) float and double variables would otherwise stay
# in 80-bit registers past the roundings that define the numbers: every
# stored value is rounded to its type, as on SSE.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  target_compile_options(tavlo_fp INTERFACE -ffloat-store)
endif()

add_library(tavlo_sanitizers INTERFACE)
if(TAVLO_SANITIZE)
  target_compile_options(tavlo_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tavlo_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(tavlo_options INTERFACE)
target_link_libraries(tavlo_options INTERFACE tavlo_warnings tavlo_fp tavlo_sanitizers)
