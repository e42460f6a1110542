// The host-role table read from a seeded server database on the test PostgreSQL server,
// with the hosts' registries of a copy of the example installation.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "platform/Host.h"
#include "support/sql/dbPostgreSQL.h"
#include "support/tests/host/PlantedLinks.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "zyndiag/lib/roles/HWBoxConfig.h"
#include "zyndiag/lib/roles/ItemStoreFLUID.h"
#include "zyndiag/Options.h"
#include "zyndiag/ZynDiag.h"
#include "support/tests/shared/SeededFinder.h"

namespace fs = std::filesystem;

namespace zyn::diag {
namespace {

using dbPostgreSQL::Connection;
using test::SeededFinder;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the smallest parameter document these tests need: one tuple whose string value is the
// host. The host is spliced in unescaped, so it must not contain a quote, an ampersand or an angle
// bracket.
std::string Cfg(const std::string& host) {
  return "<?xml version=\"1.0\"?><FLUIDDataDescription><ParamTupleList>"
         "<ParamTuple ParamName=\"RasterSubmitConfig_dpxhostname\"><ParamValue_String value=\"" + host +
         "\"/></ParamTuple></ParamTupleList></FLUIDDataDescription>";
}

// Each test works on its own database schema and its own copy of the installation, so it may drop
// tables and write files freely. The platform's current installation is process-wide state that
// SetUp sets and TearDown clears.
class RolesPg : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    params = p;
    // The process id keeps test processes running side by side apart, and the test's own part
    // keeps the tests of one process apart. The name goes unquoted into the SQL below.
    schema = "roles_" + std::to_string(::getpid()) + "_" + TestTable().substr(2);
    Connection admin(params);
    test::CreateItemStoreSchema(admin, schema);
    // Components of the system "tarn" (one part: main server, two: satellite), another
    // system's component, and two links to a kilnwright server.
    const std::vector<List> nodes = {
        {1, 0, ""},           {10, 1, "SERVICE"},        {11, 10, "Tarn_JobStore"}, {12, 10, "tarn_Logging"},
        {13, 10, "Tarn_Aaa_1"}, {14, 10, "Tarn_Bbb_1"},  {15, 10, "Tarn_Main_1"},  {16, 10, "Other_X"},
        {20, 1, "TP"},        {21, 20, "KilnwrightLink_1"}, {22, 20, "DPXLink_2"}, {23, 20, "Plain"}};
    // Rows are uuid, parent uuid and name. For example 21 hangs under 20 (TP), which hangs under
    // the nameless root 1, giving the path TP/KilnwrightLink_1.
    for (const List& n : nodes)
      admin.ExecInsertQuery(schema + ".IS2Structures", Dict{{"uuid", n[0]}, {"puuid", n[1]}, {"name", n[2]}});
    // Rows of type 3 fill the string column and rows of type 6 the blob column; the other stays
    // null. Host names differ on purpose in case and domain suffix: ZYNMAIN.tarn.local and zynmain
    // must end up as one host.
    const std::vector<List> props = {
        {11, "ComponentHost", 3, "ZYNMAIN.tarn.local", Value()},
        {12, "ComponentHost", 3, "zynmain", Value()},
        {13, "ComponentHost", 3, "ZYNSAT2", Value()},
        {14, "ComponentHost", 3, "zynsat1.tarn", Value()},
        {15, "ComponentHost", 3, "zynmain", Value()},  // a two-part name on the main host
        {16, "ComponentHost", 3, "elsewhere", Value()},
        {21, "cfg_data", 6, Value(), Bytes(Cfg("KW01.tarn"))},
        {22, "cfg_data", 6, Value(), Bytes(Cfg("kilnwrighthostname"))},
    };
    for (const List& r : props)
      admin.ExecInsertQuery(schema + ".IS2Properties", Dict{{"uuid", r[0]}, {"propKey", r[1]}, {"propType", r[2]},
                                                            {"propStrVal", r[3]}, {"propBlobVal", r[4]}});
    admin.ExecQuery("CREATE TABLE " + schema + ".master_files (physical_name text)");
    for (const char* f : {"E:\\SQL\\Data\\master.mdf", "E:\\SQL\\Data\\FW_ZynaroServer_Tarn.mdf"})
      admin.ExecInsertQuery(schema + ".master_files", Dict{{"physical_name", f}});
    // The finder works over connections of its own, which see none of these rows until they are
    // committed.
    admin.Commit();

    folder = fs::path(ZYN_TEST_OUTPUT_DIR) / "roles_work" / (schema);
    // The recursive copy below has no overwrite option and would fail on files left by an earlier
    // run that had the same process id.
    fs::remove_all(folder);
    // Only the parent is made here; the copy creates the folder itself and puts the installation's
    // contents directly in it.
    fs::create_directories(folder.parent_path());
    fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", folder, fs::copy_options::recursive);
    // Main_Failover set to 1 in zynmain's registry goes with the "main,mainfailover" role expected
    // in the first test.
    std::ofstream(folder / "zynmain/registry/20-failover.reg")
        << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n\"Main_Failover\"=dword:00000001\r\n";
    platform::SetCurrent(platform::LoadInstallation(folder));
  }
  void TearDown() override {
    platform::SetCurrent(nullptr);
    // GoogleTest calls TearDown even when SetUp ended early. An empty schema name means nothing
    // was created on the server, so there is nothing to drop.
    if (schema.empty()) return;
    Connection cleanup(params);
    // IF EXISTS covers a SetUp that failed before the schema was there, and CASCADE takes the
    // tables along. The drop is transactional and needs the commit. The work folder stays on disk.
    cleanup.ExecQuery("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    cleanup.Commit();
  }

  dbPostgreSQL::ConnectParams params;
  std::string schema;
  fs::path folder;
};

TEST_F(RolesPg, MainFailoverAndTwoSatellites) {
  SeededFinder finder(params, schema, "FW_ZynaroServer_Tarn");
  HWBoxConfig hw(nullptr, nullptr, &finder);
  Dict roles = hw.getHWConfigRoles();
  // Keys are lower case without a domain. Satellite numbers do not follow the host names: zynsat2
  // comes from component 13 and is sat1, zynsat1 from component 14 and is sat2. Component 16
  // belongs to another system, so "elsewhere" is absent.
  EXPECT_EQ(roles, (Dict{{"zynmain", "main,mainfailover"}, {"zynsat2", "sat1"}, {"zynsat1", "sat2"},
                         {"kw01", "kilnwright"}}));
  EXPECT_EQ(hw.getMain(), std::optional<std::string>("zynmain"));
  EXPECT_THAT(hw.getSatellites(), ::testing::ElementsAre("zynsat2", "zynsat1"));
  // Look-ups take a host in any case and with a domain suffix, as the stored names do.
  EXPECT_TRUE(hw.isMainFailover("ZYNMAIN.tarn"));
  EXPECT_TRUE(hw.isSatellite("ZynSat1"));
  EXPECT_FALSE(hw.isSatellite("zynmain"));
  EXPECT_TRUE(hw.isKilnWrightServer("kw01"));

  hw.saveHostsFile("C:\\Windows\\Temp\\hosts.txt");
  // Drive C of the host zynmain is a plain folder inside the copied installation. Binary mode
  // keeps the CRLF line ends visible to the comparison.
  std::ifstream in(folder / "zynmain/drives/C/Windows/Temp/hosts.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file's content is not the dictionary above written out: zynmain has plain "main", and the
  // satellites stand in name order with zynsat1 as sat1.
  EXPECT_EQ(text, "zynmain\tmain\r\nzynsat1\tsat1\r\nzynsat2\tsat2\r\nkw01\tkilnwright\r\n");

  // Links planted at the name and beside it, by whoever can write into that folder, are not
  // written through.
  const fs::path target = folder / "zynmain/drives/C/Windows/Temp/planted.txt";
  const fs::path victim = folder / "zynmain/drives/C/victim.txt";
  std::ofstream(victim) << "victim";
  const auto links = zyn::test::PlantLinks(target, victim);
  fs::create_symlink(victim, target);
  hw.saveHostsFile("C:\\Windows\\Temp\\planted.txt");
  zyn::test::RemoveLinks(links);
  std::ifstream v(victim, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(v)), {}), "victim");
  // The planted link must have given way to a real file. The size check follows links, so it
  // proves a complete write only together with this one.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(fs::file_size(target), text.size());
}

// A hosts file asked for and not written fails the run, named as the host knows it, with
// the cause; the same run with a folder it can write into succeeds.
TEST_F(RolesPg, AHostsFileThatIsNotWrittenEndsWithStatusOne) {
  auto stream = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(stream);
  DriverEnv env;
  // The single category returns an empty result, which leaves the hosts file as the thing that
  // differs between the two runs.
  env.collection.categories = {{"ZynInfo", [](const std::shared_ptr<Logger>&, RunParams&) { return DiagResultSet(); }}};
  env.collection.makeFinder = [this](const std::shared_ptr<Logger>&, const std::string&) {
    return std::shared_ptr<ZynDBUtil::ConnectionFinder_Base>(
        std::make_shared<SeededFinder>(params, schema, "FW_ZynaroServer_Tarn"));
  };
  // Goes through the real command-line parser, so the --hostfile option is tested along with the
  // run itself.
  const auto run = [&](const std::string& hostfile) {
    CommandLine cl = parseCommandLine(
        "zyndiag", {"-f", "tsv", "-l", "-c", "ZynInfo", "-o", "C:\\Windows\\Temp", "--hostfile", hostfile});
    EXPECT_TRUE(cl.run) << cl.err;
    return doZynDiag(logger, cl.options, cl.args, "ZYNMAIN", getAppDirs("ZYNMAIN"), env);
  };

  EXPECT_EQ(run("C:\\Windows\\Temp\\roles.txt"), kExitOk) << stream->text();
  EXPECT_TRUE(fs::is_regular_file(folder / "zynmain/drives/C/Windows/Temp/roles.txt"));
  // The stream collects the output of both runs, so this check has to come before the failing one.
  EXPECT_THAT(stream->text(), Not(HasSubstr("ERROR")));

  // A file stands where the hosts file's folder should be.
  std::ofstream(folder / "zynmain/drives/C/Windows/Temp/blocked") << "x";
  EXPECT_EQ(run("C:\\Windows\\Temp\\blocked\\hosts.txt"), kExitFailed);
  EXPECT_THAT(stream->text(),
              HasSubstr("ERROR: Failed to write the hosts file C:\\Windows\\Temp\\blocked\\hosts.txt: "));
  // The host's own word for a path through something that is no folder.
  EXPECT_THAT(stream->text(), HasSubstr("hosts.txt: [WinError 3] The system cannot find the path specified."));
  // The real path on disk contains /drives/, so its absence shows that the message names only the
  // Windows path.
  EXPECT_THAT(stream->text(), Not(HasSubstr("/drives/")));
  // A path that leads through a regular file counts as not found here, so exists returns false
  // instead of throwing.
  EXPECT_FALSE(fs::exists(folder / "zynmain/drives/C/Windows/Temp/blocked/hosts.txt"));
}

TEST_F(RolesPg, ADatabaseOfAnotherNameGivesNoTable) {
  auto stream = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(stream);
  SeededFinder finder(params, schema, "FW_Other_Tarn");
  // The finder's own look-up finds no server database by that name: no table, no line.
  HWBoxConfig none(logger, nullptr, &finder);
  EXPECT_TRUE(none.table().empty());
  HWBoxConfig empty(logger, nullptr, nullptr);
  EXPECT_TRUE(empty.table().empty());
  // With an empty table the call returns quietly and creates no file.
  empty.saveHostsFile("C:\\Windows\\Temp\\none.txt");
  EXPECT_FALSE(fs::exists(folder / "zynmain/drives/C/Windows/Temp/none.txt"));
}

TEST_F(RolesPg, SqlDataFolderFromTheCatalog) {
  SeededFinder finder(params, schema, "FW_ZynaroServer_Tarn");
  // The folder is what remains of E:\SQL\Data\FW_ZynaroServer_Tarn.mdf without its last part; both
  // seeded rows share it.
  EXPECT_EQ(getSqlDataPath(&finder), "E:\\SQL\\Data");
  EXPECT_EQ(getSqlDataPath(nullptr), "");
  Connection admin(params);
  admin.ExecQuery("DROP TABLE " + schema + ".master_files");
  // Until this commit the drop holds an exclusive lock, and a query from another connection would
  // wait instead of failing.
  admin.Commit();
  EXPECT_EQ(getSqlDataPath(&finder), "");  // a failing query gives nothing
}

TEST_F(RolesPg, ParameterSetsOfTheStore) {
  SeededFinder finder(params, schema, "FW_ZynaroServer_Tarn");
  std::shared_ptr<SQLConnection> con(finder.openDatabase("", 30));
  IS2DB db(con);
  // The path starts below the root: TP is 20, and its child KilnwrightLink_1 is 21.
  EXPECT_EQ(resolvePath(db.root(), "TP/KilnwrightLink_1")->uuid(), 21);
  EXPECT_EQ(resolvePath(db.root(), "TP/Missing/x"), nullptr);
  // The last part of the path is a property key, not a node. The value comes back as stored,
  // KW01.tarn, whereas the role table has kw01.
  auto cfg = getFLUIDDataForPath(db.root(), "TP/KilnwrightLink_1/cfg_data");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->get("RasterSubmitConfig_dpxhostname"), Value("KW01.tarn"));
  EXPECT_EQ(cfg->get("Missing", Value("x")), Value("x"));
  // Node 23 exists but has no cfg_data yet, which gives an empty optional rather than an
  // exception.
  EXPECT_FALSE(getFLUIDDataForPath(db.root(), "TP/Plain/cfg_data").has_value());
  // Another root element is a failure the caller sees.
  Connection admin(params);
  admin.ExecInsertQuery(schema + ".IS2Properties", Dict{{"uuid", 23}, {"propKey", "cfg_data"}, {"propType", 6},
                                                        {"propStrVal", Value()},
                                                        {"propBlobVal", Bytes("<?xml version=\"1.0\"?><Other/>")}});
  admin.Commit();
  // The same path on the same open store now finds the new row, so the earlier miss must not be
  // remembered.
  EXPECT_THROW(getFLUIDDataForPath(db.root(), "TP/Plain/cfg_data"), ValueError);
}

}  // namespace
}  // namespace zyn::diag
