// Processor-feature probe: cpuid leaf 1 and a guarded SSE test instruction.
#include "common/CpuFeatures.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#if defined(_WIN32) && defined(__i386__)
#define TAVLO_PROBE_WIN32_SEH 1
#include <windows.h>
#elif defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define TAVLO_PROBE_POSIX_X86 1
#include <signal.h>
#include <ucontext.h>
#endif

namespace {

// The injected cpuid word of the test hook. Relaxed: a test sets it before it
// calls the probe on the same thread.
std::atomic<bool> g_injected{false};
std::atomic<std::uint32_t> g_injectedEdx{0};
std::atomic<bool> g_injectedFault{false};

}  // namespace

#if defined(TAVLO_PROBE_WIN32_SEH) || defined(TAVLO_PROBE_POSIX_X86)

// tavlo_cpu_probe(int faulting) returns 1 when the test instruction completed
// and 0 when the fault handler resumed after it. The instructions are written
// as assembler text, so the x87 baseline build assembles the SSE instruction
// without being compiled for SSE. The labels mark the two instructions that the
// handlers act on and the place where they resume.
extern "C" int tavlo_cpu_probe(int faulting) __asm__("tavlo_cpu_probe");
extern "C" const char tavlo_cpu_probe_sse_insn[] __asm__("tavlo_cpu_probe_sse_insn");
extern "C" const char tavlo_cpu_probe_fault_insn[] __asm__("tavlo_cpu_probe_fault_insn");
extern "C" const char tavlo_cpu_probe_resume[] __asm__("tavlo_cpu_probe_resume");

namespace {

bool IsProbeInstruction(const void* address) {
  return address == static_cast<const void*>(tavlo_cpu_probe_sse_insn) ||
         address == static_cast<const void*>(tavlo_cpu_probe_fault_insn);
}

}  // namespace

#endif

#if defined(TAVLO_PROBE_WIN32_SEH)

// The frame record { previous, handler } is pushed on the stack and made the
// head of the thread's chain at fs:[0]; it is unlinked again on the way out,
// whether the instruction completed or the handler resumed after it.
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl tavlo_cpu_probe\n"
    "tavlo_cpu_probe:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl $tavlo_cpu_probe_handler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  movl $1, %eax\n"
    "  cmpl $0, 8(%ebp)\n"
    "  jne 1f\n"
    ".globl tavlo_cpu_probe_sse_insn\n"
    "tavlo_cpu_probe_sse_insn:\n"
    "  orps %xmm0, %xmm0\n"
    ".globl tavlo_cpu_probe_resume\n"
    "tavlo_cpu_probe_resume:\n"
    "  movl (%esp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n"
    "1:\n"
    ".globl tavlo_cpu_probe_fault_insn\n"
    "tavlo_cpu_probe_fault_insn:\n"
    "  ud2\n"
    "  jmp tavlo_cpu_probe_resume\n");

// The frame-based handler of the probe. It handles an exception only when it
// was raised at one of the probe's instructions and is not an unwind pass:
// the result register becomes 0 and execution resumes after the instruction.
// Anything else is left to the handlers further down the chain.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION __cdecl tavlo_cpu_probe_handler(
    EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
    void* dispatcherContext) __asm__("tavlo_cpu_probe_handler");

extern "C" EXCEPTION_DISPOSITION __cdecl tavlo_cpu_probe_handler(EXCEPTION_RECORD* record,
                                                                  void* /*establisherFrame*/,
                                                                  CONTEXT* context,
                                                                  void* /*dispatcherContext*/) {
  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND: the handler is called again
  // while frames are unwound; there is nothing to undo then.
  constexpr DWORD kUnwindFlags = 0x2 | 0x4;
  if (record == nullptr || context == nullptr || (record->ExceptionFlags & kUnwindFlags) != 0 ||
      !IsProbeInstruction(record->ExceptionAddress)) {
    return ExceptionContinueSearch;
  }
  context->Eax = 0;
  context->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(tavlo_cpu_probe_resume));
  return ExceptionContinueExecution;
}

namespace {

bool RunProbe(bool faulting) { return tavlo_cpu_probe(faulting ? 1 : 0) != 0; }

}  // namespace

#elif defined(TAVLO_PROBE_POSIX_X86)

// The two Linux variants differ only in where the argument is found.
#if defined(__x86_64__)
#define TAVLO_PROBE_TEST_ARGUMENT "  testl %edi, %edi\n"
#else
#define TAVLO_PROBE_TEST_ARGUMENT "  cmpl $0, 4(%esp)\n"
#endif
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl tavlo_cpu_probe\n"
    ".hidden tavlo_cpu_probe\n"
    ".type tavlo_cpu_probe, @function\n"
    "tavlo_cpu_probe:\n"
    "  movl $1, %eax\n"
    TAVLO_PROBE_TEST_ARGUMENT
    "  jnz 1f\n"
    ".globl tavlo_cpu_probe_sse_insn\n"
    ".hidden tavlo_cpu_probe_sse_insn\n"
    "tavlo_cpu_probe_sse_insn:\n"
    "  orps %xmm0, %xmm0\n"
    ".globl tavlo_cpu_probe_resume\n"
    ".hidden tavlo_cpu_probe_resume\n"
    "tavlo_cpu_probe_resume:\n"
    "  ret\n"
    "1:\n"
    ".globl tavlo_cpu_probe_fault_insn\n"
    ".hidden tavlo_cpu_probe_fault_insn\n"
    "tavlo_cpu_probe_fault_insn:\n"
    "  ud2\n"
    "  jmp tavlo_cpu_probe_resume\n"
    ".size tavlo_cpu_probe, .-tavlo_cpu_probe\n");
#undef TAVLO_PROBE_TEST_ARGUMENT

namespace {

struct sigaction g_previousSigill;

// Installed only while an injected faulting test runs (test hook). Resumes
// after the probe's own instruction with result 0; for a fault anywhere else
// the previous disposition is put back and the instruction faults again
// under it.
void ProbeSigillHandler(int signal, siginfo_t* /*info*/, void* contextPointer) {
  auto* context = static_cast<ucontext_t*>(contextPointer);
#if defined(__x86_64__)
  greg_t& ip = context->uc_mcontext.gregs[REG_RIP];
  greg_t& result = context->uc_mcontext.gregs[REG_RAX];
#else
  greg_t& ip = context->uc_mcontext.gregs[REG_EIP];
  greg_t& result = context->uc_mcontext.gregs[REG_EAX];
#endif
  if (IsProbeInstruction(reinterpret_cast<const void*>(ip))) {
    result = 0;
    ip = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(tavlo_cpu_probe_resume));
    return;
  }
  sigaction(signal, &g_previousSigill, nullptr);
}

bool RunProbe(bool faulting) {
  if (!faulting) return tavlo_cpu_probe(0) != 0;
  struct sigaction action {};
  action.sa_sigaction = ProbeSigillHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGILL, &action, &g_previousSigill) != 0) return false;
  const bool completed = tavlo_cpu_probe(1) != 0;
  sigaction(SIGILL, &g_previousSigill, nullptr);
  return completed;
}

}  // namespace

#else

namespace {

// No SSE test instruction on this processor: an injected faulting test is
// taken as faulted, anything else as completed.
bool RunProbe(bool faulting) { return !faulting; }

}  // namespace

#endif

std::uint32_t GetCpuFeatures() {
  std::uint32_t edx = 0;
  bool faulting = false;
  if (g_injected.load(std::memory_order_relaxed)) {
    edx = g_injectedEdx.load(std::memory_order_relaxed);
    faulting = g_injectedFault.load(std::memory_order_relaxed);
  } else {
#if defined(__i386__) || defined(__x86_64__)
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    __cpuid(1, a, b, c, d);
    edx = d;
#else
    return 0;
#endif
  }
  if ((edx & (CpuFeatureSSE | CpuFeatureSSE2)) == 0) return edx;
  return RunProbe(faulting) ? edx : 0;
}

namespace qtxCpuFeaturesTest {

void InjectCpuid(std::uint32_t edx, bool faultingSseTest) {
  g_injectedEdx.store(edx, std::memory_order_relaxed);
  g_injectedFault.store(faultingSseTest, std::memory_order_relaxed);
  g_injected.store(true, std::memory_order_relaxed);
}

void ClearInjection() { g_injected.store(false, std::memory_order_relaxed); }

}  // namespace qtxCpuFeaturesTest
