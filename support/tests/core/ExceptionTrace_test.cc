#include "support/core/Logger.h"
#include "support/core/ThrowSites.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace zyn {
namespace {

constexpr const char* kTestFile = "support/tests/core/ExceptionTrace_test.cc";

int throwLine = 0;

[[gnu::noinline]] void ThrowFromHere() {
  throwLine = __LINE__ + 1;
  throw ValueError("deep down");
}

[[gnu::noinline]] void CallTheThrower(int& line) {
  line = __LINE__ + 1;
  ThrowFromHere();
  line = -1;  // keeps the call from becoming a jump
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  out.push_back(text.substr(start));
  return out;
}

// The index of the first line holding every one of `parts`; -1 if none.
int LineWith(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& p : parts) all = all && lines[i].find(p) != std::string::npos;
    if (all) return static_cast<int>(i);
  }
  return -1;
}

std::string At(int line) { return std::string("(") + kTestFile + ":" + std::to_string(line) + ")"; }

void ExpectNoBuildFolders(const std::string& text) {
  EXPECT_EQ(text.find(ZYN_SOURCE_DIR), std::string::npos) << text;
  EXPECT_EQ(text.find(ZYN_BINARY_DIR), std::string::npos) << text;
  EXPECT_EQ(text.find("(/"), std::string::npos) << text;
}

TEST(ExceptionTrace, NamesTheThrowingFrameWithItsLineBeforeTheCatchSite) {
  auto mem = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<BaseFileLogger>(mem);
  int callLine = 0, catchLine = 0;
  try {
    CallTheThrower(callLine);
  } catch (const ValueError&) {
    catchLine = __LINE__ + 1;
    log->exceptionError();
  }
  const std::string text = mem->text();
  const auto lines = Lines(text);
  ASSERT_GE(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "ERROR: Exception caught");
  EXPECT_EQ(lines[1], "\tException trace (most recent call first):");
  // Innermost first: the thrower, its caller, then the handler's own line.
  EXPECT_EQ(lines[2], "\t  at zyn::(anonymous namespace)::ThrowFromHere() " + At(throwLine));
  EXPECT_EQ(lines[3],
            "\t  at zyn::(anonymous namespace)::CallTheThrower(int&) " + At(callLine));
  const int caught = LineWith(lines, {"\t  caught at zyn::(anonymous namespace)::ExceptionTrace_",
                                      "_Test::TestBody() " + At(catchLine)});
  EXPECT_GT(caught, 3) << text;
  // The logger's last two lines: the type and message, and the empty piece after the last LF.
  EXPECT_EQ(lines[lines.size() - 3], "\tzyn::ValueError: deep down");
  EXPECT_EQ(lines[lines.size() - 2], "\t");
  EXPECT_EQ(lines.back(), "");
  ExpectNoBuildFolders(text);
}

TEST(ExceptionTrace, KeepsTheThrowAcrossThreadsAndRethrows) {
  std::exception_ptr held;
  int callLine = 0;
  std::thread([&] {
    try {
      CallTheThrower(callLine);
    } catch (...) {
      held = std::current_exception();
    }
  }).join();
  std::string trace;
  try {
    try {
      std::rethrow_exception(held);
    } catch (...) {
      throw;
    }
  } catch (...) {
    trace = GetExceptionTrace();
  }
  const auto lines = Lines(trace);
  ASSERT_GE(lines.size(), 4u) << trace;
  EXPECT_EQ(lines[1], "  at zyn::(anonymous namespace)::ThrowFromHere() " + At(throwLine));
  EXPECT_EQ(lines[2], "  at zyn::(anonymous namespace)::CallTheThrower(int&) " + At(callLine));
  // The handler's thread shares no frame with the throw's: no catch site.
  EXPECT_EQ(LineWith(lines, {"caught at"}), -1) << trace;
  EXPECT_EQ(lines[lines.size() - 2], "zyn::ValueError: deep down");
  ExpectNoBuildFolders(trace);
}

TEST(ExceptionTrace, ThrowsOfTheStandardLibraryAndUnrecordedThrows) {
  std::string trace;
  int atLine = 0;
  try {
    std::vector<int> none;
    atLine = __LINE__ + 1;
    (void)none.at(3);
  } catch (...) {
    trace = GetExceptionTrace();
  }
  auto lines = Lines(trace);
  // The library's own throw helper first; the library has no line tables (nor, for its
  // inner functions, names): its module and offset.
  EXPECT_EQ(lines[1].rfind("  at (libstdc++.so.6+0x", 0), 0u) << trace;
  const int user = LineWith(lines, {"_Test::TestBody() " + At(atLine)});
  EXPECT_GT(user, 1) << trace;
  ExpectNoBuildFolders(trace);

  // Recording off: the handler's own frames, which the thrower is not among.
  SetThrowSiteRecording(false);
  int callLine = 0;
  try {
    CallTheThrower(callLine);
  } catch (...) {
    trace = GetExceptionTrace();
  }
  SetThrowSiteRecording(true);
  lines = Lines(trace);
  EXPECT_EQ(LineWith(lines, {"ThrowFromHere"}), -1) << trace;
  EXPECT_GT(LineWith(lines, {"  at zyn::(anonymous namespace)::ExceptionTrace_"}), 0) << trace;
  EXPECT_EQ(lines[lines.size() - 2], "zyn::ValueError: deep down");
}

}  // namespace
}  // namespace zyn
