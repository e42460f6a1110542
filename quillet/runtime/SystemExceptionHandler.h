// The crash filter: a fault that kills a thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is
// described as the platform's exception record, written to standard error and sent to the
// log event dispatcher as an error of the component "Runtime". Then the handler that was
// installed before runs, and the process dies of the original signal.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "runtime/TNKException.h"

namespace TNK {

// Exception codes of the record.
enum : std::uint32_t {
  kDatatypeMisalignment = 0x80000002,
  kBreakpoint = 0x80000003,
  kSingleStep = 0x80000004,
  kAccessViolation = 0xC0000005,
  kInPageError = 0xC0000006,
  kIllegalInstruction = 0xC000001D,
  kNoncontinuableException = 0xC0000025,
  kInvalidDisposition = 0xC0000026,
  kArrayBoundsExceeded = 0xC000008C,
  kFltDenormalOperand = 0xC000008D,
  kFltDivideByZero = 0xC000008E,
  kFltInexactResult = 0xC000008F,
  kFltInvalidOperation = 0xC0000090,
  kFltOverflow = 0xC0000091,
  kFltStackCheck = 0xC0000092,
  kFltUnderflow = 0xC0000093,
  kIntDivideByZero = 0xC0000094,
  kIntOverflow = 0xC0000095,
  kPrivInstruction = 0xC0000096,
  kStackOverflow = 0xC00000FD,
  kDelayLoadModule = 0xC06D007E,
  kDelayLoadProcedure = 0xC06D007F,
  kCppException = 0xE06D7363,
};

// What a delay-load failure's first parameter points to.
struct DelayLoadInfo {
  const char* dllName;
  bool importByName;
  const char* procedureName;  // when importByName
  std::uint32_t ordinal;      // otherwise
};

struct ExceptionRecord {
  static constexpr int kMaxParameters = 15;
  std::uint32_t code = 0;
  std::uint32_t flags = 0;  // 1: not continuable
  const ExceptionRecord* next = nullptr;
  std::uint64_t address = 0;
  std::uint32_t parameterCount = 0;
  std::uint64_t parameters[kMaxParameters] = {};
  // The thrown type of a C++ exception record, when known.
  const char* thrownType = nullptr;
};

struct ExceptionPointers {
  const ExceptionRecord* record;
  const ucontext_t* context;  // may be null: no frames
};

// Never thrown: the filter builds it on its own stack.
class Win32SystemException : public RuntimeException {
 public:
  Win32SystemException(std::uint32_t code, const ExceptionPointers& pointers);
  std::u16string_view getClassName() const override;
  std::uint32_t exceptionCode() const { return code_; }

  // "NAME:\n" and, when asked, the description; an unknown code gives
  // "Unknown exception code: 0x" and the code.
  static WString codeText(std::uint32_t code, bool withDescription);
  // The description block of one record.
  static WString recordText(const ExceptionRecord& record);

 private:
  std::uint32_t code_;
  const ExceptionPointers* pointers_;
};

class SystemExceptionHandler {
 public:
  // Builds the report of a crash, writes it to standard error, dispatches it; always 0.
  static int filter(const ExceptionPointers& pointers);

  // Installs the filter for the four fault signals, keeping the handlers found, and gives
  // the calling thread an alternate signal stack, so that it can report using up its own
  // (other threads have none unless they set one up). Does nothing
  // and answers false when the environment variable QUILLET_CRASH_FILTER is "0" or "off"
  // (hosts with a handler of their own). Further calls answer the first call's result.
  static bool install();
  // Restores the handlers found by install.
  static void uninstall();

  // The record that stands for a fault signal, raised on the thread it stands for: a
  // SIGSEGV in or just below that thread's stack guard is a stack overflow.
  static void recordFromSignal(int signal, const siginfo_t* info, const ucontext_t* context,
                               ExceptionRecord& record);
};

}  // namespace TNK
