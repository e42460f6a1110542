/*
 * Checks how a hardware fault becomes a report and is then passed on. The first cases run in the
 * test process: they fill exception records or signal data by hand and compare the texts and codes
 * made from them. The later ones let a child process really crash and read its wait status and
 * output, because the fault ends the process. In those children the host's handlers go in first
 * and the filter after them, so the expected order is the report, the listener and then the host
 * handler. Frame lines are recognised by helpers from the included headers.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../child_process.h"
#include "frame_text.h"
#include "runtime/SystemExceptionHandler.h"
#include "runtime/TNKLogEvent.h"
#include "runtime/TNKStartup.h"
#include "runtime/TNKString.h"

namespace {

using TNK::ExceptionRecord;
using TNK::Win32SystemException;

// Shared by the code text, the chain message and the output of the dividing child, which compares
// it after conversion to bytes.
const std::u16string kDivideDescription =
    u"The thread tried to divide an integer value by an integer divisor of zero.";

TEST(CrashFilter, CodeTexts) {
  // The second argument adds the description. Without it the text still ends in a colon and a line
  // feed, so a record text can go on directly on the next line.
  EXPECT_EQ(Win32SystemException::codeText(TNK::kIntDivideByZero, true),
            u"EXCEPTION_INT_DIVIDE_BY_ZERO:\n" + kDivideDescription);
  EXPECT_EQ(Win32SystemException::codeText(TNK::kAccessViolation, false),
            u"EXCEPTION_ACCESS_VIOLATION:\n");
  EXPECT_EQ(Win32SystemException::codeText(TNK::kSingleStep, false), u"EXCEPTION_SINGLE_STEP:\n");
  EXPECT_EQ(Win32SystemException::codeText(TNK::kStackOverflow, true),
            u"EXCEPTION_STACK_OVERFLOW:\nThe thread used up its stack.");
  EXPECT_EQ(Win32SystemException::codeText(0x1234ABCD, true), u"Unknown exception code: 0x1234ABCD");
}

TEST(CrashFilter, RecordTexts) {
  ExceptionRecord write;
  write.code = TNK::kAccessViolation;
  write.address = 0x401000;
  write.parameterCount = 2;
  // For an access violation the first parameter is the kind of access, with 1 for a write, and the
  // second is the address that was touched. The address field above is where the instruction was.
  write.parameters[0] = 1;
  write.parameters[1] = 0x10;
  EXPECT_EQ(Win32SystemException::recordText(write),
            u"EXCEPTION_ACCESS_VIOLATION:\nat location: 0x401000\n"
            u"This exception is a continuable exception\n"
            u"Access violation while writing data at location: 0x10\n");
  write.parameters[0] = 8;  // execution: no verb
  EXPECT_EQ(Win32SystemException::recordText(write),
            u"EXCEPTION_ACCESS_VIOLATION:\nat location: 0x401000\n"
            u"This exception is a continuable exception\nat location: 0x10\n");

  ExceptionRecord unknown;
  unknown.code = 0xE0000001;
  unknown.flags = 1;
  unknown.parameterCount = 2;
  unknown.parameters[0] = 5;
  unknown.parameters[1] = 0x100000007;  // low 32 bits only
  // The text for an unknown code has no line feed at its end, which is why the location follows
  // the number on the same line.
  EXPECT_EQ(Win32SystemException::recordText(unknown),
            u"Unknown exception code: 0xE0000001at location: 0x0\n"
            u"This exception is a noncontinuable exception\nException Parameters: 5; 7; \n");

  ExceptionRecord odd;
  odd.code = TNK::kAccessViolation;
  // With flags 2 neither of the two sentences on continuing appears; 0 and 1 select them. An
  // access violation with a single parameter has no address to report, so it is listed like the
  // parameters of other codes.
  odd.flags = 2;
  odd.parameterCount = 1;
  odd.parameters[0] = 3;
  EXPECT_EQ(Win32SystemException::recordText(odd),
            u"EXCEPTION_ACCESS_VIOLATION:\nat location: 0x0\nException Parameters: 3; \n");

  ExceptionRecord thrown;
  thrown.code = TNK::kCppException;
  std::u16string head = Win32SystemException::codeText(TNK::kCppException, false) +
                        u"at location: 0x0\nThis exception is a continuable exception\n";
  // No thrown type has been set yet, so the text uses a fixed phrase in place of the name.
  EXPECT_EQ(Win32SystemException::recordText(thrown), head + u"Exception type: Unknown exception type\n");
  thrown.thrownType = "std::bad_alloc";
  EXPECT_EQ(Win32SystemException::recordText(thrown), head + u"Exception type: std::bad_alloc\n");

  TNK::DelayLoadInfo byName{"zynitf.dll", true, "RDDecode", 0};
  TNK::DelayLoadInfo byOrdinal{"zynitf.dll", false, nullptr, 12};
  ExceptionRecord module;
  module.code = TNK::kDelayLoadModule;
  module.parameterCount = 1;
  // The record carries the address of the module information as an integer, so byName and
  // byOrdinal must stay alive while the text is made.
  module.parameters[0] = reinterpret_cast<std::uint64_t>(&byName);
  EXPECT_EQ(Win32SystemException::recordText(module),
            u"Delay-loaded module not found:\nat location: 0x0\n"
            u"This exception is a continuable exception\nDLL name: zynitf.dll\n");
  module.code = TNK::kDelayLoadProcedure;
  EXPECT_NE(Win32SystemException::recordText(module).find(u"Function: RDDecode in module: zynitf.dll\n"),
            std::u16string::npos);
  // The flag in the information selects what identifies the function: RDDecode for byName, the
  // ordinal 12 for byOrdinal.
  module.parameters[0] = reinterpret_cast<std::uint64_t>(&byOrdinal);
  EXPECT_NE(Win32SystemException::recordText(module).find(u"Function: 12 in module: zynitf.dll\n"),
            std::u16string::npos);
}

TEST(CrashFilter, MessageOfAChainOnTheLoadingThread) {
  TNK::PlatformInit();  // this thread becomes the runtime's main thread
  ExceptionRecord inner;
  inner.code = 0xE0000002;
  ExceptionRecord outer;
  outer.code = TNK::kIntDivideByZero;
  outer.address = 0xAB;
  // Links the records from the outer to the inner one. The message describes just the outer one,
  // while the stack trace text has a block for both, outer first.
  outer.next = &inner;
  Win32SystemException e(outer.code, TNK::ExceptionPointers{&outer, nullptr});
  EXPECT_EQ(e.getClassName(), u"Win32SystemException");
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_EQ(e.exceptionCode(), TNK::kIntDivideByZero);
  EXPECT_EQ(e.getMessage(), u"EXCEPTION_INT_DIVIDE_BY_ZERO:\n" + kDivideDescription +
                                u"\nat location:" + u"Thread[,5,system]\n");
  // No context, no frames: the record blocks follow the frames' empty text and its line feed.
  EXPECT_EQ(e.stackTraceText(), u"\n" + Win32SystemException::recordText(outer) + u"\n" +
                                    Win32SystemException::recordText(inner));
}

// Feeds made-up signal data to the translation, so no fault has to happen. For SIGSEGV the kind of
// access comes from the processor's page fault error code: 0x4 is a read and gives 0, 0x6 has the
// write bit and gives 1, 0x15 has the instruction fetch bit 0x10 and gives 8.
TEST(CrashFilter, SignalsBecomeRecords) {
  struct Case {
    int signal;
    int code;
    long long error;
    std::uint32_t exception;
    std::uint64_t firstParameter;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0x4, TNK::kAccessViolation, 0},
      {SIGSEGV, SEGV_MAPERR, 0x6, TNK::kAccessViolation, 1},
      {SIGSEGV, SEGV_ACCERR, 0x15, TNK::kAccessViolation, 8},
      {SIGFPE, FPE_INTDIV, 0, TNK::kIntDivideByZero, 0},
      {SIGFPE, FPE_INTOVF, 0, TNK::kIntOverflow, 0},
      {SIGFPE, FPE_FLTDIV, 0, TNK::kFltDivideByZero, 0},
      {SIGFPE, FPE_FLTINV, 0, TNK::kFltInvalidOperation, 0},
      {SIGILL, ILL_ILLOPC, 0, TNK::kIllegalInstruction, 0},
      {SIGILL, ILL_PRVOPC, 0, TNK::kPrivInstruction, 0},
      {SIGBUS, BUS_ADRALN, 0, TNK::kDatatypeMisalignment, 0},
      {SIGBUS, BUS_ADRERR, 0, TNK::kInPageError, 0},
  };
  for (const Case& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.code;
    // The data address and the instruction pointer differ on purpose: the first must end up in
    // parameter 1, the second in the record's address.
    info.si_addr = reinterpret_cast<void*>(0x10);
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_ERR] = c.error;
    context.uc_mcontext.gregs[REG_RIP] = 0x401234;
    ExceptionRecord r;
    TNK::SystemExceptionHandler::recordFromSignal(c.signal, &info, &context, r);
    EXPECT_EQ(r.code, c.exception) << c.signal << "/" << c.code;
    EXPECT_EQ(r.address, 0x401234u);
    if (c.exception == TNK::kAccessViolation) {
      EXPECT_EQ(r.parameterCount, 2u);
      EXPECT_EQ(r.parameters[0], c.firstParameter);
      EXPECT_EQ(r.parameters[1], 0x10u);
    }
  }
}

// The calling thread's stack as the system reports it: its lowest address and its guard.
struct StackBounds {
  std::uint64_t bottom, size, guard;
};

StackBounds ThisThreadsStack() {
  // pthread_getattr_np fills the attributes for a running thread and may allocate for them, hence
  // the destroy call once the values are read.
  pthread_attr_t attributes;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
  void* low = nullptr;
  std::size_t size = 0, guard = 0;
  EXPECT_EQ(pthread_attr_getstack(&attributes, &low, &size), 0);
  EXPECT_EQ(pthread_attr_getguardsize(&attributes, &guard), 0);
  pthread_attr_destroy(&attributes);
  return {reinterpret_cast<std::uint64_t>(low), size, guard};
}

// A fault where a thread's stack ends (in its guard or just below it) is a stack overflow;
// anywhere else it is an access violation. On the main thread and on another one.
void ExpectStackEndFaultsAreOverflows() {
  const StackBounds stack = ThisThreadsStack();
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // The guard is taken to lie directly below the stack: with bottom 0x700000 and a guard of
  // 0x1000, its lowest byte is 0x6FF000, and the case one page further down uses 0x6FE000.
  const std::uint64_t guardEnd = stack.bottom - stack.guard;  // the lowest guard address
  const struct {
    const char* where;
    std::uint64_t address;
    std::uint32_t code;
  } cases[] = {
      {"last byte below the stack", stack.bottom - 1, TNK::kStackOverflow},
      {"lowest guard byte", guardEnd, TNK::kStackOverflow},
      {"a page below the guard", guardEnd - page, TNK::kStackOverflow},
      {"16 MiB below the stack", stack.bottom - (16u << 20), TNK::kAccessViolation},
      {"middle of the stack", stack.bottom + stack.size / 2, TNK::kAccessViolation},
      {"low address", 0x10, TNK::kAccessViolation},
  };
  for (const auto& c : cases) {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(c.address);
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_ERR] = 0x6;  // a write
    ExceptionRecord r;
    TNK::SystemExceptionHandler::recordFromSignal(SIGSEGV, &info, &context, r);
    EXPECT_EQ(r.code, c.code) << c.where;
    EXPECT_EQ(r.parameterCount, 2u) << c.where;
    // An overflow keeps the parameters of the access that caused it, here 1 for a write and the
    // address. The crashing children print them in their record block.
    EXPECT_EQ(r.parameters[0], 1u) << c.where;
    EXPECT_EQ(r.parameters[1], c.address) << c.where;
  }
}

TEST(CrashFilter, FaultsWhereTheStackEndsAreStackOverflows) {
  ExpectStackEndFaultsAreOverflows();
  std::thread other(&ExpectStackEndFaultsAreOverflows);
  other.join();
}

// ---- Crashing children

using Child = ChildRun;

// The host's own handler, installed before the filter.
void HostHandler(int signal) {
  static const char text[] = "host handler ran\n";
  ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  ::signal(signal, SIG_DFL);  // the fault strikes again on return and ends the process
}

void InstallHostHandler() {
  for (int s : {SIGSEGV, SIGFPE}) signal(s, &HostHandler);
}

class ReportListener : public TNK::LogEventListener {
 public:
  void handle(const TNK::LogEvent& event) override {
    std::string line = "listener: " + TNK::String::ToACP(event.title()) + "\n";
    // Where the record blocks reached the listener.
    const std::u16string block = u"\nat location: 0x";
    if (event.message().find(block) != std::u16string::npos) line += "listener: blocks in the message\n";
    if (event.stackText().find(block) != std::u16string::npos) line += "listener: blocks in the stack text\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
};

// The pointer itself is volatile, so the compiler can't see that it is null and drop or replace
// the store. The sanitizer is kept out so that the write reaches the processor and raises SIGSEGV,
// and noinline gives the function a frame of its own to be found in the report.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile p = nullptr;
  *p = 42;
}

[[gnu::noinline]] int Recurse(int depth) {
  // Read again after the recursive call, which keeps the call from becoming a jump that would
  // reuse the frame; the depth test needs a real frame for each level.
  volatile int keep = depth;
  if (depth == 0) {
    WriteThroughNull();
  } else {
    Recurse(depth - 1);
  }
  return keep;
}

// Division by zero is undefined in C++, so the instruction is issued directly. cltd extends the 1
// in eax into edx, which idivl takes as the upper half of the dividend, and the zero divisor then
// raises SIGFPE.
[[gnu::noinline]] void DivideByZero() {
  int quotient, zero = 0;
  asm volatile("cltd\n\tidivl %1" : "=a"(quotient) : "r"(zero), "a"(1) : "edx");
  (void)quotient;
}

// Volatile so that the compiler must read it at each level and can't conclude that the recursion
// has no end. Depth counts up from 0.
volatile int stackEnd = -1;  // never reached: the recursion ends where the stack does

[[gnu::noinline]] int UseUpTheStack(int depth) {
  // Each frame takes at least 512 bytes, so a stack of 256 KiB is used up in at most 512 levels.
  // Frames much smaller than a page also make the descent run into the stack's end instead of
  // jumping far past it. The addition after the call keeps the frame in use.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == stackEnd) return frame[0];
  return UseUpTheStack(depth + 1) + frame[0];
}

// Order matters here: PlatformInit makes the calling thread the main thread, whose description the
// reports show, and the host handlers must be in place before install so that the filter finds
// them. The listener is static because it has to outlive this function. If install fails, the
// child exits with 3, which the parent's check for death by a signal turns into a failure.
void StartCrashFilter() {
  TNK::PlatformInit();
  InstallHostHandler();
  static ReportListener listener;
  TNK::LogEventDispatcher::Instance().addListener(&listener);
  if (!TNK::SystemExceptionHandler::install()) _exit(3);
}

TEST(CrashFilter, NullWriteIsReportedThenTheHostHandlerRunsThenTheProcessDies) {
  Child child = RunChild([] {
    StartCrashFilter();
    WriteThroughNull();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  // Setting SHOW_CRASH prints the child's whole report, also when the test passes.
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  const std::string& out = child.output;
  const std::string head =
      "There is an uncaught exception causing the thread to exit.\n"
      "Win32SystemException: EXCEPTION_ACCESS_VIOLATION:\n"
      "The thread tried to read from or write to a virtual address for which it does not have "
      "the appropriate access.\n"
      "at location:Thread[,5,system]\n";
  std::size_t report = out.find(head);
  ASSERT_NE(report, std::string::npos) << out;
  // The frames follow the message, the first the faulting function with its source line;
  // after them a line feed and the record block.
  const std::vector<std::string> lines = Lines(out.substr(report + head.size()));
  ASSERT_FALSE(lines.empty()) << out;
  EXPECT_TRUE(IsFrameLine(lines[0])) << lines[0];
  EXPECT_NE(lines[0].find("  at quillet_runtime_services_tests: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("WriteThroughNull()(crash_test.cc:"), std::string::npos) << lines[0];
  // Counts the frame lines at the start of the report; the first line that is not a frame must be
  // the empty one. The check below makes sure that four more lines exist before they are indexed.
  std::size_t frames = 0;
  while (frames < lines.size() && IsFrameLine(lines[frames])) ++frames;
  ASSERT_LT(frames + 4, lines.size()) << out;
  EXPECT_EQ(lines[frames], "");
  EXPECT_EQ(lines[frames + 1], "EXCEPTION_ACCESS_VIOLATION:");
  // Searching backwards from position 0 matches just the start of the line, as the address after
  // it differs from run to run.
  EXPECT_EQ(lines[frames + 2].rfind("at location: 0x", 0), 0u) << lines[frames + 2];
  EXPECT_EQ(lines[frames + 3], "This exception is a continuable exception");
  EXPECT_EQ(lines[frames + 4], "Access violation while writing data at location: 0x0");
  // Both lines are searched as one string. A note about blocks in the message would be written
  // between them, so finding the string also shows that the message held none.
  std::size_t listener = out.find("listener: Runtime:Win32SystemException\n"
                                  "listener: blocks in the stack text\n");
  std::size_t host = out.find("host handler ran\n");
  ASSERT_NE(listener, std::string::npos) << out;
  ASSERT_NE(host, std::string::npos) << out;
  EXPECT_LT(report, listener);
  EXPECT_LT(listener, host);
}

TEST(CrashFilter, DeepStacksAreCutAt255Frames) {
  Child child = RunChild([] {
    StartCrashFilter();
    // Depth 300 means 301 frames of Recurse with the writing function on top, more than the 255
    // that the report keeps.
    Recurse(300);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  EXPECT_EQ(CountFrameLines(child.output), 255u) << child.output.substr(0, 2000);
  EXPECT_NE(child.output.find("Recurse(int)"), std::string::npos);
}

// Stops right after the colon, because the main thread's description follows there, while a thread
// unknown to the runtime has none.
const std::string kOverflowHead =
    "Win32SystemException: EXCEPTION_STACK_OVERFLOW:\nThe thread used up its stack.\nat location:";

// The record block after the frames: its code, where it happened, and the write below the
// stack's end as its parameters.
void ExpectOverflowBlock(const std::string& out) {
  // The leading line feed picks out the record block: in the message the same name comes after the
  // class name on its line.
  std::size_t block = out.find("\nEXCEPTION_STACK_OVERFLOW:\nat location: 0x");
  ASSERT_NE(block, std::string::npos) << out.substr(0, 3000);
  const std::vector<std::string> lines = Lines(out.substr(block + 1));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "This exception is a continuable exception");
  EXPECT_EQ(lines[3].rfind("Exception Parameters: 1; ", 0), 0u) << lines[3];
  // What comes before the block must end in a frame line, so nothing else got between the stack
  // trace and the record.
  EXPECT_TRUE(IsFrameLine(Lines(out.substr(0, block)).back())) << out.substr(0, 3000);
}

TEST(CrashFilter, TheMainThreadUsingUpItsStack) {
  Child child = RunChild([] {
    StartCrashFilter();
    UseUpTheStack(0);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  const std::string& out = child.output;
  EXPECT_NE(out.find("There is an uncaught exception causing the thread to exit.\n" + kOverflowHead +
                     "Thread[,5,system]\n"),
            std::string::npos)
      << out.substr(0, 3000);
  ExpectOverflowBlock(out);
  EXPECT_NE(FrameWith(out, {"UseUpTheStack(int)"}), "") << out.substr(0, 3000);
  EXPECT_NE(out.find("host handler ran\n"), std::string::npos);
}

// Another thread reports it when it has an alternate signal stack of its own.
TEST(CrashFilter, AThreadWithASmallStackUsingItUp) {
  Child child = RunChild([] {
    StartCrashFilter();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto body = [](void*) -> void* {
      // Static, since an array of this size on the thread's own 256 KiB stack would use it up
      // before the test begins. The alternate stack belongs to the thread that sets it, so
      // sigaltstack has to be called in the body and not by the creator.
      static char alternate[256 * 1024];
      stack_t own{};
      own.ss_sp = alternate;
      own.ss_size = sizeof alternate;
      if (sigaltstack(&own, nullptr) != 0) _exit(5);
      UseUpTheStack(0);
      return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, nullptr) != 0) _exit(6);
    // Keeps the child from finishing while the thread is still recursing; the signal then ends the
    // whole process inside this call.
    pthread_join(thread, nullptr);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  const std::string& out = child.output;
  std::size_t head = out.find(kOverflowHead);
  ASSERT_NE(head, std::string::npos) << out.substr(0, 3000);
  EXPECT_TRUE(IsFrameLine(Lines(out.substr(head + kOverflowHead.size()))[0])) << out.substr(0, 3000);
  ExpectOverflowBlock(out);
}

TEST(CrashFilter, IntegerDivisionByZero) {
  Child child = RunChild([] {
    StartCrashFilter();
    DivideByZero();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(WTERMSIG(child.status), SIGFPE);
  EXPECT_NE(child.output.find("Win32SystemException: EXCEPTION_INT_DIVIDE_BY_ZERO:\n" +
                              TNK::String::ToACP(kDivideDescription) +
                              "\nat location:Thread[,5,system]\n"),
            std::string::npos)
      << child.output;
  // A division fault carries no parameters, so the list is printed empty.
  EXPECT_NE(child.output.find("Exception Parameters: \n"), std::string::npos);
  EXPECT_NE(child.output.find("DivideByZero()"), std::string::npos);
  EXPECT_NE(child.output.find("host handler ran\n"), std::string::npos);
}

TEST(CrashFilter, AnyThreadIsReported) {
  Child child = RunChild([] {
    StartCrashFilter();
    std::thread worker(&WriteThroughNull);
    worker.join();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  // A thread the runtime did not adopt has no description: the frames follow at once.
  const std::string head = "the appropriate access.\nat location:";
  std::size_t at = child.output.find(head);
  ASSERT_NE(at, std::string::npos) << child.output;
  // The text is cut right after the colon, so a thread description, had there been one, would
  // stand at the start of this line and the frame check would fail.
  const std::string first = Lines(child.output.substr(at + head.size()))[0];
  EXPECT_TRUE(IsFrameLine(first)) << child.output;
  EXPECT_NE(first.find("WriteThroughNull()(crash_test.cc:"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("host handler ran\n"), std::string::npos);
}

TEST(CrashFilter, CanBeSwitchedOff) {
  Child child = RunChild([] {
    // Set before install, which consults it and returns false. The change stays within the child,
    // so the other tests keep their filter.
    setenv("QUILLET_CRASH_FILTER", "off", 1);
    InstallHostHandler();
    if (TNK::SystemExceptionHandler::install()) _exit(4);
    WriteThroughNull();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  // Compared as a whole: one more line, from a report or from the listener, would fail the test.
  EXPECT_EQ(child.output, "host handler ran\n");
}

TEST(CrashFilter, UninstallGivesTheHandlersBack) {
  Child child = RunChild([] {
    InstallHostHandler();
    if (!TNK::SystemExceptionHandler::install()) _exit(3);
    // Must put back the handler that was there before install, not the default one; with the
    // default the child would die without printing the host's line.
    TNK::SystemExceptionHandler::uninstall();
    WriteThroughNull();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.output;
  if (std::getenv("SHOW_CRASH")) std::fprintf(stderr, "%s", child.output.c_str());
  EXPECT_EQ(child.output, "host handler ran\n");
}

}  // namespace
