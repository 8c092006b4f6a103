// Test hooks of the table of vector primitives: only tests and benchmarks
// call them.
#pragma once

#include <cstdint>

#include "analysis/fft/qtxfVectorTable.h"

namespace qtxfVectorTableTest {

// From now on qtxfGetCpuLevel takes these words in place of cpuid leaf 1's
// ECX and EDX.
void InjectCpuid(std::uint32_t ecx, std::uint32_t edx);

// Back to the real processor.
void ClearInjection();

// Empties the table and clears the once-only flag, so that the next
// qtxfInitVectorTable fills it afresh. No FFT object or block of the table
// may be alive.
void ResetTable();

// Fills the table with the portable set alone and sets the flag (the
// portable set is otherwise always replaced). Same rule as ResetTable.
void InstallPortableSet();

// The portable set, for comparisons with the installed set.
const qtxfVectorTableType& PortableSet();

// The IPP set of a level, without installing it.
const qtxfVectorTableType& IppSet(CpuLevel level);

}  // namespace qtxfVectorTableTest
