// Processor-feature probe: the cpuid leaf-1 feature bits, guarded by a test
// that the operating system has enabled SSE state.
#pragma once

#include <cstdint>

// Feature bits of cpuid leaf 1, EDX.
inline constexpr std::uint32_t CpuFeatureSSE = 0x02000000u;   // bit 25
inline constexpr std::uint32_t CpuFeatureSSE2 = 0x04000000u;  // bit 26

// Returns the EDX word of cpuid leaf 1, or 0.
//
// When EDX reports SSE or SSE2 the probe executes one SSE instruction that
// changes nothing (orps of a register with itself). If that instruction
// faults (the operating system has not enabled SSE state) the result is 0,
// "no features". Never fails; nothing is cached: every call reads the
// processor again.
//
// - 32-bit Windows: the SSE test runs under a structured exception handler of
//   this file's own, registered on the calling thread's handler chain
//   (fs:[0]) around that one instruction only. It acts only on an exception
//   raised at the probe's own instruction and resumes just after it with
//   "no features"; every other exception is passed on. Nothing process-wide
//   is installed.
// - x86-64: the 64-bit ABI guarantees that the operating system saves SSE
//   state, so the instruction runs directly, without any handler.
// - Other processors: 0.
//
// Thread safety: any thread may call it at any time.
std::uint32_t GetCpuFeatures();

// Test hook: only tests and benchmarks call these.
namespace qtxCpuFeaturesTest {

// From now on GetCpuFeatures uses edx in place of the cpuid leaf-1 EDX word.
// With faultingSseTest set, the SSE test is replaced by an instruction that
// always raises an illegal-instruction fault (ud2), so the fault path runs on
// every machine. On x86-64 Linux that fault is caught by a SIGILL handler that
// the probe installs only while an injected faulting test runs, and removes
// again right after it.
void InjectCpuid(std::uint32_t edx, bool faultingSseTest);

// Back to the real processor.
void ClearInjection();

}  // namespace qtxCpuFeaturesTest
