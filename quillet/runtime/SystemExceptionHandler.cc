/*
 * Turns four fault signals into a crash report in the style of Windows structured exceptions.
 * Installing puts one handler on the signals and keeps the earlier actions. On a fault the handler
 * translates the signal into an exception record and passes it to the filter, which builds a
 * Win32SystemException, writes its text to standard error and then dispatches a log event.
 * Afterwards the earlier handler is called and the process dies of the same signal by its default
 * action. Install and uninstall change the saved actions under one mutex, while an atomic flag
 * keeps a second faulting thread from reporting too.
 */
#include "runtime/SystemExceptionHandler.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "runtime/StackTrace.h"
#include "runtime/TNKLogEvent.h"
#include "runtime/TNKString.h"
#include "runtime/TNKThread.h"
#include "runtime/Transcoder.h"

namespace TNK {

namespace {

struct CodeEntry {
  std::uint32_t code;
  const char16_t* name;
  const char16_t* description;
};

// Searched from the top by codeText. The names carry their own colon and line break, so a
// description or the next line of a record can be appended directly.
constexpr CodeEntry kCodes[] = {
    {kDatatypeMisalignment, u"EXCEPTION_DATATYPE_MISALIGNMENT:\n",
     u"The thread tried to read or write data that is misaligned on hardware that does not "
     u"provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; "
     u"32-bit values on 4-byte boundaries, and so on."},
    {kBreakpoint, u"EXCEPTION_BREAKPOINT:\n", u"A breakpoint was encountered."},
    {kSingleStep, u"EXCEPTION_SINGLE_STEP:\n",
     u"A trace trap or other single-instruction mechanism signaled that one instruction has "
     u"been executed."},
    {kAccessViolation, u"EXCEPTION_ACCESS_VIOLATION:\n",
     u"The thread tried to read from or write to a virtual address for which it does not have "
     u"the appropriate access."},
    {kInPageError, u"EXCEPTION_IN_PAGE_ERROR:\n",
     u"The thread tried to access a page that was not present, and the system was unable to "
     u"load the page. For example, this exception might occur if a network connection is lost "
     u"while running a program over the network."},
    {kIllegalInstruction, u"EXCEPTION_ILLEGAL_INSTRUCTION:\n",
     u"The thread tried to execute an invalid instruction."},
    {kNoncontinuableException, u"EXCEPTION_NONCONTINUABLE_EXCEPTION:\n",
     u"The thread tried to continue execution after a noncontinuable exception occurred."},
    {kInvalidDisposition, u"EXCEPTION_INVALID_DISPOSITION:\n",
     u"An exception handler returned an invalid disposition to the exception dispatcher. "
     u"Programmers using a high-level language such as C should never encounter this "
     u"exception."},
    {kArrayBoundsExceeded, u"EXCEPTION_ARRAY_BOUNDS_EXCEEDED:\n",
     u"The thread tried to access an array element that is out of bounds and the underlying "
     u"hardware supports bounds checking."},
    {kFltDenormalOperand, u"EXCEPTION_FLT_DENORMAL_OPERAND:\n",
     u"One of the operands in a floating-point operation is denormal. A denormal value is one "
     u"that is too small to represent as a standard floating-point value."},
    {kFltDivideByZero, u"EXCEPTION_FLT_DIVIDE_BY_ZERO:\n",
     u"The thread tried to divide a floating-point value by a floating-point divisor of zero."},
    {kFltInexactResult, u"EXCEPTION_FLT_INEXACT_RESULT:\n",
     u"The result of a floating-point operation cannot be represented exactly as a decimal "
     u"fraction."},
    {kFltInvalidOperation, u"EXCEPTION_FLT_INVALID_OPERATION:\n",
     u"This exception represents any floating-point exception not included in this list."},
    {kFltOverflow, u"EXCEPTION_FLT_OVERFLOW:\n",
     u"The exponent of a floating-point operation is greater than the magnitude allowed by the "
     u"corresponding type."},
    {kFltStackCheck, u"EXCEPTION_FLT_STACK_CHECK:\n",
     u"The stack overflowed or underflowed as the result of a floating-point operation."},
    {kFltUnderflow, u"EXCEPTION_FLT_UNDERFLOW:\n",
     u"The exponent of a floating-point operation is less than the magnitude allowed by the "
     u"corresponding type."},
    {kIntDivideByZero, u"EXCEPTION_INT_DIVIDE_BY_ZERO:\n",
     u"The thread tried to divide an integer value by an integer divisor of zero."},
    {kIntOverflow, u"EXCEPTION_INT_OVERFLOW:\n",
     u"The result of an integer operation caused a carry out of the most significant bit of "
     u"the result."},
    {kPrivInstruction, u"EXCEPTION_PRIV_INSTRUCTION:\n",
     u"The thread tried to execute an instruction whose operation is not allowed in the "
     u"current machine mode."},
    {kStackOverflow, u"EXCEPTION_STACK_OVERFLOW:\n", u"The thread used up its stack."},
    {kDelayLoadModule, u"Delay-loaded module not found:\n", u"A delay-loaded DLL was not found."},
    {kDelayLoadProcedure, u"Delay-loaded procedure not found:\n",
     u"A function in delay-loaded DLL was not found."},
    {kCppException, u"C++ exception:\n", u"A C++ exception was thrown and nothing caught it."},
};

// Upper-case digits without padding, lowest digit first and each put in front: 0x1F gives "F",
// then "1F". The do loop runs once even for zero, which gives "0".
WString Hex(std::uint64_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WString out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value);
  return out;
}

WString Decimal(std::uint64_t value) { return String::FromACP(std::to_string(value)); }

// The index ties the two arrays together: previousActions[i] is the earlier action of kSignals[i].
// A further signal needs a larger array and new bounds in the loops that count to 4.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousActions[4];
std::mutex installLock;
bool installed = false;
// Taken by the first fault and given back only by a fresh install, not by the handler.
std::atomic<int> reporting{0};

// The alternate stack lets the filter report a thread that used up its own stack. It is a
// mapping of its own, since whoever replaces it later may unmap it.
constexpr std::size_t kAltStackSize = 256 * 1024;

// A fault this far below the guard is still taken for one that ran out of stack: a frame
// larger than the guard steps over it.
constexpr std::uint64_t kBelowGuard = 64 * 1024;

// Whether a faulting address lies in the calling thread's stack guard or just below it,
// where a thread that used up its stack touches memory.
bool InStackGuard(std::uint64_t address) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* low = nullptr;
  std::size_t size = 0, guard = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && size > 0;
  if (pthread_attr_getguardsize(&attributes, &guard) != 0) guard = 0;
  // The attributes must be destroyed once they were read successfully, so the result is kept in a
  // flag and tested only afterwards.
  pthread_attr_destroy(&attributes);
  if (!known) return false;
  // The main thread reports no guard: its stack ends at the limit below its lowest address.
  const std::uint64_t bottom = reinterpret_cast<std::uint64_t>(low);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // At least one page stands in for a guard of zero. With bottom 0x7F0000100000 and guard and page
  // of 0x1000, below is 0x11000, and addresses from 0x7F00000EF000 up to, but not including,
  // 0x7F0000101000 count as stack use. The test against bottom keeps the subtraction from wrapping
  // below zero.
  const std::uint64_t below = std::max<std::uint64_t>(guard, page) + kBelowGuard;
  return address < bottom + page && address >= (bottom > below ? bottom - below : 0);
}

// A write may take only part of the text, so the rest is offered again. An interrupted write is
// repeated; another error or a zero result ends the output silently, as there is nowhere left to
// report it.
void WriteAll(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string Utf8(const WString& text) {
  // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its
  // two units. Ten units thus get 31 bytes; the extra one keeps the buffer non-empty for an empty
  // text.
  std::string out(text.size() * 3 + 1, '\0');
  UTF8Transcoder utf8(u"UTF-8", 0);
  std::uint32_t eaten = 0;
  std::uint32_t n = utf8.TranscodeTo(text.data(), static_cast<std::uint32_t>(text.size()),
                                     reinterpret_cast<std::uint8_t*>(out.data()),
                                     static_cast<std::uint32_t>(out.size()), eaten, 1);
  out.resize(n);
  return out;
}

void CallPrevious(int signal, siginfo_t* info, void* context) {
  for (int i = 0; i < 4; ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& previous = previousActions[i];
    // The flag tells which handler form was registered, and so which member may be called with
    // which arguments. SIG_DFL and SIG_IGN are markers, not functions, and are skipped.
    if (previous.sa_flags & SA_SIGINFO) {
      if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    }
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  int saved = errno;
  auto* machine = static_cast<const ucontext_t*>(context);
  // One report per process; a second crashing thread goes straight on.
  if (reporting.exchange(1) == 0) {
    ExceptionRecord record;
    SystemExceptionHandler::recordFromSignal(signal, info, machine, record);
    // An exception must not leave a signal handler. If the report fails, the earlier handler and
    // the default action still get their turn.
    try {
      SystemExceptionHandler::filter(ExceptionPointers{&record, machine});
    } catch (...) {
    }
  }
  CallPrevious(signal, info, context);
  // Die of the original signal: it is blocked while we run, so it strikes on return.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // With this handler still in place, the raised signal would enter it again on each return
  // instead of ending the process.
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = saved;
}

}  // namespace

// ---- Win32SystemException

Win32SystemException::Win32SystemException(std::uint32_t code, const ExceptionPointers& pointers)
    : RuntimeException(WString(), 1, false), code_(code), pointers_(&pointers) {
  // The base class starts with an empty message because the real one is put together here.
  // pointers_ holds the address of the argument, not a copy, so the caller's ExceptionPointers
  // must outlive its use.
  WString message = codeText(code, true) + u"\n" + u"at location:";
  if (Thread* thread = Thread::current()) message += String::FromACP(thread->toString()) + u"\n";
  setMessage(std::move(message));
  std::ostringstream frames;
  // Walking from the context makes the trace begin at the faulting instruction and not inside the
  // handler. A null context gives no frames.
  StackTrace::format(frames, StackTrace::walk(pointers.context));
  WString trace = String::FromACP(frames.str()) + u"\n";
  // Follows the chain of nested records. Each text ends with a line break, so the extra one leaves
  // a blank line between two records.
  for (const ExceptionRecord* r = pointers.record; r; r = r->next) {
    trace += recordText(*r);
    if (r->next) trace += u"\n";
  }
  setStackTraceText(std::move(trace));
}

std::u16string_view Win32SystemException::getClassName() const { return u"Win32SystemException"; }

WString Win32SystemException::codeText(std::uint32_t code, bool withDescription) {
  for (const CodeEntry& entry : kCodes) {
    if (entry.code != code) continue;
    WString text = entry.name;
    if (withDescription) text += entry.description;
    return text;
  }
  // A code outside the table is shown by its number alone, and withDescription has no effect.
  return u"Unknown exception code: 0x" + Hex(code);
}

WString Win32SystemException::recordText(const ExceptionRecord& record) {
  WString text = codeText(record.code, false);
  text += u"at location: 0x" + Hex(record.address) + u"\n";
  // Flags other than 0 and 1 add no line.
  if (record.flags == 0) text += u"This exception is a continuable exception\n";
  if (record.flags == 1) text += u"This exception is a noncontinuable exception\n";
  // Capped at the size of the parameter array, so a larger count in the record cannot lead the
  // loop below past its end.
  std::uint32_t count = std::min<std::uint32_t>(record.parameterCount, ExceptionRecord::kMaxParameters);
  // The first parameter is the kind of access, the second the data address. A write to 0x10 reads
  // "Access violation while writing data at location: 0x10"; another kind, such as the 8 that
  // recordFromSignal sets for an instruction fetch, gives the location only.
  if (record.code == kAccessViolation && count == 2) {
    if (record.parameters[0] == 0) text += u"Access violation while reading data ";
    if (record.parameters[0] == 1) text += u"Access violation while writing data ";
    return text + u"at location: 0x" + Hex(record.parameters[1]) + u"\n";
  }
  if (record.code == kCppException) {
    return text + u"Exception type: " +
           String::FromACP(record.thrownType ? record.thrownType : "Unknown exception type") +
           u"\n";
  }
  // Here the single parameter is a pointer to a DelayLoadInfo. With a null pointer or another
  // count the record falls through to the plain parameter list.
  if ((record.code == kDelayLoadModule || record.code == kDelayLoadProcedure) && count == 1 &&
      record.parameters[0] != 0) {
    const auto* info = reinterpret_cast<const DelayLoadInfo*>(record.parameters[0]);
    WString dll = String::FromACP(info->dllName ? info->dllName : "");
    if (record.code == kDelayLoadModule) return text + u"DLL name: " + dll + u"\n";
    // A procedure imported by ordinal has no name to show, so its number is printed.
    WString function = info->importByName ? String::FromACP(info->procedureName ? info->procedureName : "")
                                          : Decimal(info->ordinal);
    return text + u"Function: " + function + u" in module: " + dll + u"\n";
  }
  text += u"Exception Parameters: ";
  // Values are cut to their low 32 bits: 0x100000005 prints as "5; ".
  for (std::uint32_t i = 0; i < count; ++i)
    text += Decimal(static_cast<std::uint32_t>(record.parameters[i])) + u"; ";
  return text + u"\n";
}

// ---- The filter

int SystemExceptionHandler::filter(const ExceptionPointers& pointers) {
  // Without a record the code is 0 and the trace holds stack frames only.
  Win32SystemException exception(pointers.record ? pointers.record->code : 0, pointers);
  const WString message = u"There is an uncaught exception causing the thread to exit.";
  // Standard error comes before the log, so the report is already out if dispatching throws or
  // hangs.
  WriteAll(Utf8(message + u"\n" + exception.toString() + u"\n"));
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  LogEvent event(1, 256, 1, exception, u"Runtime", message, dispatcher.flags(),
                 "threads/src/SystemExceptionHandler", 214);
  dispatcher.dispatch(event);
  return 0;
}

void SystemExceptionHandler::recordFromSignal(int signal, const siginfo_t* info,
                                              const ucontext_t* context, ExceptionRecord& record) {
  record = ExceptionRecord{};
  std::uint64_t faultAddress = reinterpret_cast<std::uint64_t>(info ? info->si_addr : nullptr);
  // This is where the code was executing, whereas si_addr is what it touched; the latter stands in
  // only when there is no context.
  record.address = context ? static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP])
                           : faultAddress;
  int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV: {
      // Page-fault error bits: 0x2 a write, 0x10 an instruction fetch.
      std::uint64_t error = context ? static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_ERR]) : 0;
      // A stack overflow carries the same two parameters, but recordText has special wording for
      // access violations only and lists these as plain decimal numbers.
      record.code = InStackGuard(faultAddress) ? kStackOverflow : kAccessViolation;
      record.parameterCount = 2;
      // The fetch bit is tested first. Error 0x14 gives 8, 0x6 gives 1 for a write and 0x4 gives 0
      // for a read; without a context the result is 0.
      record.parameters[0] = error & 0x10 ? 8 : error & 0x2 ? 1 : 0;
      record.parameters[1] = faultAddress;
      break;
    }
    case SIGBUS:
      // A misaligned access has its own code; the other bus errors count as a page that could not
      // be loaded, such as one past the end of a mapped file.
      record.code = code == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
      record.parameterCount = 2;
      record.parameters[0] = 0;
      record.parameters[1] = faultAddress;
      break;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: record.code = kIntDivideByZero; break;
        case FPE_INTOVF: record.code = kIntOverflow; break;
        case FPE_FLTDIV: record.code = kFltDivideByZero; break;
        case FPE_FLTOVF: record.code = kFltOverflow; break;
        case FPE_FLTUND: record.code = kFltUnderflow; break;
        case FPE_FLTRES: record.code = kFltInexactResult; break;
        case FPE_FLTSUB: record.code = kArrayBoundsExceeded; break;
        // Also taken for codes not listed above, including the 0 used when there is no signal
        // info.
        default: record.code = kFltInvalidOperation; break;
      }
      break;
    default:
      // SIGILL arrives here. A privileged opcode or register is told apart from an instruction the
      // processor does not know.
      record.code = code == ILL_PRVOPC || code == ILL_PRVREG ? kPrivInstruction : kIllegalInstruction;
      break;
  }
}

bool SystemExceptionHandler::install() {
  std::lock_guard<std::mutex> held(installLock);
  // A second pass would save OnFault as the earlier action, and CallPrevious would then call it
  // from within itself.
  if (installed) return true;
  if (const char* setting = std::getenv("QUILLET_CRASH_FILTER")) {
    // "0", or "off" in upper or lower case, turns the filter off. This is tested before anything
    // is changed, so false leaves the process as it was.
    if (std::strcmp(setting, "0") == 0 || strcasecmp(setting, "off") == 0) return false;
  }
  // Done before the handlers are in place, so that the symbol reader need not be loaded in the
  // middle of a crash.
  StackTrace::prepare();
  stack_t current{};
  // An alternate stack belongs to one thread, here the one that calls install. One that is already
  // set up and has at least 256 KiB is kept.
  if (sigaltstack(nullptr, &current) == 0 &&
      ((current.ss_flags & SS_DISABLE) || current.ss_size < kAltStackSize)) {
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      stack_t ours{};
      ours.ss_sp = memory;
      ours.ss_size = kAltStackSize;
      // Once accepted, the mapping must stay, as the kernel switches to it on a fault; uninstall
      // leaves it too. It is released only if it was refused.
      if (sigaltstack(&ours, nullptr) != 0) munmap(memory, kAltStackSize);
    }
  }
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  // SA_ONSTACK moves the handler to the alternate stack; on an exhausted one it could not even
  // start. SA_NODEFER is left out on purpose of the ending in OnFault, which needs the signal
  // blocked while the handler runs.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &action, &previousActions[i]);
  // Lets a filter installed again after an uninstall report once more.
  reporting.store(0);
  installed = true;
  return true;
}

void SystemExceptionHandler::uninstall() {
  std::lock_guard<std::mutex> held(installLock);
  if (!installed) return;
  // Puts the saved actions back, whatever is set at that moment. Without a prior install the
  // function returns above, since the array would hold nothing worth restoring.
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &previousActions[i], nullptr);
  installed = false;
}

}  // namespace TNK
