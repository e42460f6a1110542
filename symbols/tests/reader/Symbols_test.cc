/*
 * Checks the shortening of source paths and the lookup of code addresses, with this test program
 * itself as the subject. The path cases are plain string work against the tree root compiled in as
 * ZYN_SOURCE_DIR. The address cases resolve a return address taken inside a helper that reports
 * its own line, then a function of the test framework, and lastly an address in no module.
 */
#include "symbols/Symbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using zyn::symbols::Resolve;
using zyn::symbols::SourceName;

// The row with root + "x" shares all the root's characters but names a sibling folder, so a match
// has to end at a folder border.
TEST(SourceName, NamesFilesRelativeToTheTreeWithoutBuildFolders) {
  const std::string root = ZYN_SOURCE_DIR;
  struct Case {
    std::string path, name;
  } cases[] = {
      // Compiled here with absolute paths.
      {root + "/support/core/Logger.cc", "support/core/Logger.cc"},
      {root + "/./support/core/../core/Logger.h", "support/core/Logger.h"},
      // Relative to this checkout's build folder (the compiler cache's relative paths).
      {root + "/build/support/../../support/core/Logger.cc", "support/core/Logger.cc"},
      // Objects from another checkout's cache entry: its build folder, then the tree's path.
      {"/elsewhere/h12/build/support/../../support/core/Logger.h", "support/core/Logger.h"},
      {"/elsewhere/h12/build-asan/quillet/tests/../../../quillet/runtime/StackTrace.cc",
       "quillet/runtime/StackTrace.cc"},
      // A relative build folder.
      {"build/zynaro_zap/../../zynaro_zap/lib/a.cc", "zynaro_zap/lib/a.cc"},
      {"./platform/Host.cc", "platform/Host.cc"},
      // Outside the tree: the file name alone.
      {"/usr/lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/stl_vector.h",
       "stl_vector.h"},
      {"/usr/include/c++/12/bits/shared_ptr_base.h", "shared_ptr_base.h"},
      {"/elsewhere/h12/support/core/Logger.cc", "Logger.cc"},
      {root + "x/support/core/Logger.cc", "Logger.cc"},
      {"../../../outside/a.cc", "a.cc"},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceName(c.path), c.name) << c.path;
}

// Inlined, the builtin would give the return address of the surrounding function instead of a
// place in the direct caller.
[[gnu::noinline]] std::uint64_t Caller() {
  return reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
}

[[gnu::noinline]] std::uint64_t CallOnLine(int& line) {
  // The call has to stay on the line directly below, because that number is what the test compares
  // with the resolved line.
  line = __LINE__ + 1;
  std::uint64_t back = Caller();
  return back;
}

TEST(Resolve, GivesFunctionAndSourceLineOfTheCall) {
  int line = 0;
  // The return address is the instruction after the call and may already belong to the next source
  // line; one byte less lies within the call.
  const auto place = Resolve(CallOnLine(line) - 1);
  EXPECT_NE(place.function.find("CallOnLine(int&)"), std::string::npos) << place.function;
  EXPECT_EQ(place.file, "symbols/tests/reader/Symbols_test.cc");
  EXPECT_EQ(place.line, line);
  EXPECT_FALSE(place.module.empty());
  EXPECT_EQ(place.module.find('/'), std::string::npos) << place.module;
}

TEST(Resolve, WithoutLineInformationGivesModuleAndOffset) {
  // The test framework's library is compiled without line tables.
  const auto place = Resolve(reinterpret_cast<std::uint64_t>(&testing::UnitTest::GetInstance));
  // The symbol table and the line tables are separate sources: without the latter, file and line
  // keep their defaults while the function is still named.
  EXPECT_EQ(place.line, 0);
  EXPECT_EQ(place.file, "");
  EXPECT_EQ(place.module.find('/'), std::string::npos) << place.module;
  EXPECT_FALSE(place.module.empty());
  EXPECT_GT(place.offset, 0u);
  EXPECT_NE(place.function.find("testing::UnitTest::GetInstance()"), std::string::npos)
      << place.function;

  // Address 1 belongs to no loaded module; the lookup answers with default fields instead of
  // failing.
  const auto nothing = Resolve(1);
  EXPECT_EQ(nothing.module, "");
  EXPECT_EQ(nothing.function, "");
  EXPECT_EQ(nothing.line, 0);
}

}  // namespace
