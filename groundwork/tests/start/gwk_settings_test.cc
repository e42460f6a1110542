// The settings detected at start and the module functions of gwk_utils, on fixture hosts
// made for each case (and this machine where the host layer answers natively).
#include "groundwork/gwk_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_utils.h"
#include "platform/Host.h"
#include "support/host/W32Registry.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zyn::Value;

// 2^30 bytes, as a double. Products such as 15 * GB therefore go into host.json as floating-point
// numbers, while one drive case gives its free space as text.
constexpr double GB = 1073741824.0;
// The short hive form that the accessors take and that the log repeats. SetupKey writes the same
// key with the hive's full name, as .reg files need it.
constexpr const char* kSetup = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup";

// A file that cannot be opened gives an empty string, so a deleted canary fails the comparison in
// TearDown just as a changed one does.
std::string ReadSettingsFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One fixture host per case, in a folder of its own with a canary beside the host.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gwk_settings_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The canary lies outside the host folders. TearDown compares it to show that no test wrote
    // over or deleted a file beside its host.
    std::ofstream(dir_ / "canary") << "canary";
    // The stream is kept apart from the logger so that a test can read and clear the text while
    // the settings still hold the logger.
    log_ = std::make_shared<zyn::MemoryTextStream>();
    logger_ = std::make_shared<zyn::BaseFileLogger>(log_);
    // Failed registry reads are logged at DEBUG, and many tests look for those lines or for their
    // absence.
    logger_->setlevel(zyn::DEBUG);
  }
  void TearDown() override {
    // The host is dropped before its folder is deleted, so that the next test does not start on an
    // installation whose files are gone.
    zyn::platform::SetCurrent(nullptr);
    EXPECT_EQ(ReadSettingsFile(dir_ / "canary"), "canary");
    fs::remove_all(dir_);
  }

  // A host GWKHOST of that many bits whose registry holds `reg` (lines of a .reg file) and
  // whose host.json takes the members of `extra`. Its program folder is C:\Groundwork.
  fs::path makeHost(const std::string& reg, int bits = 64, const json& extra = json::object()) {
    // A new number for each call gives each case of a loop an empty folder, so no registry or
    // settings file is left over from the case before.
    host_ = dir_ / ("host" + std::to_string(++hosts_));
    fs::create_directories(host_ / "drives" / "C" / "Groundwork");
    fs::create_directories(host_ / "registry");
    // The braces matter: a list of pairs that start with a text becomes a JSON object, and the
    // additional pair of braces around the operating system's members makes a list holding one
    // object.
    json h = {{"name", "GWKHOST"},
              {"os", {{"bits", bits}}},
              {"process_bits", bits},
              {"program_folder", "C:\\Groundwork"},
              {"wmi", {{"root\\cimv2", {{"Win32_OperatingSystem",
                                         {{{"Caption", "Windows Server"},
                                           {"OSArchitecture", bits == 64 ? "64-bit" : "32-bit"}}}}}}}}};
    // A member of `extra` replaces the whole top-level member and is not merged into it. Passing
    // an empty "wmi" therefore takes the operating system object away.
    for (const auto& [k, v] : extra.items()) h[k] = v;
    std::ofstream(host_ / "host.json") << h.dump();
    std::ofstream(host_ / "registry" / "10-setup.reg") << "Windows Registry Editor Version 5.00\r\n\r\n" << reg;
    // Loading comes last, when host.json and the registry file are complete. From here on the code
    // under test works on this host until the next SetCurrent.
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(host_));
    return host_;
  }
  // The settings file of the program folder, owner-only.
  void writeSettingsFile(const json& j) {
    // The path is the host's C:\Groundwork, its program folder. makeHost has to run first, because
    // host_ is empty before.
    const fs::path f = host_ / "drives" / "C" / "Groundwork" / "Groundwork.settings.json";
    std::ofstream(f) << j.dump();
    // A new file gets its mode from the umask, which often lets others read it, and
    // read_settings_file refuses such a file.
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Detection runs in the constructor, so the host and its settings file have to be in place
  // before this call. Without a ConnectionCheck the argument is an empty function.
  std::unique_ptr<Settings> settings(Options o = {}, ConnectionCheck check = nullptr) {
    return std::make_unique<Settings>(logger_, o, std::move(check));
  }
  std::string log() const { return log_->text(); }

  fs::path dir_, host_;
  int hosts_ = 0;
  std::shared_ptr<zyn::MemoryTextStream> log_;
  std::shared_ptr<zyn::Logger> logger_;
};

// Builds one section of a .reg file. Several values are joined with \r\n by the caller, and the
// blank line at the end lets another section follow.
std::string SetupKey(const std::string& values) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n" + values + "\r\n";
}

TEST_F(SettingsTest, InstalledProductFromTheRegistry) {
  struct Case {
    const char* name;
    std::string reg;
    bool upgrade, satellite, allreadyInstalled;
    const char* version;  // nullptr: never detected
  };
  const Case cases[] = {
      {"no key", "", false, false, false, nullptr},
      {"no ProductName", SetupKey("\"ProductVersion\"=\"13.81.0\"\r\n\"Satellite\"=dword:00000001"), false,
       false, false, nullptr},
      {"empty ProductName", SetupKey("\"ProductName\"=\"\"\r\n\"Satellite\"=dword:00000001"), false, false,
       false, nullptr},
      {"satellite 1", SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"13.81.0\"\r\n"
                               "\"Satellite\"=dword:00000001"),
       true, true, true, "13.81.0"},
      {"fail-over 2", SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"13.81.0.0\"\r\n"
                               "\"Satellite\"=dword:00000000\r\n\"Satellite_Failover\"=\"2\""),
       true, true, false, "13.81.0.0"},
      {"satellite yes", SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"Satellite\"=\"yes\""), true, false,
       false, ""},
      {"satellite -1", SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"Satellite\"=\"-1\""), true, false,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeHost(c.reg);
    auto s = settings();
    EXPECT_EQ(s->isUpgrade(), c.upgrade);
    EXPECT_EQ(s->isNewInstall(), !c.upgrade);
    EXPECT_EQ(s->getIsSatellite(), c.satellite);
    EXPECT_EQ(s->isAllreadyInstalled(), c.allreadyInstalled);
    // Two kinds of absence are told apart. With a product, a missing version value reads as empty
    // text; without one the fact was never stored and the getter throws KeyError.
    if (c.version) {
      EXPECT_EQ(s->getInstalledProductVersion(), c.version);
      EXPECT_EQ(s->getInstalledMktProductVersion(), "");
    } else {
      EXPECT_THROW(s->getInstalledProductVersion(), zyn::KeyError);
      EXPECT_THROW(s->getInstalledMktProductVersion(), zyn::KeyError);
      EXPECT_EQ(s->getInstalledProductName(), "");
    }
    // None of the cases sets ShortProductName, yet the getter gives empty text even without a
    // product: this value is looked up in both situations. In the forced modes the same getter
    // throws.
    EXPECT_EQ(s->getInstalledShortProductName(), "");
  }
}

TEST_F(SettingsTest, EveryFactOfAnUpgradeAndItsLines) {
  // The installed product belongs to one line and the requested one to the other, so a getter that
  // mixed up installed and requested facts would give a wrong name or version.
  makeHost(SetupKey("\"ProductName\"=\"Velmar 5.0\"\r\n\"ShortProductName\"=\"Velmar\"\r\n"
                    "\"ProductVersion\"=\"5.0.2\"\r\n\"MktReleaseNumber\"=\"5.0 SP2\""));
  auto s = settings();
  EXPECT_EQ(s->getApplicationFolder(), "C:\\Groundwork");
  // The host is called GWKHOST; the settings keep its name in lower case, and the WMI lines in the
  // log use that form.
  EXPECT_EQ(s->getServerHostName(), "gwkhost");
  EXPECT_TRUE(s->is64BitOS());
  EXPECT_TRUE(s->is64BitZynaro());
  EXPECT_TRUE(s->getIsRoreruda());
  EXPECT_EQ(s->getShortProductName(), "Roreruda");
  EXPECT_EQ(s->getShortProductVersion(), "13.0");
  EXPECT_EQ(s->getLongProductVersion(), "13.0.0");
  EXPECT_EQ(s->getInstalledProductName(), "Velmar 5.0");
  EXPECT_EQ(s->getInstalledShortProductName(), "Velmar");
  EXPECT_EQ(s->getInstalledProductVersion(), "5.0.2");
  EXPECT_EQ(s->getInstalledMktProductVersion(), "5.0 SP2");
  EXPECT_TRUE(s->isVelmarInstalled());
  EXPECT_FALSE(s->isRorerudaInstalled());
  EXPECT_FALSE(s->getIsSatellite());
  EXPECT_EQ(s->getUmURL(), "");  // no settings file
  EXPECT_FALSE(s->getUmConnectionOK());
  EXPECT_EQ(s->getUmDownloaderClient(), nullptr);
  EXPECT_FALSE(s->isAllreadyInstalled());
  const std::string l = log();
  // The two lines are searched as one text, which also proves that nothing is logged between the
  // start and the end of the connection.
  EXPECT_NE(l.find("Get WMI for host gwkhost\nFinished Get WMI for host gwkhost\n"), std::string::npos) << l;
  EXPECT_NE(l.find("DEBUG: Failed to retrieve registry key Satellite in path " + std::string(kSetup) + "\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("DEBUG: Settings initialized\nInstalled product version: 5.0.2\n"
                   "Requested product version: 13.81.0\n"),
            std::string::npos)
      << l;
  // Neither the missing Satellite value nor the missing settings file counts as an error.
  EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

TEST_F(SettingsTest, ANewInstallationLogsOnlyTheRequestedVersion) {
  makeHost("");
  auto s = settings();
  EXPECT_FALSE(s->isAllreadyInstalled());
  const std::string l = log();
  EXPECT_NE(l.find("DEBUG: Failed to retrieve registry key ProductName in path " + std::string(kSetup) + "\n"),
            std::string::npos);
  EXPECT_NE(l.find("DEBUG: Failed to retrieve registry key ShortProductName in path"), std::string::npos);
  EXPECT_EQ(l.find("ProductVersion in path"), std::string::npos);  // read only for a product
  EXPECT_EQ(l.find("Installed product version"), std::string::npos);
  EXPECT_NE(l.find("Requested product version: 13.81.0\n"), std::string::npos);
}

TEST_F(SettingsTest, ForcedModesWinOverTheRegistry) {
  struct Case {
    bool isNew, upgrade, roreruda;
    const char* name;     // installed product name
    const char* version;  // nullptr: never detected
  };
  // The new-installation option wins when both are set. A forced upgrade does not ask the registry
  // but takes a fixed product and version that depend on the product line.
  const Case cases[] = {
      {true, false, true, "", nullptr},
      {true, true, true, "", nullptr},
      {false, true, true, "Zynaro Roreruda 10.0", "10.0.0.0"},
      {false, true, false, "Velmar 3.0", "3.0.0.0"},
  };
  // The registry describes an installed satellite of the requested version. Any fact taken from it
  // would contradict the values expected below.
  makeHost(SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"13.81.0\"\r\n"
                    "\"Satellite\"=dword:00000001"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.isNew) + std::to_string(c.upgrade) + std::to_string(c.roreruda));
    Options o;
    o.new_ = c.isNew;
    o.upgrade = c.upgrade;
    o.isRoreruda = c.roreruda;
    auto s = settings(o);
    EXPECT_EQ(s->getInstalledProductName(), c.name);
    EXPECT_EQ(s->isNewInstall(), c.version == nullptr);
    if (c.version) EXPECT_EQ(s->getInstalledProductVersion(), c.version);
    else EXPECT_THROW(s->getInstalledProductVersion(), zyn::KeyError);
    // Nothing of the registry is taken over.
    EXPECT_THROW(s->getInstalledShortProductName(), zyn::KeyError);
    EXPECT_THROW(s->getInstalledMktProductVersion(), zyn::KeyError);
    EXPECT_FALSE(s->getIsSatellite());
    EXPECT_FALSE(s->isAllreadyInstalled());
    EXPECT_EQ(s->getIsRoreruda(), c.roreruda);
    EXPECT_EQ(s->getShortProductName(), c.roreruda ? "Roreruda" : "Velmar");
    EXPECT_EQ(s->getLongProductVersion(), c.roreruda ? "13.0.0" : "6.0.0");
  }
  // The key has no ShortProductName, and reading it would have logged a failed retrieval. The
  // absence of such a line over all four cases shows that the forced modes do not try.
  EXPECT_EQ(log().find("Failed to retrieve"), std::string::npos) << log();
}

TEST_F(SettingsTest, BitsOfTheHostAndItsProductKey) {
  struct Case {
    const char* name;
    int bits;
    std::string reg;
    bool os64, zynaro64, upgrade;
  };
  // The product key is looked for in the 64-bit view. One that exists only under Wow6432Node makes
  // neither a 64-bit product nor an upgrade, though the system itself is 64-bit.
  const Case cases[] = {
      {"64-bit", 64, SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\""), true, true, true},
      {"64-bit, key in the 32-bit view only", 64,
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\\Setup]\r\n\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n",
       true, false, false},
      {"64-bit without the key", 64, "", true, false, false},
      {"32-bit", 32, SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\""), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeHost(c.reg, c.bits);
    auto s = settings();
    EXPECT_EQ(s->is64BitOS(), c.os64);
    EXPECT_EQ(s->is64BitZynaro(), c.zynaro64);
    EXPECT_EQ(s->isUpgrade(), c.upgrade);
  }
  // Without an operating system object (or a WMI that knows the class) the host is 32-bit.
  makeHost(SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\""), 64, {{"wmi", json::object()}});
  // The "bits" member of this host still says 64 and the product key is present, so both answers
  // follow from the missing WMI object alone.
  auto s = settings();
  EXPECT_FALSE(s->is64BitOS());
  EXPECT_FALSE(s->is64BitZynaro());
}

TEST_F(SettingsTest, ThePortalAddressOfTheUrlOption) {
  makeHost("");
  writeSettingsFile({{"url_dev", "https://dev.example/um"},
                     {"url_test", "https://test.example/um"},
                     {"url_production", "https://prod.example/um"}});
  struct Case {
    const char* option;
    const char* url;
  };
  // Upper and lower case do not matter, but the whole text has to match: a blank or a line break
  // at the end makes the option unknown, and an unknown option has no address.
  const Case cases[] = {{"production", "https://prod.example/um"}, {"TEST", "https://test.example/um"},
                        {"Dev", "https://dev.example/um"}, {"staging", ""}, {"", ""},
                        {"test ", ""}, {"production\n", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Cleared for each case, since the count of error lines below is meant for one option only.
    log_->clear();
    std::vector<std::string> asked;
    Options o;
    o.url = c.option;
    // The check stands in for the portal and records what it is asked. It must get the settings'
    // own logger and be called once with the address, or not at all when there is none.
    auto s = settings(o, [&](const std::shared_ptr<zyn::Logger>& l, const std::string& u) {
      EXPECT_EQ(l, logger_);
      asked.push_back(u);
      return true;
    });
    EXPECT_EQ(s->getUmURL(), c.url);
    // The first character is 0 only for the empty text, so this reads as "an address was found".
    EXPECT_EQ(s->getUmConnectionOK(), *c.url != 0);
    EXPECT_EQ(asked, *c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_EQ(Count(log(), "ERROR: Unexpected url: " + std::string(c.option) + "\n"), *c.url ? 0u : 1u) << log();
  }
  // A portal that does not answer.
  auto s = settings({}, [](auto&&...) { return false; });
  // With default options the production address is used. It is kept although the check failed;
  // only the connection flag shows the failure.
  EXPECT_EQ(s->getUmURL(), "https://prod.example/um");
  EXPECT_FALSE(s->getUmConnectionOK());
  // The addresses never reach the log.
  EXPECT_EQ(log().find("example"), std::string::npos) << log();
}

TEST_F(SettingsTest, WithoutTheSettingsFileThePortalIsUnreachable) {
  makeHost("");
  bool asked = false;
  // The assignment yields true, so the check would report a connection if it were called. The flag
  // staying false therefore means that it was not.
  auto s = settings({}, [&](auto&&...) { return asked = true; });
  EXPECT_EQ(s->getUmURL(), "");
  EXPECT_FALSE(s->getUmConnectionOK());
  EXPECT_FALSE(asked);
  // The option itself is valid here, so a missing address must not be reported as an unexpected
  // url.
  EXPECT_EQ(log().find("Unexpected url"), std::string::npos);
}

TEST_F(SettingsTest, TheClientOnlyWhileThePortalAnswers) {
  makeHost("");
  writeSettingsFile({{"url_production", "https://prod.example/um"}});
  auto s = settings({}, [](auto&&...) { return true; });
  auto client = std::make_shared<PortalClient>();
  // The connection is up at this point, but no client has been set yet.
  EXPECT_EQ(s->getUmDownloaderClient(), nullptr);
  s->setUmDownloaderClient(client);
  EXPECT_EQ(s->getUmDownloaderClient(), client);
  // Losing the connection hides the client without dropping it: once the flag is true again, the
  // same pointer comes back.
  s->setUmConnectionOK(false);
  EXPECT_EQ(s->getUmDownloaderClient(), nullptr);
  s->setUmConnectionOK(true);
  EXPECT_EQ(s->getUmDownloaderClient(), client);
}

TEST_F(SettingsTest, ProductLineAndDictionaryOperations) {
  makeHost("");
  auto s = settings();
  // Switching the line rewrites the name and both versions along with the flag, so the four facts
  // stay in step.
  s->setIsRoreruda(false);
  EXPECT_FALSE(s->getIsRoreruda());
  EXPECT_EQ(s->getShortProductName(), "Velmar");
  EXPECT_EQ(s->getShortProductVersion(), "6.0");
  EXPECT_EQ(s->getLongProductVersion(), "6.0.0");
  EXPECT_TRUE(s->contains("Server_Host"));
  EXPECT_EQ(s->at("is64BitOS"), Value(true));
  for (const char* fact : {"Is_Roreruda", "ShortProductName", "ShortProductVersion", "LongProductVersion"})
    EXPECT_TRUE(s->erase(fact));
  // The result of erase tells whether the fact was there, so a second try gives false.
  EXPECT_FALSE(s->erase("ShortProductName"));
  // The getters of the line give empty values instead of failing.
  EXPECT_FALSE(s->getIsRoreruda());
  EXPECT_EQ(s->getShortProductName(), "");
  EXPECT_EQ(s->getShortProductVersion(), "");
  EXPECT_EQ(s->getLongProductVersion(), "");
  s->set("Own", Value(zyn::List{1, "a"}));
  // update writes to the same store that the getters read: setting "UmConnectionOK" by its key
  // changes what getUmConnectionOK returns.
  s->update(zyn::Dict{{"UmConnectionOK", true}, {"More", 2}});
  EXPECT_TRUE(s->getUmConnectionOK());
  EXPECT_EQ(s->get("Own"), Value(zyn::List{1, "a"}));
  EXPECT_EQ(s->get("Nothing", "x"), Value("x"));
  EXPECT_THROW(s->at("Nothing"), zyn::KeyError);
  const zyn::List keys = s->keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), Value("More")), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), Value("Application_Folder")), keys.end());
}

TEST_F(SettingsTest, RegistryAccessorsOfTheServerHost) {
  // The hex(7) value is a list of UTF-16 texts: 61,00 is "a", the next two bytes end that text and
  // the last two end the list. It has to come back as a list with one element.
  makeHost(SetupKey("\"Satellite\"=dword:00000003\r\n\"Tools\"=hex(7):61,00,00,00,00,00") +
           "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main]\r\n\"Other\"=\"x\"\r\n");
  auto s = settings();
  // The lines logged during detection are removed, so that the whole log can be compared from here
  // on.
  log_->clear();
  EXPECT_EQ(s->getRegistryProperty(kSetup, "Satellite"), Value(3));
  EXPECT_EQ(s->getRegistryProperty(kSetup, "Tools"), Value(zyn::List{"a"}));
  EXPECT_EQ(s->getRegistryProperty("HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main", "Other"), Value("x"));
  EXPECT_EQ(log(), "");
  // A missing value and an unknown hive are treated alike: the caller gets empty text and the log
  // a DEBUG line, but no exception.
  EXPECT_EQ(s->getRegistryProperty(kSetup, "Missing"), Value(""));
  EXPECT_EQ(s->getRegistryProperty("HKXX\\bad", "v"), Value(""));
  EXPECT_EQ(log(), "DEBUG: Failed to retrieve registry key Missing in path " + std::string(kSetup) +
                       "\nDEBUG: Failed to retrieve registry key v in path HKXX\\bad\n");
  log_->clear();
  struct Case {
    const char* path;
    const char* name;
    bool exists;
  };
  // Only subkeys count, not values. Their names are compared without regard to case but in full,
  // so the beginning "Mai" and a trailing backslash both fail.
  const Case cases[] = {{kSetup, "Main", true},     {kSetup, "main", true},
                        {kSetup, "MAIN", true},     {kSetup, "Satellite", false} /* a value */,
                        {kSetup, "Mai", false},     {kSetup, "Main\\", false},
                        {"HKLM\\SOFTWARE\\Tarn\\ZynaroX", "setup", true}};
  for (const Case& c : cases) EXPECT_EQ(s->existsRegistryProperty(c.path, c.name), c.exists) << c.name;
  // A subkey that is not there is a normal answer and leaves no line. Only a parent key that
  // cannot be read is logged, as the next call shows.
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(s->existsRegistryProperty("HKLM\\SOFTWARE\\Nothing", "Main"));
  EXPECT_EQ(log(), "DEBUG: Failed in existsRegistryProperty to retrieve registry key Main in path "
                   "HKLM\\SOFTWARE\\Nothing\n");
}

TEST_F(SettingsTest, NoDatabaseFinderForANewInstallation) {
  makeHost("");
  auto s = settings();
  EXPECT_EQ(makeDatabaseFinder(logger_, *s), nullptr);
  // The finder is refused before a connection is tried, not after one has failed.
  EXPECT_EQ(log().find("Connecting to sql server"), std::string::npos);
}

TEST_F(SettingsTest, AFailingFinderIsLoggedThroughException) {
  makeHost(SetupKey("\"ProductName\"=\"Zynaro Roreruda 12.0\""));
  auto s = settings();
  zyn::ZynDBUtil::FinderOptions fo;
  std::vector<std::string> hosts;
  // Replaces the registry access of the finder: each call notes the host asked for and fails, so
  // the test needs no real server.
  fo.readRegistry = [&](const std::string& host, auto&&...) -> Value {
    hosts.push_back(host);
    throw zyn::WindowsError(53, "\\\\" + host);
  };
  // Notes the text of each exception() call and then passes it on, so the line still reaches the
  // log. This tells a call of exception() from an ordinary debug line with the same text.
  struct Recording : zyn::BaseFileLogger {
    using BaseFileLogger::BaseFileLogger;
    std::vector<std::string> exceptions;
    void exception(std::string_view text, int extraIndent, bool asError) override {
      exceptions.emplace_back(text);
      BaseFileLogger::exception(text, extraIndent, asError);
    }
  };
  auto rec = std::make_shared<Recording>(log_);
  // The level belongs to the logger and not to the stream. This second logger needs its own
  // setting, because the failure is logged at DEBUG.
  rec->setlevel(zyn::DEBUG);
  // The error thrown by the registry access does not leave makeDatabaseFinder; the caller sees
  // only the null pointer.
  EXPECT_EQ(makeDatabaseFinder(rec, *s, fo), nullptr);
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts[0], "gwkhost");  // the main server is this host
  EXPECT_EQ(rec->exceptions, std::vector<std::string>{"Connecting to sql server on gwkhost failed"});
  EXPECT_NE(log().find("DEBUG: Connecting to sql server on gwkhost failed\n"), std::string::npos) << log();
}

// ---- gwk_utils ----

TEST(GwkUtils, NamesAndSizes) {
  // The name ends at the first dot and is put into lower case, also beyond ASCII. An empty Value,
  // an empty text and a name that starts with a dot all give empty text.
  EXPECT_EQ(normalizedHostName(Value()), "");
  EXPECT_EQ(normalizedHostName(Value("ZYNMAIN.tarn.local")), "zynmain");
  EXPECT_EQ(normalizedHostName(Value("Host")), "host");
  EXPECT_EQ(normalizedHostName(Value("ÄBC.x")), "äbc");
  EXPECT_EQ(normalizedHostName(Value("")), "");
  EXPECT_EQ(normalizedHostName(Value(".x")), "");
  struct Strip {
    const char* in;
    const char* out;
  };
  // Four characters are cut off, whatever they are: "a.tar.gz" becomes "a.ta", and a text of up to
  // four becomes empty. Characters count, not bytes, so "x" and four three-byte euro signs leave
  // "x"; a byte that is not valid UTF-8 counts as one character.
  for (const Strip& c : {Strip{"media.zip", "media"}, Strip{"abc", ""}, Strip{"abcd", ""}, Strip{"", ""},
                         Strip{"a.tar.gz", "a.ta"}, Strip{"dé.bin", "dé"}, Strip{"x€€€€", "x"},
                         Strip{"ab\xff\xfe\xfd\xfc", "ab"}})
    EXPECT_EQ(stripext(c.in), c.out) << c.in;
  struct Bytes {
    std::int64_t n;
    const char* text;
  };
  // Whole units of 1048576 bytes, rounded down: 5000000 / 1048576 is 4.76 and gives "4 MB". The
  // last size does not fit in 32 bits.
  for (const Bytes& c : {Bytes{1048575, "0 MB"}, Bytes{1048576, "1 MB"}, Bytes{5000000, "4 MB"},
                         Bytes{0, "0 MB"}, Bytes{21474836480, "20480 MB"}})
    EXPECT_EQ(formatByteStr(c.n), c.text) << c.n;
}

TEST(GwkUtils, OSArchitecture) {
  using zyn::platform::WmiObject;
  using zyn::platform::WmiValue;
  EXPECT_EQ(getOSArchitecture(WmiObject("Win32_OperatingSystem", {{"OSArchitecture", WmiValue::Text("64-bit")}})),
            "64-bit");
  // A missing property and one without a value both fall back to 32-bit.
  EXPECT_EQ(getOSArchitecture(WmiObject("Win32_OperatingSystem", {{"Caption", WmiValue::Text("x")}})), "32-bit");
  EXPECT_EQ(getOSArchitecture(WmiObject("Win32_OperatingSystem", {{"OSArchitecture", WmiValue()}})), "32-bit");
}

TEST_F(SettingsTest, DrivesForTheDownload) {
  struct Case {
    const char* name;
    json volumes;
    const char* stored;
    std::vector<std::string> drives;
    const char* defaultDrive;
  };
  // C lies below the limit of 20 GB and the other two above it, and E has far more room than D.
  const json cde = {{"C:", {{"FreeSpace", 15 * GB}}}, {"D:", {{"FreeSpace", 25 * GB}}},
                    {"E:", {{"FreeSpace", 300 * GB}}}};
  // A drive is listed only with more than 20 GB free. The default is the drive of the stored
  // location, or D when none is stored. If that one is not listed, the drive with the most free
  // space is taken, even one too small for the list, as in "only C".
  const Case cases[] = {
      {"no stored location", cde, "", {"D", "E"}, "D"},
      {"stored E", cde, "E:\\Tarn_DVD", {"D", "E"}, "E"},
      {"stored F, not listed", cde, "F:\\Tarn_DVD", {"D", "E"}, "E"},
      {"only C", {{"C:", {{"FreeSpace", 15 * GB}}}}, "", {}, "C"},
      {"no D", {{"C:", {{"FreeSpace", 25 * GB}}}, {"E:", {{"FreeSpace", 300 * GB}}}}, "", {"C", "E"}, "E"},
      {"exactly 20 GB is too little", {{"C:", {{"FreeSpace", 20 * GB}}}, {"D:", {{"FreeSpace", 20 * GB + 1}}}}, "",
       {"D"}, "D"},
      {"equal space keeps the first", {{"C:", {{"FreeSpace", 30 * GB}}}, {"E:", {{"FreeSpace", 30 * GB}}}}, "",
       {"C", "E"}, "C"},
      {"counts as text, a CD ignored",
       {{"C:", {{"FreeSpace", "26843545600"}}}, {"R:", {{"FreeSpace", 900 * GB}, {"DriveType", 5}}}}, "", {"C"}, "C"},
      {"a volume of unknown free space is neither listed nor the default",
       {{"C:", {{"FreeSpace", 25 * GB}}}, {"D:", {{"VolumeName", "Raw"}}}, {"E:", {{"FreeSpace", "unknown"}}}}, "",
       {"C"}, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeHost("", 64, {{"volumes", c.volumes}});
    // Each volume gets its folder under "drives", named by the letter without the colon. The host
    // was loaded before these folders existed, so it is loaded again afterwards.
    for (const auto& [d, v] : c.volumes.items()) fs::create_directories(host_ / "drives" / d.substr(0, 1));
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(host_));
    auto s = settings();
    Preferences prefs(logger_, (dir_ / "prefs.txt").string());
    // An empty entry means that no location was ever stored, which is not the same as storing an
    // empty one.
    if (*c.stored) prefs.setDownloadLocation(c.stored);
    log_->clear();
    const DriveInfo info = getDriveInfo(nullptr, prefs, *s);
    EXPECT_EQ(info.drives, c.drives);
    EXPECT_EQ(info.defaultDrive, c.defaultDrive);
    // A new connection every time.
    EXPECT_EQ(Count(log(), "Get WMI for host gwkhost\n"), 2u) << log();
    // The preferences lie beside the hosts and not inside them; left there, a stored location
    // would reach the next case.
    fs::remove(dir_ / "prefs.txt");
  }
}

TEST_F(SettingsTest, TheDriveListOnAWorkerThread) {
  makeHost("", 64, {{"volumes", {{"C:", {{"FreeSpace", 25 * GB}}}}}});
  auto s = settings();
  Preferences prefs(logger_, (dir_ / "prefs.txt").string());
  DriveInfo info;
  // The thread is joined in the same statement, so the references it holds stay valid and `info`
  // is complete before it is read.
  std::thread([&] { info = getDriveInfo(nullptr, prefs, *s); }).join();
  EXPECT_EQ(info.drives, std::vector<std::string>{"C"});
  // The cache entry now belongs to the worker: used here, it fails, and the fact reads false.
  EXPECT_FALSE(is64BitOS(s->getWMICache(), "gwkhost"));
  EXPECT_TRUE(s->is64BitOS());  // detected before, on this thread
}

TEST_F(SettingsTest, NoConnectionNoDrives) {
  makeHost("");
  auto s = settings();
  Preferences prefs(logger_, (dir_ / "prefs.txt").string());
  // The settings name a host the installation does not know.
  s->set("Server_Host", "elsewhere");
  // getDriveInfo takes the host from the settings at the time of the call, so the changed fact is
  // enough to make it fail. The failure comes back as an empty result and a warning.
  const DriveInfo info = getDriveInfo(nullptr, prefs, *s);
  EXPECT_TRUE(info.drives.empty());
  EXPECT_EQ(info.defaultDrive, "");
  EXPECT_NE(log().find("WARNING: WMI connection to elsewhere failed. Check permissions.\n"), std::string::npos);
}

TEST_F(SettingsTest, FoldersOfTheHost) {
  makeHost("");
  EXPECT_EQ(getApplicationFolder(), "C:\\Groundwork");
  EXPECT_EQ(getExtractedFolder(), "C:\\Groundwork");
  EXPECT_EQ(GetDesktopFolder(), "C:\\Users\\Administrator\\Desktop");
  EXPECT_EQ(GetProgramDataFolder(logger_), "C:\\ProgramData\\Tarn\\Groundwork");
  // Asking for the folder also creates it, with its parents, since makeHost made none of them.
  EXPECT_TRUE(fs::is_directory(host_ / "drives" / "C" / "ProgramData" / "Tarn" / "Groundwork"));
  // The fixed clock makes the name predictable. Month, day and time are padded with zeros: month 1
  // and hour 8 come out as 01 and 08.
  EXPECT_EQ(GetEncryptedFileName(logger_, std::make_shared<zyn::FixedLogClock>(2024, 1, 5, 8, 15, 0)),
            "C:\\ProgramData\\Tarn\\Groundwork\\Groundwork-report-20240105_081500.bin");
  EXPECT_EQ(log(), "");
}

TEST_F(SettingsTest, ProgramDataFolderBehindALinkLeavingTheDrives) {
  makeHost("");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(host_ / "drives" / "C" / "ProgramData");
  // The link sits in the middle of the path, so a check of the path's text alone would not notice
  // that it leaves the host's drives.
  fs::create_symlink(dir_ / "elsewhere", host_ / "drives" / "C" / "ProgramData" / "Tarn");
  EXPECT_EQ(GetProgramDataFolder(logger_), std::nullopt);
  EXPECT_EQ(log(), "ERROR: Error in GetProgramDataFolder\n");
  // The refusal has to come before any folder is created, or "Groundwork" would now stand at the
  // link's target.
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(SettingsTest, NoProgramDataFolder) {
  struct Case {
    const char* name;
    json programData;
  };
  // The JSON null of the first case stands for a variable that is not set, as opposed to one set
  // to empty text.
  const Case cases[] = {{"unset", nullptr},
                        {"empty", ""},
                        {"above the drive", "C:\\..\\..\\outside"},
                        {"a missing drive", "Q:\\ProgramData"},
                        {"a file in the way", "C:\\blocked"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    makeHost("", 64, {{"environment", {{"PROGRAMDATA", c.programData}}}});
    // Written for each host, but it matters only to the last case, where a folder would have to be
    // created under the name of a file.
    std::ofstream(host_ / "drives" / "C" / "blocked") << "file";
    EXPECT_EQ(GetProgramDataFolder(logger_), std::nullopt);
    EXPECT_EQ(GetEncryptedFileName(logger_), std::nullopt);
    // GetEncryptedFileName needs the same folder and fails in the same way, so each of the two
    // calls adds one line.
    EXPECT_EQ(log(), "ERROR: Error in GetProgramDataFolder\nERROR: Error in GetProgramDataFolder\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "outside"));
}

TEST_F(SettingsTest, ThePortTestOnAFixtureHost) {
  makeHost("", 64, {{"tcp_connections", {{{"local", "0.0.0.0:8080"}, {"state", "LISTEN"}, {"pid", 7}}}}});
  // The answer comes from the connections listed in host.json, so no real port has to be opened.
  EXPECT_TRUE(is_port_in_use(8080));
  EXPECT_FALSE(is_port_in_use(8081));
}

TEST(GwkUtils, ThePortTestOnThisMachine) {
  zyn::platform::SetCurrent(zyn::platform::NativeInstallation());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The zeroed structure leaves the port at 0, which lets the system choose a free one at bind.
  // getsockname then reads back which one it was, so the test depends on no fixed port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  EXPECT_FALSE(is_port_in_use(port));  // bound, not listening
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(is_port_in_use(port));
  ::close(fd);
  EXPECT_FALSE(is_port_in_use(port));
  // This test has no fixture to reset the installation, so it does that itself.
  zyn::platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace groundwork
