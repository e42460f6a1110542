// The task-processor check over a server database's item store seeded on the test
// PostgreSQL server.
#include <unistd.h>

#include "groundwork/tests/checks/Fixture.h"
#include "support/sql/dbPostgreSQL.h"
#include "support/tests/sql_pg/PgEnv.h"
#include "support/tests/shared/SeededFinder.h"

namespace groundwork::test {
namespace {

using Issues = std::vector<BaseCheck::Issue>;
using zyn::dbPostgreSQL::Connection;

const char* kUpgradeKey =
    "\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ShortProductName\"=\"Roreruda\"\r\n\"ProductVersion\"=\"12.4.1\"";
// The check appends product names to this prefix, joined by commas without a space, and the same
// text serves for both warnings and errors.
const std::string kNotSupported = "Following task processors are not supported for the upgrade: ";
const std::string kLastLine =
    "Please remove all jobs made for this device from your system and uninstall this device prior to upgrading.";

// Each call to seed() builds an item store in a schema of its own, run() executes the check
// against the finder it returned, and TearDown() drops every schema recorded in schemas_.
class TaskProcessorsPg : public ChecksTest {
 protected:
  void SetUp() override {
    ZYN_REQUIRE_PG(p);
    ChecksTest::SetUp();
    // Kept in a member because seed() and TearDown() open their own connections after SetUp() has
    // returned.
    pg_ = p;
    makeSettings(kUpgradeKey);
    makePreferences();
  }
  void TearDown() override {
    // The list is empty unless seed() was called, so pg_ is not dereferenced if SetUp() ended
    // before setting it.
    for (const std::string& s : schemas_) {
      // Catching inside the loop lets a failed drop neither keep the other schemas from being
      // tried nor skip the base class's TearDown().
      try {
        Connection admin(*pg_);
        admin.ExecQuery("DROP SCHEMA IF EXISTS " + s + " CASCADE");
        admin.Commit();
      } catch (...) {
      }
    }
    ChecksTest::TearDown();
  }

  // A store whose root holds "TP" with these children (none: no "TP" node); the finder of
  // the server database that holds it.
  std::unique_ptr<zyn::diag::test::SeededFinder> seed(const std::optional<std::vector<std::string>>& tps) {
    // The process id keeps concurrent runs apart, and the count of earlier schemas separates the
    // stores of one test: the first ends in _0, the second in _1.
    const std::string schema = "gwk_" + std::to_string(::getpid()) + "_" + zyn::TestTable().substr(2) + "_" +
                               std::to_string(schemas_.size());
    // Recorded before anything is created, so that TearDown() also covers a seeding that throws
    // halfway; IF EXISTS there allows for a schema that never came into being.
    schemas_.push_back(schema);
    Connection admin(*pg_);
    zyn::diag::test::CreateItemStoreSchema(admin, schema);
    auto node = [&](int uuid, int puuid, const std::string& name) {
      admin.ExecInsertQuery(schema + ".IS2Structures", zyn::Dict{{"uuid", uuid}, {"puuid", puuid}, {"name", name}});
    };
    node(1, 0, "");
    node(2, 1, "SERVICE");
    // An empty list still creates "TP", only without children; nullopt leaves the node out.
    if (tps) {
      node(10, 1, "TP");
      int uuid = 100;
      // Ids count up from 100, clear of the fixed 1, 2 and 10, so names that repeat still become
      // separate rows.
      for (const std::string& name : *tps) node(uuid++, 10, name);
    }
    // The finder receives connection parameters, not this connection, and another connection would
    // not see uncommitted rows.
    admin.Commit();
    return std::make_unique<zyn::diag::test::SeededFinder>(*pg_, schema, "FW_ZynaroServer_zynmain");
  }

  Issues run(DatabaseFinder* finder) {
    SupportedTaskProcessorsCheck check(CheckServices{logger_, preferences_.get(), settings_.get(), &options_, finder});
    check.executeCheck();
    return check.issues();
  }

  std::optional<zyn::dbPostgreSQL::ConnectParams> pg_;
  std::vector<std::string> schemas_;
};

TEST_F(TaskProcessorsPg, FindingsByTableOrder) {
  const std::string morrow =
      "The task processor for the Morrow Setter 900 is installed on this system.\n"
      "The Morrow Setter 900 is not supported in Velmar 4.0.0; its task processor is replaced by the task "
      "processor for the Morrow Setter 1200.\n" +
      kLastLine;
  const std::string tessa =
      "The task processor for the Tessa Platemaker 5 is installed on this system.\n"
      "The Tessa Platemaker 5 is not supported in Velmar 4.0.0; its task processor is replaced by the task "
      "processor for the Tessa Platemaker 7.\n" +
      kLastLine;
  const std::string dupes = ". Disable one or more instances in launcher via System Overview > Components.";
  // Issues are compared in order, so a case fixes the sequence as well as the text. "Press1" is
  // seeded before "pdfrender_1", yet the duplicates read "pdfrender_1,press1", because they are
  // sorted. BrisaProof_1 and brisaproof_2 differ in suffix, so they are no duplicates, and their
  // product is named once.
  struct Case {
    const char* name;
    std::vector<std::string> tps;
    Issues expected;
  } cases[] = {
      {"supported only", {"pdfrender_1", "pdfrender_2", "Press1", "o'brien]\"; DROP TABLE IS2Structures;--}"}, {}},
      {"duplicates after lower-casing",
       {"Press1", "press1", "pdfrender_1", "PDFRender_1", "xt"},
       {{checkStatusError, "Duplicate internal names detected: pdfrender_1,press1" + dupes}}},
      {"warning only", {"BrisaProof_1", "brisaproof_2"}, {{checkStatusWarning, kNotSupported + "Brisa Proof 24"}}},
      {"successors, then the rest sorted",
       {"TessaPlate_4", "quenlab", "MorrowSet_3", "SorrelCut", "halvardctp_1", "BrisaProof"},
       {{checkStatusWarning, kNotSupported + "Brisa Proof 24"},
        {checkStatusError, morrow},
        {checkStatusError, tessa},
        {checkStatusError, kNotSupported + "Halvard CTP 8,Quenlab Imager,Sorrel Cutter 2"}}},
      // Two keys in one name: the earlier entry of the table takes it, the later is not found.
      {"two keys in one name", {"tessaplate_halvardctp"}, {{checkStatusError, kNotSupported + "Halvard CTP 8"}}},
      {"the more specific key first", {"CalderJet2_1", "calderjet_1"},
       {{checkStatusError, kNotSupported + "Calder Jet 260,Calder Jet 60"}}},
      {"duplicates beside findings", {"quenlab", "QUENLAB"},
       {{checkStatusError, "Duplicate internal names detected: quenlab" + dupes},
        {checkStatusError, kNotSupported + "Quenlab Imager"}}},
      {"no task processors", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto finder = seed(c.tps);
    EXPECT_EQ(run(finder.get()), c.expected);
  }
  // The internal name, as found.
  EXPECT_NE(log().find("DEBUG: unsupported tp: tessaplate_halvardctp\n"), std::string::npos) << log();
  // Findings with error status are returned as issues and not logged as errors, so this holds
  // across all the cases above, which share one log.
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

// Goes through executeChecks() instead of run(), since the exception is caught and logged there.
TEST_F(TaskProcessorsPg, NoTPNodeEndsInTheSequence) {
  auto finder = seed(std::nullopt);
  const CheckEntry entry{
      [](const CheckServices& s) -> CheckPtr { return std::make_shared<SupportedTaskProcessorsCheck>(s); }};
  const std::vector<CheckEntry> sequence = {entry};
  const CheckList checks = executeChecks(nullptr, logger_, *preferences_, *settings_, options_, finder.get(),
                                         checkContextUpgrade, &sequence);
  // Asserted, because the next line indexes the list.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0]->issues().empty());
  // The failed check stays in the list with no issues, just like one that passed; here the log
  // tells them apart.
  EXPECT_NE(log().find("ERROR: Exception executing Task Processors check: "), std::string::npos) << log();
}

}  // namespace
}  // namespace groundwork::test
