/*
 * Gathers return addresses with the C++ unwinder and turns them into text lines. The calling
 * thread unwinds itself directly; another thread is sent a signal and unwinds itself in the
 * handler; a walk from a machine context unwinds through the handler and drops the frames above
 * the interrupted instruction. The cross-thread path shares one frame buffer, one semaphore and a
 * request number, so a mutex admits one capture at a time. Return addresses are moved back into
 * their call before they are handed out, so formatting looks them up unchanged.
 */
#include "runtime/StackTrace.h"

#include "symbols/Symbols.h"

#include <semaphore.h>
#include <signal.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace TNK {

namespace {

// Room for the frames of a signal handler above the interrupted ones.
constexpr int kHandlerFrames = 128;

// Target of one unwind. The caller owns both arrays, each with room for max entries; exact[i] says
// that ips[i] is the instruction itself, as in a frame interrupted by a signal, and not a return
// address.
struct Collector {
  std::uint64_t* ips;
  bool* exact;
  int count;
  int max;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* c = static_cast<Collector*>(arg);
  if (c->count >= c->max) return _URC_END_OF_STACK;
  int beforeInstruction = 0;
  std::uint64_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (ip == 0) return _URC_END_OF_STACK;
  c->ips[c->count] = ip;
  c->exact[c->count] = beforeInstruction != 0;
  ++c->count;
  return _URC_NO_REASON;
}

// A return address points after its call; the call itself names the right source line.
std::uint64_t CallSite(std::uint64_t ip, bool exact) { return exact ? ip : ip - 1; }

// ---- Capture of another thread: it walks its own stack in a signal handler.

const int kCaptureSignal = SIGRTMIN + 5;
std::mutex captureLock;
sem_t captureDone;
// Requests count from 1 while the answer starts at 0, so an unanswered first request cannot look
// finished.
std::atomic<std::uint64_t> captureRequest{0};
std::atomic<std::uint64_t> captureAnswer{0};
std::uint64_t captureFrames[StackTrace::kMaxFrames];
std::atomic<int> captureCount{0};

void OnCaptureSignal(int, siginfo_t*, void* context) {
  int saved = errno;
  std::uint64_t request = captureRequest.load();
  captureCount.store(StackTrace::walkInto(static_cast<const ucontext_t*>(context), captureFrames,
                                          StackTrace::kMaxFrames));
  // Stored after the frames and the count: a waiter that sees its number here may read both.
  captureAnswer.store(request);
  sem_post(&captureDone);
  errno = saved;
}

StackTrace::Frames CaptureOther(ThreadHandle thread) {
  std::lock_guard<std::mutex> held(captureLock);
  static const bool ready = [] {
    sem_init(&captureDone, 0, 0);
    struct sigaction action {};
    action.sa_sigaction = &OnCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(kCaptureSignal, &action, nullptr) == 0;
  }();
  if (!ready) return {};
  // Drains posts left by an earlier capture that timed out.
  while (sem_trywait(&captureDone) == 0) {
  }
  std::uint64_t request = captureRequest.fetch_add(1) + 1;
  if (pthread_kill(thread, kCaptureSignal) != 0) return {};
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;  // a thread that blocks the signal does not hold us up for long
  // The number decides, not the semaphore: a late answer to an older request may also post. An
  // interrupted wait resumes with the same absolute deadline.
  while (captureAnswer.load() != request) {
    if (sem_timedwait(&captureDone, &deadline) != 0 && errno != EINTR) return {};
  }
  int n = captureCount.load();
  return StackTrace::Frames(captureFrames, captureFrames + n);
}

}  // namespace

void StackTrace::prepare() { zyn::symbols::Prepare(); }

int StackTrace::walkInto(const ucontext_t* context, std::uint64_t* out, int max) {
  if (!context) return 0;
  std::uint64_t start = static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
  if (start == 0 || max <= 0) return 0;
  // Plain stack arrays, since a signal handler must not allocate. With max 255 the collector may
  // take 383 entries, 128 of them for the handler's own frames.
  std::uint64_t ips[kMaxFrames + kHandlerFrames];
  bool exact[kMaxFrames + kHandlerFrames];
  Collector c{ips, exact, 0, std::min(max, kMaxFrames) + kHandlerFrames};
  _Unwind_Backtrace(&CollectFrame, &c);
  // The unwind starts in this function, so the handler's frames come first. The interrupted frame
  // is the one marked exact whose address equals the context's RIP.
  int from = 0;
  while (from < c.count && !(exact[from] && ips[from] == start)) ++from;
  int n = 0;
  if (from == c.count) {
    out[n++] = start;  // the unwinder does not reach the context: its instruction alone
    return n;
  }
  // The exact first frame stays as it is; a return address 0x401005 becomes 0x401004.
  for (int i = from; i < c.count && n < max && n < kMaxFrames; ++i)
    out[n++] = CallSite(ips[i], exact[i]);
  return n;
}

StackTrace::Frames StackTrace::walk(const ucontext_t* context) {
  std::uint64_t frames[kMaxFrames];
  int n = walkInto(context, frames, kMaxFrames);
  return Frames(frames, frames + n);
}

StackTrace::Frames StackTrace::capture(ThreadHandle thread) {
  if (thread == ThreadHandle{}) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "GetThreadId failed -> cannot continue in a safe manner (risk of deadlock). "
                  "GetLastError = 6, thread argument = %016llX",
                  static_cast<unsigned long long>(thread));
    throw std::runtime_error(text);
  }
  if (!pthread_equal(thread, pthread_self())) return CaptureOther(thread);
  std::uint64_t ips[kMaxFrames];
  bool exact[kMaxFrames];
  Collector c{ips, exact, 0, kMaxFrames};
  _Unwind_Backtrace(&CollectFrame, &c);
  Frames frames;
  frames.reserve(static_cast<std::size_t>(c.count));
  for (int i = 0; i < c.count; ++i) frames.push_back(CallSite(ips[i], exact[i]));
  return frames;
}

void StackTrace::format(std::ostream& out, const Frames& frames) {
  for (std::uint64_t address : frames) out << formatFrame(address) << "\n";
}

std::string StackTrace::formatFrame(std::uint64_t address) {
  char head[40];
  std::snprintf(head, sizeof head, "%016llX  at ", static_cast<unsigned long long>(address));
  std::string line = head;
  const zyn::symbols::CodePlace place = zyn::symbols::Resolve(address);
  if (!place.module.empty()) line += place.module + ": ";
  line += place.function;
  if (place.line > 0) {
    const auto slash = place.file.rfind('/');
    line += "(" + place.file.substr(slash == std::string::npos ? 0 : slash + 1) + ":" +
            std::to_string(place.line) + ")";
  } else {
    line += "(0x1E7)";  // what the symbol reader answers for an address without line data
  }
  return line;
}

}  // namespace TNK
