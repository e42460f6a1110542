/*
 * Checks stack capture for the calling thread and for another one, and the text made from the
 * frames. The noinline helpers put known functions on the stack, and the tests look for their
 * names through the helpers of frame_text.h. The names and places are found from symbols, so the
 * tests need a build that has them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "frame_text.h"
#include "runtime/StackTrace.h"

namespace {

using TNK::StackTrace;

std::string Format(const StackTrace::Frames& frames) {
  std::ostringstream out;
  StackTrace::format(out, frames);
  return out.str();
}

[[gnu::noinline]] StackTrace::Frames CaptureHere() {
  StackTrace::Frames frames = StackTrace::capture(pthread_self());
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return frames;
}

// Each level adds one stack frame. The volatile value is read after the recursive call, so the
// call cannot become a jump that reuses the frame; the term added is 0.
[[gnu::noinline]] std::size_t CaptureDeep(int depth) {
  volatile int keep = depth;
  std::size_t n = depth == 0 ? StackTrace::capture(pthread_self()).size() : CaptureDeep(depth - 1);
  return n + static_cast<std::size_t>(keep - keep);
}

// A handshake between test and helper thread: the thread sets waiting once it is inside
// WaitInMarker and stays there until release is set.
std::atomic<bool> release{false};
std::atomic<bool> waiting{false};

[[gnu::noinline]] void WaitInMarker() {
  waiting = true;
  while (!release.load()) std::this_thread::yield();
  asm volatile("" ::: "memory");
}

TEST(StackTrace, CapturesTheCallingThreadWithSymbols) {
  StackTrace::Frames frames = CaptureHere();
  ASSERT_GE(frames.size(), 3u);
  std::string text = Format(frames);
  // One line per frame, each "ADDRESS  at module: symbol(place)".
  EXPECT_EQ(Lines(text).size(), frames.size()) << text;
  EXPECT_EQ(CountFrameLines(text), frames.size()) << text;
  // The place must start with the digit 2, so moving CaptureHere within the file can break this
  // match.
  std::string here = FrameWith(text, {"  at quillet_runtime_services_tests: ",
                                      "CaptureHere()(stacktrace_test.cc:2"});
  EXPECT_NE(here, "") << text;
  EXPECT_EQ(here.back(), ')') << here;
  EXPECT_NE(text.find("StackTrace_CapturesTheCallingThreadWithSymbols_Test::TestBody()"),
            std::string::npos);
}

TEST(StackTrace, DeepStacksGiveExactly255Frames) {
  // 300 nested calls are more than the limit, so the count stops at 255; 10 calls stay below it.
  EXPECT_EQ(CaptureDeep(300), 255u);
  EXPECT_LT(CaptureDeep(10), 255u);
}

TEST(StackTrace, FrameWithoutSymbols) {
  EXPECT_EQ(StackTrace::formatFrame(1), "0000000000000001  at (0x1E7)");
  char head[32];
  auto address = reinterpret_cast<std::uint64_t>(&WaitInMarker);
  std::snprintf(head, sizeof head, "%016llX  at ", static_cast<unsigned long long>(address));
  std::string frame = StackTrace::formatFrame(address);
  EXPECT_EQ(frame.rfind(head, 0), 0u) << frame;
  EXPECT_NE(frame.find("WaitInMarker()(stacktrace_test.cc:"), std::string::npos) << frame;
}

TEST(StackTrace, CapturesAnotherThread) {
  // Both flags are reset before the thread starts, so the test also works when it is repeated in
  // one process.
  release = false;
  waiting = false;
  std::thread other(&WaitInMarker);
  while (!waiting) std::this_thread::yield();
  StackTrace::Frames frames = StackTrace::capture(other.native_handle());
  // Must come before join, or the thread would spin forever and join would not return.
  release = true;
  other.join();
  std::string text = Format(frames);
  EXPECT_NE(text.find("WaitInMarker()"), std::string::npos) << text;
  // The capturing thread's own test function must not show up in the other thread's trace.
  EXPECT_EQ(text.find("CapturesAnotherThread"), std::string::npos) << text;
}

TEST(StackTrace, NullThreadIsRefused) {
  try {
    StackTrace::capture(TNK::ThreadHandle{});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "GetThreadId failed -> cannot continue in a safe manner (risk of deadlock). "
              "GetLastError = 6, thread argument = 0000000000000000");
  }
  // A null argument to walk gives an empty list, while capture throws.
  EXPECT_TRUE(StackTrace::walk(nullptr).empty());
}

}  // namespace
