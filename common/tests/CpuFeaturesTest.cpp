// Tests of the processor-feature probe, through its cpuid and fault injection.
#include "common/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__linux__)
#include <signal.h>
#endif
#if defined(_WIN32) && defined(__i386__)
#include <windows.h>

// The probe's frame-based handler and the labels of its instructions, under
// the assembler names the probe gives them.
extern "C" EXCEPTION_DISPOSITION __cdecl tavlo_cpu_probe_handler(
    EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
    void* dispatcherContext) __asm__("tavlo_cpu_probe_handler");
extern "C" const char tavlo_cpu_probe_sse_insn[] __asm__("tavlo_cpu_probe_sse_insn");
extern "C" const char tavlo_cpu_probe_fault_insn[] __asm__("tavlo_cpu_probe_fault_insn");
extern "C" const char tavlo_cpu_probe_resume[] __asm__("tavlo_cpu_probe_resume");
#endif

namespace {

// Every test that injects leaves the probe on the real processor again.
class CpuFeaturesInjection : public ::testing::Test {
 protected:
  void TearDown() override { qtxCpuFeaturesTest::ClearInjection(); }
};

#if defined(_WIN32) && defined(__i386__)
void* ThreadHandlerChainHead() {
  void* head = nullptr;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
#endif

}  // namespace

TEST_F(CpuFeaturesInjection, AnswersInjectedWordsAndFaultedTestsAsTheProbeShould) {
  struct Case {
    std::uint32_t edx;
    bool faulting;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00000000u, false, 0x00000000u},
      {0x00800000u, false, 0x00800000u},  // MMX only: no SSE test runs
      {0x00800000u, true, 0x00800000u},   // ... so a faulting test is never reached
      {0x02000000u, false, 0x02000000u},
      {0x04000000u, false, 0x04000000u},
      {0x06000000u, false, 0x06000000u},
      {0x078bfbffu, false, 0x078bfbffu},
      {0x02000000u, true, 0u},  // SSE reported, state not enabled by the OS
      {0x04000000u, true, 0u},
      {0x06000000u, true, 0u},
      {0x078bfbffu, true, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "edx 0x" << c.edx << " faulting "
                                      << c.faulting);
    qtxCpuFeaturesTest::InjectCpuid(c.edx, c.faulting);
    EXPECT_EQ(GetCpuFeatures(), c.expected);
    // Nothing is cached: the second call probes again with the same answer.
    EXPECT_EQ(GetCpuFeatures(), c.expected);
  }
}

TEST_F(CpuFeaturesInjection, FaultPathRestoresWhatItInstalled) {
#if defined(_WIN32) && defined(__i386__)
  void* const before = ThreadHandlerChainHead();
#elif defined(__linux__)
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &before), 0);
#endif
  for (int i = 0; i < 3; ++i) {
    qtxCpuFeaturesTest::InjectCpuid(CpuFeatureSSE2, true);
    EXPECT_EQ(GetCpuFeatures(), 0u);
    qtxCpuFeaturesTest::InjectCpuid(CpuFeatureSSE2, false);
    EXPECT_EQ(GetCpuFeatures(), CpuFeatureSSE2);
  }
#if defined(_WIN32) && defined(__i386__)
  EXPECT_EQ(ThreadHandlerChainHead(), before);
#elif defined(__linux__)
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGILL, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
#endif
}

#if defined(_WIN32) && defined(__i386__)
TEST(CpuFeatures, HandlerActsOnlyOnAFaultAtTheProbesOwnInstructions) {
  // The handler is linked into the thread's chain around the test
  // instruction only, but whatever reaches it from elsewhere (another
  // address, or an unwind pass) must go on down the chain untouched.
  constexpr DWORD kEax = 0x1234u;
  constexpr DWORD kEip = 0x5678u;
  struct Case {
    const char* name;
    const void* address;
    DWORD flags;
    bool handled;
  };
  const Case cases[] = {
      {"SSE test instruction", tavlo_cpu_probe_sse_insn, 0, true},
      {"injected faulting instruction", tavlo_cpu_probe_fault_insn, 0, true},
      {"the instruction after them", tavlo_cpu_probe_resume, 0, false},
      {"one byte into the SSE instruction", tavlo_cpu_probe_sse_insn + 1, 0, false},
      {"an address outside the probe", reinterpret_cast<const void*>(&GetCpuFeatures), 0, false},
      {"unwinding", tavlo_cpu_probe_sse_insn, EXCEPTION_UNWINDING, false},
      {"exit unwind", tavlo_cpu_probe_fault_insn, EXCEPTION_EXIT_UNWIND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = STATUS_ILLEGAL_INSTRUCTION;
    record.ExceptionFlags = c.flags;
    record.ExceptionAddress = const_cast<void*>(c.address);
    CONTEXT context{};
    context.Eax = kEax;
    context.Eip = kEip;
    const EXCEPTION_DISPOSITION disposition =
        tavlo_cpu_probe_handler(&record, nullptr, &context, nullptr);
    if (c.handled) {
      EXPECT_EQ(disposition, ExceptionContinueExecution);
      EXPECT_EQ(context.Eax, 0u);
      EXPECT_EQ(context.Eip, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(
                                 tavlo_cpu_probe_resume)));
    } else {
      EXPECT_EQ(disposition, ExceptionContinueSearch);
      EXPECT_EQ(context.Eax, kEax);
      EXPECT_EQ(context.Eip, kEip);
    }
  }
}
#endif

TEST(CpuFeatures, RealProbeReportsTheCpuidWordOnThisMachine) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned int a = 0;
  unsigned int b = 0;
  unsigned int c = 0;
  unsigned int d = 0;
  __cpuid(1, a, b, c, d);
  // Every machine that runs these tests has SSE enabled (x86-64 guarantees it,
  // and wine runs on such a host), so the SSE test completes.
  EXPECT_EQ(GetCpuFeatures(), d);
  EXPECT_NE(GetCpuFeatures() & CpuFeatureSSE2, 0u);
#else
  EXPECT_EQ(GetCpuFeatures(), 0u);
#endif
}
