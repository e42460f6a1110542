// Tests isolate themselves by resetting the process-wide setters of support/Seams.h; each
// reset must give back the default, or a stand-in leaks into the next case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/Seams.h"
#include "platform/WinError.h"
#include "platform/ZynITF.h"

namespace zyn::test {
namespace {

TEST(Seams, EachResetGivesBackTheDefault) {
  ASSERT_EQ(std::getenv("ZYN_INSTALLATION"), nullptr);
  platform::SetCurrent(platform::LoadInstallation(std::filesystem::path(ZYN_SOURCE_DIR) / "testdata" / "installation"));
  EXPECT_EQ(platform::ZynITF::RDDecode("ZYNITF-FIXTURE>/a<"), "<a/>");
  platform::SetCurrent(nullptr);  // chosen again: this machine, which has no such module
  try {
    platform::ZynITF::RDDecode("ZYNITF-FIXTURE>/a<");
    ADD_FAILURE() << "decoded on this machine";
  } catch (const platform::WinError& e) {
    EXPECT_EQ(e.code(), platform::kErrorModNotFound);
  }

  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  Print("caught");
  SetStdOut(nullptr);
  EXPECT_NE(StdOut(), out);
  EXPECT_EQ(out->text(), "caught\n");

  SetBinaryXMLConverter([](std::string_view b) { return std::string(b.substr(10)); });
  EXPECT_EQ(FromBinaryXML("TARNXMLBIN<a/>"), "<a/>");
  SetBinaryXMLConverter({});
  EXPECT_THROW(FromBinaryXML("TARNXMLBIN<a/>"), UsageError);

  SetTrStrSubstitute([](std::string_view) { return std::string("shown"); });
  EXPECT_EQ(TrStrSubstitute("x"), "shown");
  SetTrStrSubstitute({});
  EXPECT_THROW(TrStrSubstitute("x"), UsageError);

  SetRetiredShareConfig("\\\\old\\", {{"\\\\old\\a\\", "\\\\new\\a\\"}});
  EXPECT_EQ(CheckRetiredShare("\\\\old\\a\\f"), "\\\\new\\a\\f");
  SetRetiredShareConfig({}, {});
  EXPECT_EQ(CheckRetiredShare("\\\\old\\a\\f"), "\\\\old\\a\\f");
}

}  // namespace
}  // namespace zyn::test
