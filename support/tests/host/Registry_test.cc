/*
 * Checks registry access on a simulated Windows host: typed values, path forms, deletion, the
 * dictionary form, the 32-bit and 64-bit views, and remote reads under another user. The fixture
 * gives its tests a fresh copy of the example installation, so what one writes does not reach the
 * next. Within a test the order matters, as later checks build on keys made or removed earlier.
 * Failures are compared by exception type or, through WinCode, by Windows code: 2 is not found, 5
 * access denied.
 */
#include <gtest/gtest.h>

#include "support/tests/host/HostFixture.h"
#include "support/host/W32Registry.h"
#include "support/host/W32Security.h"
#include "support/host/ZynRegistry.h"

namespace zyn::test {
namespace {

using Strings = std::vector<std::string>;

class RegistryTest : public InstallationTest {};

// A key opened with default options is read-only, so tests that change the registry pass these.
// With both flags false, no particular view is asked for.
KeyOptions Writable(bool x64 = false, bool w32 = false) {
  KeyOptions o;
  o.create = true;
  o.readonly = false;
  o.x64 = x64;
  o.w32 = w32;
  return o;
}

TEST_F(RegistryTest, TypedValuesAndLookupWithoutCase) {
  Key setup("HKLM\\software\\tarn\\ZYNAROX\\setup");
  EXPECT_EQ(setup.get("main"), Value(1));
  EXPECT_EQ(setup.get("LocalDownloadLocation"), Value("D:\\Tarn_DVD"));
  EXPECT_EQ(setup.get("ProductLines"), Value(List{Value("Roreruda"), Value("Velmar")}));
  EXPECT_EQ(WinCode([&] { setup.get("Nope"); }), 2);
  EXPECT_TRUE(setup.readonly());
  EXPECT_EQ(WinCode([&] { setup.set("x", Value(1)); }), 5);
  // Iteration names compare exactly.
  EXPECT_TRUE(setup.hasKey("Folders"));
  EXPECT_FALSE(setup.hasKey("folders"));
  EXPECT_TRUE(setup.hasValue("Satellite"));

  Key k("HKLM\\SOFTWARE\\Test", std::nullopt, Writable());
  k.set("T", Value("text"));
  k.set("B", Value(true));
  // The largest value 32 bits hold, 2^32 - 1, must read back unsigned and not as -1.
  k.set("N", Value(4294967295LL));
  k.set("M", Value(List{Value("a"), Value("b")}));
  EXPECT_EQ(k.values(), (Dict{{"T", "text"}, {"B", 1}, {"N", 4294967295LL}, {"M", Value(List{"a", "b"})}}));
  // A float and a list holding a number have no registry type, hence TypeError; 2^40 is an integer
  // but does not fit 32 bits, hence ValueError.
  EXPECT_THROW(k.set("X", Value(2.5)), TypeError);
  EXPECT_THROW(k.set("X", Value(List{Value(1)})), TypeError);
  EXPECT_THROW(k.set("X", Value(1LL << 40)), ValueError);
}

TEST_F(RegistryTest, PathFormsAndRoots) {
  // A second string beside a path with its root is refused; a subkey is joined to an open Key
  // instead, as below.
  EXPECT_THROW(Key("HKLM\\SOFTWARE", std::string("Tarn")), UsageError);
  EXPECT_THROW(Key("HKLMSOFTWARE"), ValueError);
  EXPECT_THROW(Key("HKXX\\SOFTWARE"), ValueError);
  Key user("HKCU\\Software\\Tarn\\ZynDiag");
  EXPECT_EQ(user.get(""), Value("defaults"));
  Key tarn("HKLM\\SOFTWARE\\Tarn");
  Key setup(tarn, "ZynaroX\\Setup", KeyOptions{});
  EXPECT_EQ(setup.path(), "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup");
  EXPECT_EQ(tarn.Open("ZynaroX").keys(), Strings{"Setup"});
}

TEST_F(RegistryTest, DeleteAndDictionaryForm) {
  Key k("HKLM\\SOFTWARE\\D", std::nullopt, Writable());
  k.Delete("Missing", true);  // nothing to do
  // Opening with true creates the levels in between, so A ends up with the children B and B2, and
  // a plain Delete has to refuse it.
  k.Open("A\\B\\C", true).set("v", Value(1));
  k.Open("A\\B2", true);
  EXPECT_EQ(WinCode([&] { k.Delete("A"); }), 5);  // not empty
  k.Delete("A", true);
  EXPECT_TRUE(k.keys().empty());
  k.DeleteValue("missing");

  Key src("HKLM\\SOFTWARE\\Src", std::nullopt, Writable());
  src.set("A", Value(1));
  src.Open("S", true);
  // A key becomes a Dict of its subkeys by name, with its own values under kValues; that entry is
  // there even when empty, as for S.
  Dict expected{{"S", Value(Dict{{kValues, Value(Dict{})}})}, {kValues, Value(Dict{{"A", 1}})}};
  EXPECT_EQ(src.AsDict(), expected);
  Key dst("HKLM\\SOFTWARE\\Dst", std::nullopt, Writable());
  dst.FromDict(expected);
  EXPECT_EQ(dst.AsDict(), expected);
  EXPECT_EQ(dst.keys(), Strings{"S"});
  // clear replaces what was there.
  dst.Open("Old\\Deep", true);
  // A value may share its name with a subkey, so clearing has to remove both for the comparison to
  // hold.
  dst.set("Old", Value("x"));
  dst.FromDict(expected, true);
  EXPECT_EQ(dst.AsDict(), expected);
}

TEST_F(RegistryTest, RecursiveDeleteStaysInItsView) {
  Key k32("HKLM\\SOFTWARE\\Tarn", std::nullopt, Writable(false, true));
  Key k64("HKLM\\SOFTWARE\\Tarn", std::nullopt, Writable(true, false));
  k32.Open("ZynaroX\\Setup\\Folders", true).set("x", Value(1));
  k32.Delete("ZynaroX", true);
  EXPECT_FALSE(k32.hasKey("ZynaroX"));
  // Opening with create proves nothing, since it would make a missing key anew; the Folder value
  // read next is what shows that the 64-bit tree survived.
  Key still("HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles", std::nullopt, Writable(true, false));
  EXPECT_EQ(still.get("Folder"), Value("C:\\Program Files\\Tarn\\Roreruda"));
  EXPECT_TRUE(k64.hasKey("ZynaroX"));
}

// The first three groups are reversed whole, so 9ABC gives CBA9; in the last two neighbours swap,
// so 1234 gives 2143. It needs no installation, and gtest does not allow TEST and TEST_F in one
// suite, hence the separate name.
TEST(RegistryText, CompressedGuid) {
  EXPECT_EQ(getCompressedGUID("{12345678-9ABC-DEF0-1234-56789ABCDEF0}"), "87654321CBA90FED21436587A9CBED0F");
  EXPECT_EQ(swappairs("12345"), "21435");
  for (const char* bad : {"12345678-9ABC-DEF0-1234-56789ABCDEF0", "{1234-9ABC-DEF0-1234-56789ABCDEF0}", "{}"})
    EXPECT_THROW(getCompressedGUID(bad), ValueError) << bad;
}

TEST_F(RegistryTest, Views) {
  EXPECT_TRUE(isx64Reg());
  // A 32-bit program: without the x64 flag it sees the 32-bit view, where the product's
  // key is missing; the retry with the flag finds it.
  std::ofstream(root_ / "zynmain" / "host.json") << R"({"process_bits": 32, "user": "TARN\\zynadmin"})";
  // SetUp loaded the installation before host.json was rewritten, so it is loaded again for the
  // new process size to count.
  platform::SetCurrent(platform::LoadInstallation(root_));
  auto mem = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<BaseFileLogger>(mem);
  log->setlevel(DEBUG);
  auto tarn = openRegistry("", "HKLM\\SOFTWARE\\Tarn", false, log);
  ASSERT_TRUE(tarn);
  EXPECT_TRUE(tarn->x64());
  EXPECT_EQ(mem->text().rfind("DEBUG: OpenRegistry Win32 failed\n", 0), 0u) << mem->text();
  auto run = openRegistry("", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", std::nullopt, log);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->x64());  // the default view of the 64-bit system, as isx64Reg says
  EXPECT_FALSE(run->hasValue("Updater"));
  EXPECT_FALSE(openRegistry("", "HKLM\\SOFTWARE\\Nowhere", std::nullopt, log));
  EXPECT_NE(mem->text().find("DEBUG: OpenRegistry x64 failed\n"), std::string::npos);
}

TEST_F(RegistryTest, RemoteAccessAndImpersonation) {
  EXPECT_TRUE(haveRegistryAccess("ZYNMAIN"));
  EXPECT_TRUE(haveRegistryAccess("ZYNOLD"));    // not reachable counts as access
  EXPECT_FALSE(haveRegistryAccess("ZYNSAT1"));  // denied
  // A missing value under impersonation: the error reaches the caller, reverted.
  EXPECT_EQ(WinCode([] { getRegistryValue(hklmSetup, "Nope", "ZYNMAIN", std::nullopt, "TARN\\zynadmin", "Secret-1"); }), 2);
  EXPECT_EQ(platform::Impersonation(), nullptr);
  // The same call on its success path: it too must end the impersonation, or later calls would run
  // as that user.
  EXPECT_EQ(getRegistryValue(hklmSetup, "Main", "ZYNMAIN", std::nullopt, "TARN\\zynadmin", "Secret-1"), Value(1));
  EXPECT_EQ(platform::Impersonation(), nullptr);
  // Wrong credentials: the key does not open in either view.
  EXPECT_TRUE(getRegistryValue(hklmSetup, "Main", "ZYNSAT1", std::nullopt, "TARN\\zynadmin", "bad").isNone());
  EXPECT_EQ(platform::Impersonation(), nullptr);
  auto vals = getRegistryValues(hklmSetup, "10.20.0.1");
  ASSERT_TRUE(vals);
  EXPECT_EQ(vals->get("Satellite"), Value(0));
  logonOtherUser("no-backslash", "x");
  EXPECT_EQ(platform::Impersonation(), nullptr);
  EXPECT_TRUE(checkUserPasswd("TARN\\zynadmin", "Secret-1"));
  EXPECT_FALSE(checkUserPasswd("TARN\\zynadmin", "Secret-2"));
  EXPECT_THROW(checkUserPasswd("a\\b\\c", "x"), ValueError);
}

TEST_F(RegistryTest, ProductFolders) {
  EXPECT_EQ(getProgramFolder("ZYNMAIN"), "\\\\ZYNMAIN\\C$\\Program Files\\Tarn\\Roreruda\\Server");
  EXPECT_EQ(getResourcesFolder("ZYNMAIN"), "\\\\ZYNMAIN\\E$\\Storage\\ZYNARODATASTORE\\System\\ProcessResourceDisk");
  // The satellite's registry is denied: the drive probe finds its folder.
  auto mem = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<BaseFileLogger>(mem);
  EXPECT_EQ(getProgramFolder("ZYNSAT1", log), "\\\\ZYNSAT1\\D$\\Tarn\\Velmar\\Satellite");
  EXPECT_EQ(mem->text(), "WARNING: Can not read registry on ZYNSAT1\n");
  std::string printed = out_->text();
  // The probe prints the paths it tries, and out_ captures them. Drives change fastest, then the
  // product, then Server to Satellite: the Velmar Server path on G$ comes right before the
  // Roreruda Satellite path on C$.
  EXPECT_EQ(printed.rfind("\\\\ZYNSAT1\\C$\\Tarn\\Roreruda\\Server\n", 0), 0u);
  EXPECT_NE(printed.find("\\\\ZYNSAT1\\G$\\Tarn\\Velmar\\Server\n\\\\ZYNSAT1\\C$\\Tarn\\Roreruda\\Satellite\n"), std::string::npos);
  EXPECT_FALSE(getProgramFolder("ZYNOLD"));
  EXPECT_FALSE(getResourcesFolder("ZYNSAT1"));
  // Neither main server nor satellite.
  Key("HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup", std::nullopt, Writable()).set("Main", Value(0));
  // A readable registry that names no role is an error, whereas the unreachable host above gave an
  // empty result.
  EXPECT_THROW(getProgramFolder("ZYNMAIN"), ValueError);
}

TEST_F(RegistryTest, BackupAndUpdateManager) {
  Dict b = backupRegistry("ZYNMAIN");
  EXPECT_EQ(b.keys(), (List{Value(hklmRoot), Value(hklmUninstall)}));
  EXPECT_EQ(b.at(hklmUninstall), Value(Dict{{kValues, Value(Dict{{"DisplayName", "ZynaroX Server"}})}}));
  auto mem = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<BaseFileLogger>(mem);
  setUpdateManager_SendUsageData("ZYNMAIN", log, true);
  EXPECT_EQ(Key("HKLM\\SOFTWARE\\QVX\\Web").get("SendUsageData"), Value(1));
  EXPECT_EQ(mem->text(), "");
  setUpdateManager_SendUsageData("ZYNSAT1", log, true);
  EXPECT_EQ(mem->text(), "WARNING: Can not read registry HKLM\\SOFTWARE\\QVX on ZYNSAT1\n");
  // Takes away the key the first call wrote to, so the next call finds QVX without Web and has to
  // warn.
  Key("HKLM\\SOFTWARE\\QVX", std::nullopt, Writable()).Delete("Web");
  setUpdateManager_SendUsageData("ZYNMAIN", log, false);
  EXPECT_NE(mem->text().find("WARNING: UM is not (correct) installed\n"), std::string::npos);
}

}  // namespace
}  // namespace zyn::test
