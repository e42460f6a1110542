// The database engine steps over fixture hosts: the log, the programs started and what
// changed on the host, written out by hand from the tables.
#include <fstream>
#include <set>

#include "zynaro_zap/tests/sequence/Harness.h"
#include "zynaro_zap/zynaro_zap_db.h"

namespace zyn::zap::test {
namespace {

// The command as it has to be started: the registered UninstallString, quotes included, followed
// by the switches for a run without questions. The postgres and the engines fixtures both register
// version 13 under this path, so their tests share it.
const char* const kPgUninstall =
    "\"C:\\Program Files\\PostgreSQL\\13\\uninstall-postgresql.exe\" --mode unattended --unattendedmodeui none";

// The lines of the product's PostgreSQL: its service, then its data and base folders.
const char* const kProductPostgreSQL =
    "\tStopping TarnPostgreSQL\n"
    "\tDeleting TarnPostgreSQL\n"
    "Remove folderpath D:\\TarnPGData\n"
    "Remove folderpath C:\\Tarn\\PostgreSQL\n";

// The registry part of the diff for the product's key: one line for the key, then one for each
// value. Value texts have their backslashes doubled, so a single backslash of the path takes four
// in the literal. It is kept apart from the log lines above because the test with a sub key
// expects those lines but not these.
const char* const kProductKeyLines =
    "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL\n"
    "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Base Directory\"=\"C:\\\\Tarn\\\\PostgreSQL\"\n"
    "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Data Directory\"=\"D:\\\\TarnPGData\"\n"
    "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Service ID\"=\"TarnPostgreSQL\"\n";

// A host with the product's own PostgreSQL and three instances of the setup package: 13 is
// complete, 10 has lost its uninstaller, and 9.6 has no uninstall entry that its branding leads
// to.
class PostgresHost : public ZapHost {
 protected:
  void SetUp() override { Load("postgres"); }
};

// Both removals run on one host and write to one log, so the expected texts are joined in the
// order of the calls. The instances appear in the order 13, 10, 9.6, which is not the order of
// their names as text.
TEST_F(PostgresHost, TheProductsAndTheSetupPackagesInstances) {
  uninstallPostgreSQL();
  EXPECT_EQ(uninstallPostgreSQL_SetupPackage(), 0);
  // Instance 13 goes the whole way: its uninstaller ends with 0, yet its service and folders are
  // still there and are removed one by one. The SERVICE_STOP_PENDING line has no tabs because
  // Service::Stop writes it straight to its stream, once for each poll that finds the service not
  // yet stopped. Instance 10 has no "Stopping" line, since its service was already stopped and
  // only a running one can be stopped. The data folder goes before the base folder, which for 13
  // contains it.
  const std::string expected =
      std::string(kProductPostgreSQL) +
      "PostgreSQL Instances: ['postgresql-x64-13', 'postgresql-x64-10', 'postgresql-x64-9.6']\n"
      "\tUninstalling PostgreSQL instance \"PostgreSQL 13\"...\n" +
      ExecLines(1, kPgUninstall, 0) +
      "\t\tStopping postgresql-x64-13\n"
      "SERVICE_STOP_PENDING\n"
      "\t\tDeleting postgresql-x64-13\n"
      "\tRemove folderpath C:\\Program Files\\PostgreSQL\\13\\data\n"
      "\tRemove folderpath C:\\Program Files\\PostgreSQL\\13\n"
      // Its uninstaller is gone: nothing runs, its service and folders still go.
      "\t\tDeleting postgresql-x64-10\n"
      "\tRemove folderpath C:\\PGData\\10\n"
      "\tRemove folderpath C:\\Program Files\\PostgreSQL\\10\n"
      // 9.6's branding names no uninstall entry: nothing of it is touched.
      "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL Global Development Group\n";
  EXPECT_EQ(Log(), expected);
  // One program start in all: instance 10 has no uninstaller left to run and 9.6 is passed over.
  // The text after the arrow is the exit code.
  EXPECT_EQ(Execs(), std::vector<std::string>{std::string(kPgUninstall) + " => 0"});
  const std::string instances = "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Installations";
  // The keys of 9.6 are listed although the instance itself is passed over: the whole
  // SOFTWARE\PostgreSQL key goes at the end, with everything below it. Its folders and its service
  // are therefore missing from the two later sections. A service line carries the state from
  // before the run, so postgresql-x64-13 is shown as Running though it was stopped before its
  // deletion. The port value 1538 is hexadecimal for 5432.
  const std::string expectedDiff =
      std::string("[registry]\n") + kProductKeyLines +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\n" + instances + "\n" +
      instances + "\\postgresql-x64-13\n" +
      instances + "\\postgresql-x64-13 \"Base Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\13\"\n" +
      instances + "\\postgresql-x64-13 \"Data Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\13\\\\data\"\n" +
      instances + "\\postgresql-x64-13 \"Service ID\"=\"postgresql-x64-13\"\n" +
      instances + "\\postgresql-x64-13 \"Branding\"=\"PostgreSQL 13\"\n" +
      instances + "\\postgresql-x64-10\n" +
      instances + "\\postgresql-x64-10 \"Base Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\10\"\n" +
      instances + "\\postgresql-x64-10 \"Data Directory\"=\"C:\\\\PGData\\\\10\"\n" +
      instances + "\\postgresql-x64-10 \"Service ID\"=\"postgresql-x64-10\"\n" +
      instances + "\\postgresql-x64-10 \"Branding\"=\"PostgreSQL 10\"\n" +
      instances + "\\postgresql-x64-9.6\n" +
      instances + "\\postgresql-x64-9.6 \"Base Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\9.6\"\n" +
      instances + "\\postgresql-x64-9.6 \"Data Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\9.6\\\\data\"\n" +
      instances + "\\postgresql-x64-9.6 \"Service ID\"=\"postgresql-x64-9.6\"\n" +
      instances + "\\postgresql-x64-9.6 \"Branding\"=\"PostgreSQL 9.6 (x64)\"\n" +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Services\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Services\\postgresql-x64-13\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Services\\postgresql-x64-13 \"Port\"=dword:00001538\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL Global Development Group\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL Global Development Group\\pgAdmin\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL Global Development Group\\pgAdmin \"Version\"=\"4\"\n"
      // The uninstaller takes its own entry.
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PostgreSQL 13\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PostgreSQL 13 "
      "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\PostgreSQL\\\\13\\\\uninstall-postgresql.exe\\\"\"\n"
      "[files]\n"
      "- C:\\PGData\\10\\\n"
      "- C:\\PGData\\10\\PG_VERSION (2 bytes)\n"
      "- C:\\Program Files\\PostgreSQL\\10\\\n"
      "- C:\\Program Files\\PostgreSQL\\10\\bin\\\n"
      "- C:\\Program Files\\PostgreSQL\\10\\bin\\postgres.exe (2 bytes)\n"
      "- C:\\Program Files\\PostgreSQL\\13\\\n"
      "- C:\\Program Files\\PostgreSQL\\13\\data\\\n"
      "- C:\\Program Files\\PostgreSQL\\13\\data\\PG_VERSION (2 bytes)\n"
      "- C:\\Program Files\\PostgreSQL\\13\\uninstall-postgresql.exe (2 bytes)\n"
      "- C:\\Tarn\\PostgreSQL\\\n"
      "- C:\\Tarn\\PostgreSQL\\bin\\\n"
      "- C:\\Tarn\\PostgreSQL\\bin\\pg_ctl.exe (2 bytes)\n"
      "- D:\\TarnPGData\\\n"
      "- D:\\TarnPGData\\PG_VERSION (2 bytes)\n"
      "[services]\n"
      "- TarnPostgreSQL Running\n"
      "- postgresql-x64-13 Running\n"
      "- postgresql-x64-10 Stopped\n";
  EXPECT_EQ(Diff(), expectedDiff);
  EXPECT_EQ(Indent(), 0);
}

// The added Extensions key makes the deletion of the product's key fail with error 5. The service
// and the folders are handled before the key, so they are gone by then, and the failure ends up in
// the log instead of reaching the caller.
TEST_F(PostgresHost, TheProductsKeyWithSubKeysStaysAndItsDeletionIsLogged) {
  LoadWith("postgres", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL\\Extensions]\r\n");
  uninstallPostgreSQL();
  EXPECT_EQ(Log(), std::string(kProductPostgreSQL) +
                       "\tERROR: Exception caught\n"
                       "\t\tzyn::WindowsError: [WinError 5] Access is denied.: key has sub-keys: "
                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL\n"
                       "\t\t\n");
  // There is no registry section at all: the refused deletion must take neither the key nor any of
  // its values, so a later run can still read the paths and the service name from it.
  EXPECT_EQ(Diff(),
            "[files]\n"
            "- C:\\Tarn\\PostgreSQL\\\n"
            "- C:\\Tarn\\PostgreSQL\\bin\\\n"
            "- C:\\Tarn\\PostgreSQL\\bin\\pg_ctl.exe (2 bytes)\n"
            "- D:\\TarnPGData\\\n"
            "- D:\\TarnPGData\\PG_VERSION (2 bytes)\n"
            "[services]\n"
            "- TarnPostgreSQL Running\n");
  // The step ended in an exception, and the indentation of the log must be back at zero all the
  // same; otherwise the lines of the following steps would be shifted.
  EXPECT_EQ(Indent(), 0);
}

// Each instance gets a registration that is wrong in its own way, and all three are worked through
// in one call. A failure may cost the instance it belongs to, but neither the instances after it
// nor the removal of the common keys at the end.
TEST_F(PostgresHost, OddRegistrationsFailOnlyTheirInstance) {
  // A branding that is no text, a service id with characters of other syntaxes, a
  // quoted uninstaller whose file is a folder, and one that would need a shell.
  LoadWith("postgres",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-13]\r\n"
           "\"Branding\"=dword:00000001\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-10]\r\n"
           "\"Service ID\"=\"x'];}\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PostgreSQL 10]\r\n"
           "\"UninstallString\"=\"\\\"\\\"C:\\\\PGData\\\\10\\\"\\\"\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PostgreSQL 9.6 (x64)]\r\n"
           "\"UninstallString\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\9.6\\\\uninstall-postgresql.exe & calc\"\r\n");
  EXPECT_EQ(uninstallPostgreSQL_SetupPackage(), 0);
  // Instance 13 fails while its branding is read, before anything of it is touched, so no service
  // or folder line follows. For 10 the odd service id is looked up letter by letter as a name, is
  // not found, and the folders still go. Instance 9.6 now has an uninstall entry that its branding
  // leads to, so unlike in the first test its service and folders are removed, though its command
  // is not run.
  EXPECT_EQ(Log(),
            "PostgreSQL Instances: ['postgresql-x64-13', 'postgresql-x64-10', 'postgresql-x64-9.6']\n"
            "\t\tERROR: Exception caught\n"
            "\t\t\tzyn::TypeError: value Branding of HKLM\\SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-13 "
            "is not text\n"
            "\t\t\t\n"
            "\t\tDEBUG: x'];} not found\n"
            "\tRemove folderpath C:\\PGData\\10\n"
            "\tRemove folderpath C:\\Program Files\\PostgreSQL\\10\n"
            "\t\tStopping postgresql-x64-9.6\n"
            "\t\tDeleting postgresql-x64-9.6\n"
            "\tRemove folderpath C:\\Program Files\\PostgreSQL\\9.6\\data\n"
            "\tRemove folderpath C:\\Program Files\\PostgreSQL\\9.6\n"
            "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL\n"
            "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL Global Development Group\n");
  // None of the three registered commands may be started: 13 does not get that far, the path of 10
  // names a folder, and the command of 9.6 carries an ampersand and a second program.
  EXPECT_EQ(Execs(), std::vector<std::string>{});
  EXPECT_EQ(Indent(), 0);
}

// Both vendor keys exist here, but there is no Installations key below the first. The keys are
// deleted only as the end of a removal that found instances, so data that others keep there stays.
// Log, diff and registry journal all have to be empty, the line that lists the instances included.
TEST_F(ZapHost, WithoutInstallationsNoPostgreSQLKeyIsDeleted) {
  LoadWith("empty",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Other]\r\n\"Keep\"=\"1\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL Global Development Group]\r\n\"Keep\"=\"1\"\r\n");
  uninstallPostgreSQL();
  EXPECT_EQ(uninstallPostgreSQL_SetupPackage(), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(platform::Current().local().registry()->journal(), std::vector<std::string>{});
}

// ---- SQL Server ----

struct ToolRow {
  // An empty code means that the tool has no package in that registry view. The removal's own
  // table uses a null pointer for the same case, which the table test at the end turns into an
  // empty text before it compares.
  const char *label, *code32, *code64, *log;
};

// The tool table as the removal must work through it.
const ToolRow kTools[] = {
    {"Microsoft SQL Server VSS Writer (SQL Server 2008R2)", "", "{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}", "tarn_sqlvsswriter_2008R2_uninstall.log"},
    {"Microsoft SQL Server Browser (SQL Server 2008R2)", "{BF9BF038-FE03-429D-9B26-2FA0FD756052}", "", "tarn_sqlbrowser_2008R2_uninstall.log"},
    {"Microsoft SQL Server 2008 Setup Support Files (1)", "{D441BD04-E548-4F8E-97A4-1B66135BAAA8}", "{B40EE88B-400A-4266-A17B-E3DE64E94431}", "tarn_sqlsetupsupportfiles_2008R2_1_uninstall.log"},
    {"Microsoft SQL Server 2008 Setup Support Files (2)", "", "{6292D514-17A4-403F-98F9-E150F10C043D}", "tarn_sqlsetupsupportfiles_2008R2_2_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 Setup (English) (1)", "", "{74964326-CB2C-413B-B574-C4A90B8033E3}", "tarn_sqlsetupfiles_2008R2_1_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 Setup (English) (2)", "", "{01078B88-2981-4F75-96B0-8B22E2D2DE03}", "tarn_sqlsetupfiles_2008R2_2_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 Native Client (SQLExpress)", "{185292F7-7C0A-4F72-B2CC-CBEBD40B050E}", "{471AAD2C-9078-4DAC-BD43-FA10FB7C3FCE}", "tarn_sqlnativeclient_2008R2_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 Native Client (StandAlone)", "{4AB6A079-178B-4144-B21F-4D1AE71666A2}", "{2180B33F-3225-423E-BBC1-7798CFD3CD1F}", "tarn_sqlnativeclient_2008R2_SA_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 Native Client (SQL2016 Upgrade)", "", "{E534493E-80D2-4E37-8020-3ECAC55D9DB5}", "tarn_sqlnativeclient_2008R2_UPGRADE_uninstall.log"},
    {"Microsoft SQL Server 2012 Native Client (SQLExpress)(1)", "", "{1385D3DB-8E80-427B-91D2-B7535862B8E4}", "tarn_sqlnativeclient_2012_1_uninstall.log"},
    {"Microsoft SQL Server 2012 Native Client (SQLExpress)(2)", "", "{9D93D367-A2CC-4378-BD63-79EF3FE76C78}", "tarn_sqlnativeclient_2012_2_uninstall.log"},
    {"Microsoft SQL Server 2008 R2 RsFx Driver (1)", "{33AE9E89-47C9-4A0D-9E9D-BDD6966A3804}", "{D8C23BDE-4748-44D9-A9DD-8AB64EB18BE3}", "tarn_sqlrsfx_driver_1_2008R2.log"},
    {"Microsoft SQL Server 2008 R2 RsFx Driver (2)", "", "{8FB7A1C3-87C4-4933-BE1D-6372CAF6A72E}", "tarn_sqlrsfx_driver_2_2008R2.log"},
    {"SQL Server 2016 Database Engine Services (1)", "", "{050B443D-9AEB-4847-B92A-E7DD886DCFE1}", "tarn_sqldbengineservices_2016_1_uninstall.log"},
    {"SQL Server 2016 Database Engine Services (2)", "", "{0C457EC3-E998-4041-B856-908D5A2C1708}", "tarn_sqldbengineservices_2016_2_uninstall.log"},
    {"SQL Server 2016 Database Engine Services (3)", "", "{0CF485A6-6486-4E5A-B1B8-A32EF067DB05}", "tarn_sqldbengineservices_2016_3_uninstall.log"},
    {"SQL Server 2016 Database Engine Services (4)", "", "{51574D2C-DE28-4441-BDC2-967F0FFC0918}", "tarn_sqldbengineservices_2016_4_uninstall.log"},
    {"Microsoft VSS Writer for SQL Server 2016", "", "{3E013EB4-FF9E-4CCA-BAB6-318932614FAE}", "tarn_sqlvsswriter_2016_uninstall.log"},
    {"Microsoft SQL Server Data-Tier Application Framework (x86)", "{5084D16B-E1D2-4F25-8B86-A03B4F9E1A72}", "{5084D16B-E1D2-4F25-8B86-A03B4F9E1A72}", "tarn_sql_datatier_framework_2016_uninstall.log"},
    {"Microsoft SQL Server 2016 T-SQL ScriptDom (1)", "", "{C78CC1C8-D0DF-4F47-BA93-F3AE6E80E047}", "tarn_sql_tsqlscriptdom_2016_1_uninstall.log"},
    {"Microsoft SQL Server 2016 T-SQL ScriptDom (2)", "", "{4E5A8BEC-BEB0-4E74-8B0D-8C6728697A0A}", "tarn_sql_tsqlscriptdom_2016_2_uninstall.log"},
    {"Microsoft SQL Server 2016 T-SQL Language Service", "", "{FE3BF1DD-677E-4793-9770-C07AECC88882}", "tarn_sql_languageservice_2016_uninstall.log"},
    {"Microsoft SQL Server 2016 Setup (1)", "", "{0AE831BC-F2A8-4DE2-8FBF-68B220611A7F}", "tarn_sqlsetupfiles_2016_1_uninstall.log"},
    {"Microsoft SQL Server 2016 Setup (2)", "", "{0FDFF68C-E6E6-414E-AB66-B9AA896A5491}", "tarn_sqlsetupfiles_2016_2_uninstall.log"},
    {"Microsoft SQL Server 2016 Setup (3)", "", "{97D51F01-AF30-4C89-9EF8-FEB73C17C382}", "tarn_sqlsetupfiles_2016_3_uninstall.log"},
    {"Microsoft ODBC Driver 13 for SQL Server (1)", "", "{825D262D-B676-4EAE-9BB6-F7AAD4707919}", "tarn_sql_odbc_driver_2016_1_uninstall.log"},
    {"Microsoft ODBC Driver 13 for SQL Server (2)", "", "{A5B9FE63-24F8-49BF-B657-FEA9342696B0}", "tarn_sql_odbc_driver_2016_2_uninstall.log"},
    {"Browser for SQL Server 2016", "{5B860485-0F07-41DC-BA8C-3A839A141FBA}", "", "tarn_sql_browser_2016_uninstall.log"},
    {"Microsoft ODBC Driver 17 for SQL Server", "", "{787F8536-654C-4DD4-AD3F-22B529F8F339}", "tarn_sql_odbc_driver_2017_uninstall.log"},
    {"Microsoft OLE DB Driver for SQL Server", "", "{9AA0AFFA-EDB6-4B66-9FD7-BBC828D88B47}", "tarn_sql_oledb_driver_2017_uninstall.log"},
    {"SQL Server 2019 XEvent", "", "{228C3DC2-695E-4FC7-87E4-6A9CE905DA9B}", "tarn_sql_server_2019_xevent_uninstall.log"},
    {"Microsoft SQL Server 2019 T-SQL Language Service", "", "{31D27B41-A051-49D8-907A-62E0F4A2188C}", "tarn_sql_tsqllanguage_2019_uninstall.log"},
    {"SQL Server 2019 Common Files", "", "{5E4344C9-8B97-4ED9-8760-57E221C240F4}", "tarn_sql_commonfiles_2019_uninstall.log"},
    {"SQL Server 2019 Shared Management Objects (1)", "", "{6213D6CB-D258-47A3-B1A0-EE1E5C080DCF}", "tarn_sql_sharedmanagementobjects_2019_1_uninstall.log"},
    {"SQL Server 2019 Shared Management Objects (2)", "", "{A8581199-F913-443B-B058-8E8BF317E71C}", "tarn_sql_sharedmanagementobjects_2019_2_uninstall.log"},
    {"SQL Server 2019 Shared Management Objects Extensions (1)", "", "{8DDAEBCA-4267-4E16-9FE0-D87F21D36891}", "tarn_sql_sharedmanagementobjects_ext_2019_1_uninstall.log"},
    {"SQL Server 2019 Shared Management Objects Extensions (2)", "", "{C7E6D4B7-CB10-4239-BA04-D9339B39D0BD}", "tarn_sql_sharedmanagementobjects_ext_2019_2_uninstall.log"},
    {"SQL Server 2019 Connection Info", "", "{99B940D5-1A49-4B6C-B26C-6A88B2C061CA}", "tarn_sql_server_connectioninfo_2019_uninstall.log"},
    {"SQL Server 2019 Database Engine Services", "", "{A60B3D8E-5311-4BF1-AF7A-D1AC15F9152E}", "tarn_sql_server_database_engine_services_2019_uninstall.log"},
    {"SQL Server 2019 Database Engine Shared", "", "{DE5B7937-D5B5-4157-BC30-BB87F021CFF0}", "tarn_sql_server_database_engine_shared_2019_uninstall.log"},
    {"Microsoft VSS Writer for SQL Server 2019", "", "{2C33F4D4-E9A5-4DE1-ACFE-3A13464E6703}", "tarn_sqlvsswriter_2019_uninstall.log"},
    {"Sql Server Customer Experience Improvement Program", "", "{F31183CF-E10F-4DE1-BB59-6C0FF38E481E}", "tarn_sql_customer_improvement_program_2019_uninstall.log"},
    {"Microsoft SQL Server 2019 Setup (English)", "", "{FB190D18-6816-498B-88AB-5E4DEBEC0EC5}", "tarn_sql_server_setup_2019_uninstall.log"},
    {"SQL Server 2019 DMF", "", "{FC8DC283-4A85-467F-8D0E-2FE4606DCCA1}", "tarn_sql_server_DMF_2019_uninstall.log"},
    {"Browser for SQL Server 2019", "{5E366957-8D78-4BB5-A790-96F97A9766BD}", "", "tarn_sql_server_browser_2019_uninstall.log"},
};

// Packages of the host that outlive their uninstall (the cleaner is tried for them).
const std::set<std::string> kStays = {"{FB190D18-6816-498B-88AB-5E4DEBEC0EC5}", "{BF9BF038-FE03-429D-9B26-2FA0FD756052}"};

// Builds the command expected for a package: /x uninstalls it, /L*v writes a verbose log to the
// given file, and the last two switches suppress dialogs and restarts, so that the list can be
// worked through in one go. The path is quoted, the code is not. The one row with an extra
// property does not fit this form and is built in its test.
std::string ToolLine(const ToolRow& row, const std::string& code) {
  return std::string("MsiExec.exe /x ") + code + " /L*v \"C:\\Windows\\Temp\\" + row.log + "\" /quiet /norestart";
}

// A host on which each code of the tool table is registered, with the setup program of the 2016
// edition alone, some hidden installer products, and services in different states: SQLWriter runs,
// SQLBrowser is stopped and MSSQL$SQLEXPRESS is paused.
class SqlServerHost : public ZapHost {
 protected:
  void SetUp() override { Load("sqlserver"); }
};

// The editions whose setup program is missing leave no line in the log, not even their heading.
// The one setup that runs ends with 1; this is logged and the function returns normally.
TEST_F(SqlServerHost, AnEditionRunsOnlyWhereItsSetupProgramIs) {
  UninstallSQLServer();
  const std::string setup =
      "\"C:\\Program Files\\Microsoft SQL Server\\130\\Setup Bootstrap\\SQLServer2016\\setup.exe\" "
      "/ACTION=Uninstall /FEATURES=SQL /INSTANCENAME=SQLEXPRESS /QS";
  EXPECT_EQ(Log(), "Uninstall Microsoft SQL Server installation\n"
                   "\tUninstall Microsoft SQL Server 2016\n" +
                       ExecLines(2, setup, 1));
  EXPECT_EQ(Execs(), std::vector<std::string>{setup + " => 1"});
  // Nothing has changed on the host: the failed setup removed nothing, and this step does not
  // clear up after it. Folders and keys are left to later steps of the full run.
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(Indent(), 0);
}

// Expected log and program starts are built from the table above in the same pass, so a row that
// is left out, run twice or moved shows up in both. The exit codes appear only among the starts,
// because this step logs a heading for a tool but not its command or result.
TEST_F(SqlServerHost, EveryToolInTableOrderAndTheCleanerWithoutItsProgram) {
  UninstallSQLTools();
  std::string expected = "Uninstall Microsoft SQL Server Tools\n";
  std::vector<std::string> execs;
  std::string registry;
  for (const auto& row : kTools) {
    // Within a row the 64-bit code comes first. The first Setup Support Files row has two
    // different codes and gives two uninstalls, the second marked " (win32)". The Data-Tier row
    // has the same code twice and gives one, without the mark. The 2008R2 Browser row has only a
    // 32-bit code, so its single heading carries the mark.
    for (bool win32 : {false, true}) {
      const std::string code = win32 ? row.code32 : row.code64;
      // A code registered in both views goes from both with its first uninstall.
      if (code.empty() || (win32 && code == row.code64)) continue;
      const std::string tag = win32 ? " (win32)" : "";
      expected += std::string("\tUninstalling ") + row.label + tag + "\n";
      // One package takes a property that accepts its licence terms, placed between the code and
      // the log switch. The whole command is written out here, so a change to ToolLine has to be
      // repeated in it.
      std::string line = ToolLine(row, code);
      if (std::string(row.label) == "Microsoft SQL Server 2012 Native Client (SQLExpress)(2)")
        line = "MsiExec.exe /x " + code +
               " IACCEPTSQLNCLILICENSETERMS=YES /L*v \"C:\\Windows\\Temp\\tarn_sqlnativeclient_2012_2_uninstall.log\" "
               "/quiet /norestart";
      const std::string exit = code == "{BF9BF038-FE03-429D-9B26-2FA0FD756052}" ? "1603" : "0";
      execs.push_back(line + " => " + exit);
      // What counts is whether the package is still registered, not how its uninstall ended. The
      // Browser package ends with 1603 and stays; the 2019 Setup package ends with 0 and stays as
      // well, and the cleaner is tried for both.
      if (kStays.count(code)) {
        // The cleaner's program does not exist on this host, so the start itself fails with error
        // 2, file not found, in place of an exit code. The attempt is still logged, and the loop
        // goes on with the next code.
        const std::string zap = "\"C:\\Zap\\msizap.exe\" T! " + code + " //nologo";
        expected += std::string("\t\tZap ") + row.label + " leftovers" + tag + "\n\t\tDEBUG: " + zap + "\n";
        execs.push_back(zap + " => error 2");
      }
    }
  }
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Execs(), execs);
  // Every registration but the two that stay has gone.
  const std::string diff = Diff();
  for (const auto& row : kTools) {
    for (const char* code : {row.code32, row.code64}) {
      // An empty code stands for no registration, so there is no key to look for.
      if (!*code) continue;
      const std::string view = code == row.code32 ? "Wow6432Node\\" : "";
      // The line feed at the end makes this the line of the key itself. Without it the text would
      // also match the lines of the key's values, which begin with the same path.
      const std::string line = "- HKEY_LOCAL_MACHINE\\SOFTWARE\\" + view +
                               "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code + "\n";
      // Checks both directions at once: a registration must be in the diff exactly when it is not
      // among the two that stay. With the Browser code the right side is false, so finding its
      // line would be the failure.
      EXPECT_EQ(diff.find(line) != std::string::npos, !kStays.count(code)) << line;
    }
  }
  // The plus sign marks a file that was added: the package with the extra property has to log
  // under the path given in its command. The text stops at the bracket, so the size of the file is
  // left open.
  EXPECT_NE(diff.find("+ C:\\Windows\\Temp\\tarn_sqlnativeclient_2012_2_uninstall.log ("), std::string::npos);
  EXPECT_EQ(Indent(), 0);
}

// The three codes differ in their last digit only. They occur here in the usual form for commands
// and values, and further down in the packed form that Windows Installer uses for its key names; a
// change here has to be carried over to those keys by hand.
const char* const kHiddenA = "{6A1A4B5C-0D0E-4F10-9A11-B2C3D4E5F601}";
const char* const kHiddenB = "{6A1A4B5C-0D0E-4F10-9A11-B2C3D4E5F602}";
const char* const kHiddenF = "{6A1A4B5C-0D0E-4F10-9A11-B2C3D4E5F606}";

TEST_F(SqlServerHost, HiddenProductsGoWhateverTheirUninstallSays) {
  // The products are sought by the beginning of their display names, newest edition first, and
  // this sets the order of the starts below. A start uses /X with /qn although the registered
  // string says /I, since /I would install or configure the package instead of removing it.
  UninstallHiddenSQLTools();
  const std::string a = std::string("MsiExec.exe /X") + kHiddenA + " /qn";
  const std::string b = std::string("MsiExec.exe /X") + kHiddenB + " /qn";
  const std::string f = std::string("MsiExec.exe /X") + kHiddenF + " /qn";
  // The 2012 entry has no UninstallString: reading it fails with error 2, the error is logged one
  // level deeper, and the search goes on with 2008. The mark "(Win32)" is added by the removal for
  // an entry found in the 32-bit view; the display name in the registry, seen in the diff below,
  // does not have it.
  EXPECT_EQ(Log(), std::string("Uninstall hidden Microsoft SQL Tools\n") +
                       "\tChecking for references of SQL Product: SQL Server 2019\n"
                       "\t\tUninstalling SQL Server 2019 Shared Features\n" +
                       ExecLines(2, b, 1603) +
                       "\tChecking for references of SQL Product: SQL Server 2016\n"
                       "\t\tUninstalling Microsoft SQL Server 2016 (64-bit) Express\n" +
                       ExecLines(2, a, 0) +
                       "\tChecking for references of SQL Product: SQL Server 2012\n"
                       "\t\tERROR: Exception caught\n"
                       "\t\t\tzyn::WindowsError: [WinError 2] The system cannot find the file specified.: "
                       "UninstallString\n"
                       "\t\t\t\n"
                       "\tChecking for references of SQL Product: SQL Server 2008\n"
                       "\t\tUninstalling Microsoft SQL Server 2008 Setup Support Files (Win32)\n" +
                       ExecLines(2, f, 0));
  // The extra parentheses keep the macro from taking the commas of the braced list as separators
  // between its own arguments.
  EXPECT_EQ(Execs(), (std::vector<std::string>{b + " => 1603", a + " => 0", f + " => 0"}));
  const std::string products =
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
  const std::string products32 =
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18"
      "\\Products\\";
  // The packed form of the three codes: the first three groups are reversed as a whole, and in the
  // last two each pair of digits is swapped. So 6A1A4B5C becomes C5B4A1A6, 0D0E becomes E0D0, 4F10
  // becomes 01F4, 9A11 becomes A911, and B2C3D4E5F601 becomes 2B3C4D5E6F10.
  const std::string pa = "C5B4A1A6E0D001F4A9112B3C4D5E6F10", pb = "C5B4A1A6E0D001F4A9112B3C4D5E6F20",
                    pf = "C5B4A1A6E0D001F4A9112B3C4D5E6F60";
  // The second product is gone although its uninstall ended with 1603, while the 2012 entry that
  // could not be read is not listed and therefore stays. The lines follow the order of the
  // registry, so the 2016 product precedes the 2019 one here, the other way round than in the log.
  EXPECT_EQ(Diff(),
            "[registry]\n" + products + pa + "\n" + products + pa + "\\InstallProperties\n" + products + pa +
                "\\InstallProperties \"DisplayName\"=\"Microsoft SQL Server 2016 (64-bit) Express\"\n" + products + pa +
                "\\InstallProperties \"UninstallString\"=\"MsiExec.exe /I" + kHiddenA + "\"\n" + products + pb + "\n" +
                products + pb + "\\InstallProperties\n" + products + pb +
                "\\InstallProperties \"DisplayName\"=\"SQL Server 2019 Shared Features\"\n" + products + pb +
                "\\InstallProperties \"UninstallString\"=\"MsiExec.exe /I" + kHiddenB + "\"\n" + products32 + pf +
                "\n" + products32 + pf + "\\InstallProperties\n" + products32 + pf +
                "\\InstallProperties \"DisplayName\"=\"Microsoft SQL Server 2008 Setup Support Files\"\n" +
                products32 + pf + "\\InstallProperties \"UninstallString\"=\"MsiExec.exe /I" + kHiddenF + "\"\n");
  EXPECT_EQ(Indent(), 0);
}

// The full run over the host whose setup ends with 1. The registry clean-up near the end deletes
// the very uninstall keys that show whether SQL Server is still installed, so a look at the
// registry after it would find nothing wrong. The closing error line proves that the failure is
// established before that and remembered.
TEST_F(SqlServerHost, AFailedSetupIsReportedThoughTheRegistryCleanUpTookItsKeys) {
  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string log = Log();
  // Each service stands for one course of the loop: SQLWriter stops at once, SQLBrowser is already
  // stopped and is only deleted, the agent needs two polls, and the telemetry service does not
  // exist. The paused engine can be neither stopped nor deleted; Service::Stop throws, and the
  // exception ends the loop over the services but not the run, which goes on with the folders.
  const std::string services =
      "\tStopping SQLWriter\n"
      "\tDeleting SQLWriter\n"
      "\tDeleting SQLBrowser\n"
      "\tStopping SQLAgent$SQLEXPRESS\n"
      "SERVICE_STOP_PENDING\n"
      "SERVICE_STOP_PENDING\n"
      "\tDeleting SQLAgent$SQLEXPRESS\n"
      "\tDEBUG: SQLTELEMETRY$SQLEXPRESS not found\n"
      "\tStopping MSSQL$SQLEXPRESS\n"
      "\t\tERROR: Exception caught\n"
      "\t\t\tzyn::zap::ServiceStateError: Service MSSQL$SQLEXPRESS cannot be stopped: it is SERVICE_PAUSED, not "
      "SERVICE_RUNNING\n"
      "\t\t\t\n"
      "Cleanup folderpaths\n";
  EXPECT_NE(log.find("\tUninstall Microsoft SQL Server 2016\n"), std::string::npos) << log;
  EXPECT_NE(log.find(services), std::string::npos) << log;
  const std::string tail =
      "Cleanup SQL Folder Leftovers\n"
      "\tRemove folderpath C:\\Program Files\\Microsoft SQL Server\n"
      "\tRemove folderpath C:\\Program Files (x86)\\Microsoft SQL Server\n"
      "Cleanup registry keys\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\n"
      "\tRemove regkey(Win32): HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft SQL Server 13\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft SQL Server "
      "SQLServer2016\n"
      "Cleanup registry values\n"
      "\n"
      "\n"
      "*** Cleanup of your system has FINISHED! ***\n"
      "ERROR: Microsoft SQL Server could not be uninstalled correctly. Please remove manually before reinstalling "
      "your Server!\n"
      "\n"
      "\n"
      "WARNING: *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***\n";
  // Stops the test if the log is too short. The unsigned subtraction below would otherwise wrap
  // around to a huge position, and substr would throw instead of giving a readable failure.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  const std::string diff = Diff();
  // The key is really gone at the end of the run, which is what makes the error line in the log
  // worth checking.
  EXPECT_NE(diff.find("- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft SQL "
                      "Server 13\n"),
            std::string::npos);
  // The service after the paused one stays.
  EXPECT_EQ(diff.find("MSSQLServerADHelper100"), std::string::npos) << diff;
  EXPECT_EQ(window.reboot, 1);
  EXPECT_EQ(Indent(), 0);
}

// The bare host comes first as the counter-check: without any key the answer has to be true, so a
// false further down can only come from the key that was loaded. Six names in two views make
// twelve cases, each of them with its sibling.
TEST_F(ZapHost, EachVerificationKeyInEitherViewMeansSQLServerIsNotGone) {
  LoadWith("empty", "");
  EXPECT_TRUE(SQLCorrectUninstalled());
  // Two names for each of the three editions, 2008 R2, 2016 and 2019. Either name alone is enough
  // to count as still installed.
  const char* keys[] = {"Microsoft SQL Server 10", "Microsoft SQL Server 2008 R2",      "Microsoft SQL Server 13",
                        "Microsoft SQL Server SQLServer2016", "Microsoft SQL Server 15", "Microsoft SQL Server SQL2019"};
  for (const char* key : keys) {
    for (const char* view : {"", "Wow6432Node\\"}) {
      // Adds the view and the key to a failure message, which would otherwise give only the line
      // that all the cases share.
      SCOPED_TRACE(std::string(view) + key);
      LoadWith("empty", std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + view +
                            "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key + "]\r\n");
      EXPECT_FALSE(SQLCorrectUninstalled());
      // A sibling whose name only begins like it does not count.
      LoadWith("empty", std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + view +
                            "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key + " Extra]\r\n");
      EXPECT_TRUE(SQLCorrectUninstalled());
    }
  }
}

// No setup program runs here and nothing is removed, so the error line can only come from the key
// that was left behind. It lies in the 32-bit view, and the empty diff shows that the registry
// clean-up does not take this key.
TEST_F(ZapHost, ALeftOver2008R2KeyGivesTheErrorLine) {
  LoadWith("empty",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft SQL "
           "Server 2008 R2]\r\n");
  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string tail =
      "*** Cleanup of your system has FINISHED! ***\n"
      "ERROR: Microsoft SQL Server could not be uninstalled correctly. Please remove manually before reinstalling "
      "your Server!\n"
      "\n"
      "\n"
      "WARNING: *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***\n";
  const std::string log = Log();
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(Diff(), "");
}

// A host with both engines and nothing else of the server; everything the engines leave
// goes, and the run ends without the SQL Server error line.
class EnginesHost : public ZapHost {
 protected:
  // Unlike on the two hosts above, the uninstallers here succeed and take their own registrations
  // with them.
  void SetUp() override { Load("engines"); }
};

// Runs the whole sequence and compares the complete log, the program starts and the diff. A new
// step, a changed text or a different order anywhere in the sequence will therefore fail here,
// even when it has nothing to do with the two engines.
TEST_F(EnginesHost, AFullCleanUpRemovesBothEngines) {
  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string setup =
      "\"C:\\Program Files\\Microsoft SQL Server\\150\\Setup Bootstrap\\SQL2019\\setup.exe\" "
      "/ACTION=Uninstall /FEATURES=SQL /INSTANCENAME=SQLEXPRESS /QS";
  const std::string tool =
      "MsiExec.exe /x {5E4344C9-8B97-4ED9-8760-57E221C240F4} "
      "/L*v \"C:\\Windows\\Temp\\tarn_sql_commonfiles_2019_uninstall.log\" /quiet /norestart";
  const std::string hidden = "MsiExec.exe /X{3C5A1E2B-7D8F-4A9B-8C1D-2E3F4A5B6C7D} /qn";
  // The engine's and the agent's service are reported as not found because the setup has already
  // removed them, while SQLWriter and SQLBrowser remain for the service step. The two product
  // folders are named twice, since the folder step works from the paths collected at the start and
  // logs them without regard to what has gone since. No uninstall key of SQL Server appears under
  // the registry step, and the error line after the closing message is missing, because the setup
  // succeeded.
  const std::string expected =
      std::string("Retrieving installation paths\n") +
      "\tAdd path: C:\\Tarn\\PostgreSQL\\data\n"
      "\tAdd path: C:\\Tarn\\PostgreSQL\n"
      "Killing Zynaro / Velmar Processes\n"
      "Stopping UM Services\n"
      "Uninstalling msi packages\n"
      "Uninstalling exe packages\n" +
      TaskLines({1, 1, 1, 1}) +
      "\tDEBUG: XLogonService not found\n"
      "\tDEBUG: Tomcat6 not found\n"
      "\tDEBUG: Tomcat8 not found\n"
      "Deleting shares\n"
      "\tStopping TarnPostgreSQL\n"
      "\tDeleting TarnPostgreSQL\n"
      "Remove folderpath C:\\Tarn\\PostgreSQL\\data\n"
      "Remove folderpath C:\\Tarn\\PostgreSQL\n"
      "PostgreSQL Instances: ['postgresql-x64-13']\n"
      "\tUninstalling PostgreSQL instance \"PostgreSQL 13\"...\n" +
      ExecLines(1, kPgUninstall, 0) +
      // The uninstaller took its service.
      "\t\tDEBUG: postgresql-x64-13 not found\n"
      "\tRemove folderpath C:\\Program Files\\PostgreSQL\\13\\data\n"
      "\tRemove folderpath C:\\Program Files\\PostgreSQL\\13\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\PostgreSQL Global Development Group\n"
      "Uninstall Microsoft SQL Server installation\n"
      "\tUninstall Microsoft SQL Server 2019\n" +
      ExecLines(2, setup, 0) +
      "Uninstall Microsoft SQL Server Tools\n"
      "\tUninstalling SQL Server 2019 Common Files\n"
      "Uninstall hidden Microsoft SQL Tools\n"
      "\tChecking for references of SQL Product: SQL Server 2019\n"
      "\t\tUninstalling SQL Server 2019 Database Engine Shared\n" +
      ExecLines(2, hidden, 0) +
      "\tChecking for references of SQL Product: SQL Server 2016\n"
      "\tChecking for references of SQL Product: SQL Server 2012\n"
      "\tChecking for references of SQL Product: SQL Server 2008\n"
      "\tStopping SQLWriter\n"
      "\tDeleting SQLWriter\n"
      "\tDeleting SQLBrowser\n"
      "\tDEBUG: SQLAgent$SQLEXPRESS not found\n"
      "\tDEBUG: SQLTELEMETRY$SQLEXPRESS not found\n"
      "\tDEBUG: MSSQL$SQLEXPRESS not found\n"
      "\tDEBUG: MSSQLServerADHelper100 not found\n"
      // Found by the first step, gone by now.
      "Cleanup folderpaths\n"
      "\tRemove folderpath C:\\Tarn\\PostgreSQL\\data\n"
      "\tRemove folderpath C:\\Tarn\\PostgreSQL\n"
      "Cleanup Program - and AppData\n"
      "Cleanup SQL Folder Leftovers\n"
      "\tRemove folderpath C:\\Program Files\\Microsoft SQL Server\n"
      "Cleanup registry keys\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\n"
      "Cleanup registry values\n"
      "\n"
      "\n"
      "*** Cleanup of your system has FINISHED! ***\n"
      "\n"
      "\n"
      "WARNING: *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***\n";
  EXPECT_EQ(Log(), expected);
  // The four task deletions end with 1 and the run goes on regardless. The package of the tool
  // table is seen here with its full command, whereas the log has only its heading.
  EXPECT_EQ(Execs(), (std::vector<std::string>{
                         "schtasks.exe /Delete /TN Tarn_Defrag /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Dangling /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Tomcat /F => 1",
                         "schtasks.exe /Delete /TN Start_ProductStarter /F => 1",
                         std::string(kPgUninstall) + " => 0",
                         setup + " => 0",
                         tool + " => 0",
                         hidden + " => 0",
                     }));
  const std::string uninstall = "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // The key name is the packed form of the hidden product's code: 3C5A1E2B becomes B2E1A5C3, 7D8F
  // becomes F8D7, 4A9B becomes B9A4, and the remaining digits are swapped in pairs.
  const std::string product =
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
      "B2E1A5C3F8D7B9A4C8D1E2F3A4B5C6D7";
  const std::string instance = "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-13";
  // The diff does not tell who removed a thing: lines for what the uninstallers took stand beside
  // those for what the steps deleted themselves. The engine's service is listed although the log
  // calls it not found, because it existed before the run. The one added file is the installer log
  // of the tool, whose size is obtained from the command and the code instead of being written
  // out.
  const std::string expectedDiff =
      std::string("[registry]\n") +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Base Directory\"=\"C:\\\\Tarn\\\\PostgreSQL\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Data Directory\"=\"C:\\\\Tarn\\\\PostgreSQL\\\\data\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\PostgreSQL \"Service ID\"=\"TarnPostgreSQL\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\PostgreSQL\\Installations\n" +
      instance + "\n" +
      instance + " \"Base Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\13\"\n" +
      instance + " \"Data Directory\"=\"C:\\\\Program Files\\\\PostgreSQL\\\\13\\\\data\"\n" +
      instance + " \"Service ID\"=\"postgresql-x64-13\"\n" +
      instance + " \"Branding\"=\"PostgreSQL 13\"\n" +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\150\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\150\\Bootstrap\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\150\\Bootstrap "
      "\"BootstrapDir\"=\"C:\\\\Program Files\\\\Microsoft SQL Server\\\\150\\\\Setup Bootstrap\\\\\"\n" +
      uninstall + "PostgreSQL 13\n" + uninstall +
      "PostgreSQL 13 \"UninstallString\"=\"\\\"C:\\\\Program Files\\\\PostgreSQL\\\\13\\\\uninstall-postgresql.exe\\\"\"\n" +
      uninstall + "Microsoft SQL Server 15\n" + uninstall +
      "Microsoft SQL Server 15 \"DisplayName\"=\"Microsoft SQL Server 2019\"\n" + uninstall +
      "Microsoft SQL Server SQL2019\n" + uninstall +
      "Microsoft SQL Server SQL2019 \"DisplayName\"=\"Microsoft SQL Server 2019 (64-bit)\"\n" + uninstall +
      "{5E4344C9-8B97-4ED9-8760-57E221C240F4}\n" + uninstall +
      "{5E4344C9-8B97-4ED9-8760-57E221C240F4} \"DisplayName\"=\"SQL Server 2019 Common Files\"\n" + product + "\n" +
      product + "\\InstallProperties\n" + product +
      "\\InstallProperties \"DisplayName\"=\"SQL Server 2019 Database Engine Shared\"\n" + product +
      "\\InstallProperties \"UninstallString\"=\"MsiExec.exe /I{3C5A1E2B-7D8F-4A9B-8C1D-2E3F4A5B6C7D}\"\n" +
      "[files]\n"
      "- C:\\Program Files\\Microsoft SQL Server\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\150\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\150\\Setup Bootstrap\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\150\\Setup Bootstrap\\SQL2019\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\150\\Setup Bootstrap\\SQL2019\\setup.exe (2 bytes)\n"
      "- C:\\Program Files\\Microsoft SQL Server\\MSSQL15.SQLEXPRESS\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\MSSQL15.SQLEXPRESS\\Data\\\n"
      "- C:\\Program Files\\Microsoft SQL Server\\MSSQL15.SQLEXPRESS\\Data\\master.mdf (2 bytes)\n"
      "- C:\\Program Files\\PostgreSQL\\13\\\n"
      "- C:\\Program Files\\PostgreSQL\\13\\data\\\n"
      "- C:\\Program Files\\PostgreSQL\\13\\data\\PG_VERSION (2 bytes)\n"
      "- C:\\Program Files\\PostgreSQL\\13\\uninstall-postgresql.exe (2 bytes)\n"
      "- C:\\Tarn\\PostgreSQL\\\n"
      "- C:\\Tarn\\PostgreSQL\\data\\\n"
      "- C:\\Tarn\\PostgreSQL\\data\\PG_VERSION (2 bytes)\n"
      "+ C:\\Windows\\Temp\\tarn_sql_commonfiles_2019_uninstall.log (" +
      MsiLogSize(tool, "{5E4344C9-8B97-4ED9-8760-57E221C240F4}", false) + " bytes)\n" +
      "[services]\n"
      "- TarnPostgreSQL Running\n"
      "- postgresql-x64-13 Running\n"
      "- MSSQL$SQLEXPRESS Running\n"
      "- SQLAgent$SQLEXPRESS Running\n"
      "- SQLWriter Running\n"
      "- SQLBrowser Stopped\n";
  EXPECT_EQ(Diff(), expectedDiff);
  EXPECT_EQ(window.reboot, 1);
  EXPECT_EQ(Indent(), 0);
}

// The host is built in a folder of its own instead of being loaded from a named fixture, because
// it needs a missing variable together with a folder that a wrong path would hit.
TEST_F(ZapHost, AFolderVariableTheHostLacksGivesNoLeftoverRow) {
  // A 32-bit system has no PROGRAMFILES(X86): no "\Microsoft SQL Server" of the current drive.
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's folders.
  // Remains of an earlier run with the same id are deleted first, as they would otherwise become
  // part of the host.
  const fs::path dir = platform::test::Work() / ("zap-32bit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "registry");
  fs::create_directories(dir / "drives/C/Program Files/Microsoft SQL Server/80");
  // The bait: an unset variable taken as empty text would give the path "\Microsoft SQL Server",
  // which on drive C is this folder.
  fs::create_directories(dir / "drives/C/Microsoft SQL Server");
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // folder is loaded. The raw string needs its delimiter j because the variable's name ends in a
  // bracket followed by a quote, which would end a plain raw string.
  std::ofstream(dir / "host.json") << R"j({"name": "ZYN32", "os": {"bits": 32}, "process_bits": 32,
                                           "environment": {"PROGRAMFILES(X86)": null}})j";
  LoadFolder(dir);
  // One row, not two: the missing variable has to drop its row altogether instead of leaving a
  // shortened path in the list.
  EXPECT_EQ(SQLFolderLeftovers(), std::vector<std::string>{"C:\\Program Files\\Microsoft SQL Server"});
  CleanupSQLFolderLeftovers();
  EXPECT_EQ(Log(),
            "Cleanup SQL Folder Leftovers\n"
            "\tRemove folderpath C:\\Program Files\\Microsoft SQL Server\n");
  // Only the folder below Program Files is gone, with its content. The bait folder is not listed,
  // so it has survived.
  EXPECT_EQ(Diff(),
            "[files]\n"
            "- C:\\Program Files\\Microsoft SQL Server\\\n"
            "- C:\\Program Files\\Microsoft SQL Server\\80\\\n");
}

// Looks at the tables alone and needs no host. The order of the services matters as well as their
// names: as the run with the paused engine shows, a failure leaves the services after it
// untouched.
TEST(ZapDbTables, ListsAndCommands) {
  EXPECT_EQ(SQLServices, (std::vector<std::string>{"SQLWriter", "SQLBrowser", "SQLAgent$SQLEXPRESS",
                                                   "SQLTELEMETRY$SQLEXPRESS", "MSSQL$SQLEXPRESS",
                                                   "MSSQLServerADHelper100"}));
  EXPECT_STREQ(kSQLEditions[0].setupFolder, "SQLServer2008R2");
  EXPECT_STREQ(kSQLEditions[2].versionKey, "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\150");
  EXPECT_STREQ(kHiddenSQLProducts[3], "SQL Server 2008");
  // The removal's own table against the one above, row by row.
  ASSERT_EQ(kSQLTools.size(), std::size(kTools));
  for (std::size_t i = 0; i < kSQLTools.size(); ++i) {
    // Counts from one, so the number in a failure message is the row's place in the table.
    SCOPED_TRACE(i + 1);
    EXPECT_STREQ(kSQLTools[i].label, kTools[i].label);
    // A null code is compared as an empty text, the way the table above writes a missing package.
    EXPECT_STREQ(kSQLTools[i].code32 ? kSQLTools[i].code32 : "", kTools[i].code32);
    EXPECT_STREQ(kSQLTools[i].code64 ? kSQLTools[i].code64 : "", kTools[i].code64);
    EXPECT_STREQ(kSQLTools[i].logFile, kTools[i].log);
    // Row index 10 is the second 2012 Native Client package, the one whose command carries the
    // licence property. A row inserted before it moves the index, and this number has to move
    // along.
    EXPECT_EQ(kSQLTools[i].properties != nullptr, i == 10);
  }
}

}  // namespace
}  // namespace zyn::zap::test
