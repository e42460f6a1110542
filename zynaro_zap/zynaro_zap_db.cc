/*
 * Removes PostgreSQL and SQL Server from a Windows host, finding them by registry entries and by
 * fixed tables of product codes. The steps look up a registration, run the uninstaller it names or
 * a command built from a table, and then take away services, folders and registry keys that
 * remain. Failures in one product are caught and logged, so that the next is still tried. Log
 * folder and program folders come from the module state, so LoadModule has to run first. Folder
 * removal belongs after the uninstallers, because those start from files inside the folders;
 * SQLCorrectUninstalled then judges the result by the registry alone.
 */
#include "zynaro_zap/zynaro_zap_db.h"

#include <optional>

#include "support/host/W32Registry.h"
#include "zynaro_zap/zynaro_zap.h"
#include "zynaro_zap/zynaro_zap_util.h"

namespace zyn::zap {

// ---- tables ----

const std::vector<std::string> SQLServices = {"SQLWriter",        "SQLBrowser",       "SQLAgent$SQLEXPRESS",
                                              "SQLTELEMETRY$SQLEXPRESS", "MSSQL$SQLEXPRESS", "MSSQLServerADHelper100"};

// The second column is the key under which UninstallSQLServer looks for "Bootstrap"; the third is
// the folder below BootstrapDir that holds that edition's setup.exe. A wrong folder name raises no
// error: the edition is simply passed over as not installed.
const std::array<SQLEditionRow, 3> kSQLEditions = {{
    {"Microsoft SQL Server 2008 R2", "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\100", "SQLServer2008R2"},
    {"Microsoft SQL Server 2016", "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\130", "SQLServer2016"},
    {"Microsoft SQL Server 2019", "HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server\\150", "SQL2019"},
}};

// "%s" takes the full path of setup.exe, still unquoted; the quotes are added after filling. The
// command names the instance SQLEXPRESS, so an instance of another name is not what it uninstalls.
// /QS shows progress but waits for no input.
const char* const kSQLSetupTemplate = "%s /ACTION=Uninstall /FEATURES=SQL /INSTANCENAME=SQLEXPRESS /QS";

// A row can carry two product codes, one per registry view, and a null code means that the view is
// not tried for it. The Data-Tier Application Framework has the same code in both places, so it is
// looked up twice. Each row needs its own log file name, or a later uninstall would write over an
// earlier log. The last column holds extra MSI properties, null when none are needed.
const std::array<SQLToolRow, 45> kSQLTools = {{
    {"Microsoft SQL Server VSS Writer (SQL Server 2008R2)", nullptr, "{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}", "tarn_sqlvsswriter_2008R2_uninstall.log", nullptr},
    {"Microsoft SQL Server Browser (SQL Server 2008R2)", "{BF9BF038-FE03-429D-9B26-2FA0FD756052}", nullptr, "tarn_sqlbrowser_2008R2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 Setup Support Files (1)", "{D441BD04-E548-4F8E-97A4-1B66135BAAA8}", "{B40EE88B-400A-4266-A17B-E3DE64E94431}", "tarn_sqlsetupsupportfiles_2008R2_1_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 Setup Support Files (2)", nullptr, "{6292D514-17A4-403F-98F9-E150F10C043D}", "tarn_sqlsetupsupportfiles_2008R2_2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 R2 Setup (English) (1)", nullptr, "{74964326-CB2C-413B-B574-C4A90B8033E3}", "tarn_sqlsetupfiles_2008R2_1_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 R2 Setup (English) (2)", nullptr, "{01078B88-2981-4F75-96B0-8B22E2D2DE03}", "tarn_sqlsetupfiles_2008R2_2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 R2 Native Client (SQLExpress)", "{185292F7-7C0A-4F72-B2CC-CBEBD40B050E}", "{471AAD2C-9078-4DAC-BD43-FA10FB7C3FCE}", "tarn_sqlnativeclient_2008R2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 R2 Native Client (StandAlone)", "{4AB6A079-178B-4144-B21F-4D1AE71666A2}", "{2180B33F-3225-423E-BBC1-7798CFD3CD1F}", "tarn_sqlnativeclient_2008R2_SA_uninstall.log", nullptr},
    {"Microsoft SQL Server 2008 R2 Native Client (SQL2016 Upgrade)", nullptr, "{E534493E-80D2-4E37-8020-3ECAC55D9DB5}", "tarn_sqlnativeclient_2008R2_UPGRADE_uninstall.log", nullptr},
    {"Microsoft SQL Server 2012 Native Client (SQLExpress)(1)", nullptr, "{1385D3DB-8E80-427B-91D2-B7535862B8E4}", "tarn_sqlnativeclient_2012_1_uninstall.log", nullptr},
    {"Microsoft SQL Server 2012 Native Client (SQLExpress)(2)", nullptr, "{9D93D367-A2CC-4378-BD63-79EF3FE76C78}", "tarn_sqlnativeclient_2012_2_uninstall.log", "IACCEPTSQLNCLILICENSETERMS=YES"},
    {"Microsoft SQL Server 2008 R2 RsFx Driver (1)", "{33AE9E89-47C9-4A0D-9E9D-BDD6966A3804}", "{D8C23BDE-4748-44D9-A9DD-8AB64EB18BE3}", "tarn_sqlrsfx_driver_1_2008R2.log", nullptr},
    {"Microsoft SQL Server 2008 R2 RsFx Driver (2)", nullptr, "{8FB7A1C3-87C4-4933-BE1D-6372CAF6A72E}", "tarn_sqlrsfx_driver_2_2008R2.log", nullptr},
    {"SQL Server 2016 Database Engine Services (1)", nullptr, "{050B443D-9AEB-4847-B92A-E7DD886DCFE1}", "tarn_sqldbengineservices_2016_1_uninstall.log", nullptr},
    {"SQL Server 2016 Database Engine Services (2)", nullptr, "{0C457EC3-E998-4041-B856-908D5A2C1708}", "tarn_sqldbengineservices_2016_2_uninstall.log", nullptr},
    {"SQL Server 2016 Database Engine Services (3)", nullptr, "{0CF485A6-6486-4E5A-B1B8-A32EF067DB05}", "tarn_sqldbengineservices_2016_3_uninstall.log", nullptr},
    {"SQL Server 2016 Database Engine Services (4)", nullptr, "{51574D2C-DE28-4441-BDC2-967F0FFC0918}", "tarn_sqldbengineservices_2016_4_uninstall.log", nullptr},
    {"Microsoft VSS Writer for SQL Server 2016", nullptr, "{3E013EB4-FF9E-4CCA-BAB6-318932614FAE}", "tarn_sqlvsswriter_2016_uninstall.log", nullptr},
    {"Microsoft SQL Server Data-Tier Application Framework (x86)", "{5084D16B-E1D2-4F25-8B86-A03B4F9E1A72}", "{5084D16B-E1D2-4F25-8B86-A03B4F9E1A72}", "tarn_sql_datatier_framework_2016_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 T-SQL ScriptDom (1)", nullptr, "{C78CC1C8-D0DF-4F47-BA93-F3AE6E80E047}", "tarn_sql_tsqlscriptdom_2016_1_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 T-SQL ScriptDom (2)", nullptr, "{4E5A8BEC-BEB0-4E74-8B0D-8C6728697A0A}", "tarn_sql_tsqlscriptdom_2016_2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 T-SQL Language Service", nullptr, "{FE3BF1DD-677E-4793-9770-C07AECC88882}", "tarn_sql_languageservice_2016_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 Setup (1)", nullptr, "{0AE831BC-F2A8-4DE2-8FBF-68B220611A7F}", "tarn_sqlsetupfiles_2016_1_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 Setup (2)", nullptr, "{0FDFF68C-E6E6-414E-AB66-B9AA896A5491}", "tarn_sqlsetupfiles_2016_2_uninstall.log", nullptr},
    {"Microsoft SQL Server 2016 Setup (3)", nullptr, "{97D51F01-AF30-4C89-9EF8-FEB73C17C382}", "tarn_sqlsetupfiles_2016_3_uninstall.log", nullptr},
    {"Microsoft ODBC Driver 13 for SQL Server (1)", nullptr, "{825D262D-B676-4EAE-9BB6-F7AAD4707919}", "tarn_sql_odbc_driver_2016_1_uninstall.log", nullptr},
    {"Microsoft ODBC Driver 13 for SQL Server (2)", nullptr, "{A5B9FE63-24F8-49BF-B657-FEA9342696B0}", "tarn_sql_odbc_driver_2016_2_uninstall.log", nullptr},
    {"Browser for SQL Server 2016", "{5B860485-0F07-41DC-BA8C-3A839A141FBA}", nullptr, "tarn_sql_browser_2016_uninstall.log", nullptr},
    {"Microsoft ODBC Driver 17 for SQL Server", nullptr, "{787F8536-654C-4DD4-AD3F-22B529F8F339}", "tarn_sql_odbc_driver_2017_uninstall.log", nullptr},
    {"Microsoft OLE DB Driver for SQL Server", nullptr, "{9AA0AFFA-EDB6-4B66-9FD7-BBC828D88B47}", "tarn_sql_oledb_driver_2017_uninstall.log", nullptr},
    {"SQL Server 2019 XEvent", nullptr, "{228C3DC2-695E-4FC7-87E4-6A9CE905DA9B}", "tarn_sql_server_2019_xevent_uninstall.log", nullptr},
    {"Microsoft SQL Server 2019 T-SQL Language Service", nullptr, "{31D27B41-A051-49D8-907A-62E0F4A2188C}", "tarn_sql_tsqllanguage_2019_uninstall.log", nullptr},
    {"SQL Server 2019 Common Files", nullptr, "{5E4344C9-8B97-4ED9-8760-57E221C240F4}", "tarn_sql_commonfiles_2019_uninstall.log", nullptr},
    {"SQL Server 2019 Shared Management Objects (1)", nullptr, "{6213D6CB-D258-47A3-B1A0-EE1E5C080DCF}", "tarn_sql_sharedmanagementobjects_2019_1_uninstall.log", nullptr},
    {"SQL Server 2019 Shared Management Objects (2)", nullptr, "{A8581199-F913-443B-B058-8E8BF317E71C}", "tarn_sql_sharedmanagementobjects_2019_2_uninstall.log", nullptr},
    {"SQL Server 2019 Shared Management Objects Extensions (1)", nullptr, "{8DDAEBCA-4267-4E16-9FE0-D87F21D36891}", "tarn_sql_sharedmanagementobjects_ext_2019_1_uninstall.log", nullptr},
    {"SQL Server 2019 Shared Management Objects Extensions (2)", nullptr, "{C7E6D4B7-CB10-4239-BA04-D9339B39D0BD}", "tarn_sql_sharedmanagementobjects_ext_2019_2_uninstall.log", nullptr},
    {"SQL Server 2019 Connection Info", nullptr, "{99B940D5-1A49-4B6C-B26C-6A88B2C061CA}", "tarn_sql_server_connectioninfo_2019_uninstall.log", nullptr},
    {"SQL Server 2019 Database Engine Services", nullptr, "{A60B3D8E-5311-4BF1-AF7A-D1AC15F9152E}", "tarn_sql_server_database_engine_services_2019_uninstall.log", nullptr},
    {"SQL Server 2019 Database Engine Shared", nullptr, "{DE5B7937-D5B5-4157-BC30-BB87F021CFF0}", "tarn_sql_server_database_engine_shared_2019_uninstall.log", nullptr},
    {"Microsoft VSS Writer for SQL Server 2019", nullptr, "{2C33F4D4-E9A5-4DE1-ACFE-3A13464E6703}", "tarn_sqlvsswriter_2019_uninstall.log", nullptr},
    {"Sql Server Customer Experience Improvement Program", nullptr, "{F31183CF-E10F-4DE1-BB59-6C0FF38E481E}", "tarn_sql_customer_improvement_program_2019_uninstall.log", nullptr},
    {"Microsoft SQL Server 2019 Setup (English)", nullptr, "{FB190D18-6816-498B-88AB-5E4DEBEC0EC5}", "tarn_sql_server_setup_2019_uninstall.log", nullptr},
    {"SQL Server 2019 DMF", nullptr, "{FC8DC283-4A85-467F-8D0E-2FE4606DCCA1}", "tarn_sql_server_DMF_2019_uninstall.log", nullptr},
    {"Browser for SQL Server 2019", "{5E366957-8D78-4BB5-A790-96F97A9766BD}", nullptr, "tarn_sql_server_browser_2019_uninstall.log", nullptr},
}};

// Searched for as case-sensitive parts of a display name, so "SQL Server 2008" also finds
// "Microsoft SQL Server 2008 R2 Setup (English)". A shorter entry such as "SQL Server" would take
// in products of every year.
const std::array<const char*, 4> kHiddenSQLProducts = {"SQL Server 2019", "SQL Server 2016", "SQL Server 2012",
                                                       "SQL Server 2008"};

// Windows Installer keeps the products installed for the whole machine here, under the SID of the
// local system account. The sub-keys are named by product codes in the installer's packed form,
// not in the braces form of kSQLTools, so the two cannot be compared directly.
const char* const kSystemProductsKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";

// Names of sub-keys of kUninstallKey, compared whole and not as prefixes. A single one that is
// still there makes SQLCorrectUninstalled answer false.
const std::array<const char*, 6> kSQLVerificationKeys = {
    "Microsoft SQL Server 10", "Microsoft SQL Server 2008 R2",      "Microsoft SQL Server 13",
    "Microsoft SQL Server SQLServer2016", "Microsoft SQL Server 15", "Microsoft SQL Server SQL2019"};

// The code is passed separately because a row may have two. For the second 2012 Native Client row
// this gives: MsiExec.exe /x {9D93D367-...} IACCEPTSQLNCLILICENSETERMS=YES /L*v
// "<installTemp>\tarn_sqlnativeclient_2012_2_uninstall.log" /quiet /norestart.
std::string SQLToolCommand(const SQLToolRow& row, const std::string& code) {
  std::string line = "MsiExec.exe /x " + code + " ";
  // Appended with its own trailing blank, so a row without properties leaves no gap and one with
  // them does not run into /L*v.
  if (row.properties) line += std::string(row.properties) + " ";
  // The log path is quoted because the temp folder may contain blanks. /norestart keeps one
  // package from rebooting the host in the middle of the clean-up.
  return line + "/L*v \"" + installTemp() + "\\" + row.logFile + "\" /quiet /norestart";
}

std::vector<std::string> SQLFolderLeftovers() {
  std::vector<std::string> out;
  // An unset variable must be skipped: with an empty prefix the result would be "\Microsoft SQL
  // Server", a path at the root of the current drive.
  for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)"})
    if (!env(var).empty()) out.push_back(env(var) + "\\Microsoft SQL Server");
  return out;
}

namespace {

// "C:\x\" and "C:\x" both give "C:\x\name".
std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name, without a leading backslash that would turn it into a
  // path from the drive's root.
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

std::string StripQuotes(const std::string& text) {
  // Only quotes at the two ends go; those inside the text stay. Text that is empty or made of
  // quotes alone gives an empty string, and this early return also keeps the subtraction below
  // from working on npos.
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, since an empty one is found at
  // every position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void RemoveFolderIfThere(const std::string& folder) {
  if (!FolderOrRefused(folder)) return;
  logger()->info("Remove folderpath " + EscapeLineBreaks(folder));
  removeDir(folder);
}

// A PostgreSQL's service and its two folders, data first.
void RemovePostgreSQLRemains(const std::string& serviceId, const std::string& dataFolder,
                             const std::string& baseFolder) {
  // The service goes first, because a running server keeps files in its data folder open and
  // Windows refuses to delete those. The data folder is handled separately since it may lie
  // outside the base folder.
  UninstallServices({serviceId});
  RemoveFolderIfThere(dataFolder);
  RemoveFolderIfThere(baseFolder);
}

// "['a', 'b']"
std::string ListText(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
  return out + "]";
}

}  // namespace

// ---- steps ----

void uninstallPostgreSQL() {
  // Lives outside the try blocks because the parent key is needed again at the end, to delete
  // "PostgreSQL" through it. A parent that cannot be opened, for whatever reason, counts as
  // nothing to remove and is not logged.
  std::optional<Key> tarn;
  try {
    tarn.emplace(OpenKey("HKLM\\SOFTWARE\\Tarn", View::X64, false));
    if (!HasSubKeyNoCase(*tarn, "PostgreSQL")) return;
  } catch (const std::exception&) {
    return;
  }
  try {
    const Key pg = tarn->Open("PostgreSQL");
    // The values are read before anything is removed, so if a read throws, service, folders and
    // key are all left as they were.
    const std::string base = ReadText(pg, "Base Directory"), data = ReadText(pg, "Data Directory");
    RemovePostgreSQLRemains(ReadText(pg, "Service ID"), data, base);
    // Not recursive: a key that still has sub-keys is not the product's to take.
    tarn->Delete("PostgreSQL");
  } catch (const std::exception&) {
    LogCaught();
  }
}

// Handles the instances that PostgreSQL's own setup registered, one sub-key each. The result is 0
// on every path that returns, so it says nothing about success; failures show up in the log.
int uninstallPostgreSQL_SetupPackage() {
  std::optional<Key> installations;
  try {
    installations.emplace(OpenKey("HKLM\\SOFTWARE\\PostgreSQL\\Installations", View::X64));
  } catch (const std::exception&) {
    return 0;
  }
  // The names are taken once up front, so the loop does not depend on the key staying unchanged
  // while uninstallers run and delete their own entries.
  const std::vector<std::string> names = installations->keys();
  logger()->info("PostgreSQL Instances: " + EscapeLineBreaks(ListText(names)));
  {
    Level level;
    for (const auto& name : names) {
      try {
        const Key instance = installations->Open(name);
        // Everything needed later is read now, because the uninstaller may delete this instance's
        // key.
        const std::string base = ReadText(instance, "Base Directory"), data = ReadText(instance, "Data Directory");
        const std::string serviceId = ReadText(instance, "Service ID"), branding = ReadText(instance, "Branding");
        const Key uninstall = OpenKey(kUninstallKey, View::X64);
        // The branding text doubles as the name of the instance's uninstall entry. Without such an
        // entry the instance is passed over here, its service and folders included.
        if (!HasSubKeyNoCase(uninstall, branding)) continue;
        try {
          const std::string uninstaller = StripQuotes(ReadText(uninstall.Open(branding), "UninstallString"));
          if (IsFile(uninstaller)) {
            logger()->info("Uninstalling PostgreSQL instance \"" + EscapeLineBreaks(branding) +
                           "\"...");
            ExecCommand(AddQuotationMarksAroundExePath(uninstaller) + " --mode unattended --unattendedmodeui none");
          }
        } catch (const std::exception&) {
          // Caught here and not further out, so that an uninstaller that fails or runs too long
          // does not stop the removal of service and folders below.
          LogCaught();
        }
        RemovePostgreSQLRemains(serviceId, data, base);
      } catch (const std::exception&) {
        LogCaught();
      }
    }
    // Opened once for both keys. If that fails it is logged a single time, and the loop ends
    // before it announces a removal.
    std::optional<Key> software;
    try {
      software.emplace(OpenKey("HKLM\\SOFTWARE", View::Native, false));
    } catch (const std::exception&) {
      LogCaught();
    }
    for (const char* sub : {"PostgreSQL", "PostgreSQL Global Development Group"}) {
      if (!software) break;
      logger()->info(std::string("Remove regkey: HKLM\\SOFTWARE\\") + sub);
      try {
        // Recursive, unlike the deletion in uninstallPostgreSQL: the instances' sub-keys are still
        // below "PostgreSQL" and would block a plain delete.
        software->Delete(sub, true);
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
  return 0;
}

void UninstallSQLServer() {
  logger()->info("Uninstall Microsoft SQL Server installation");
  Level level;
  for (const auto& row : kSQLEditions) {
    // Both views are searched, since a 32-bit setup registers itself in a separate part of the
    // registry. An exception in one view is logged and the other is still tried.
    for (View view : {View::Native, View::Win32}) {
      try {
        const std::optional<Key> version = OpenParentOf(view, row.versionKey, "Bootstrap");
        if (!version) continue;
        const std::string dir = ReadText(version->Open("Bootstrap"), "BootstrapDir");
        // With BootstrapDir "C:\SQL\130\Boot\" and the 2016 row this gives
        // C:\SQL\130\Boot\SQLServer2016\setup.exe, whether or not the registry value ends in a
        // backslash.
        const std::string setup = JoinPath(JoinPath(dir, row.setupFolder), "setup.exe");
        if (!IsFile(setup)) continue;
        const std::string command = AddQuotationMarksAroundExePath(FillTemplate(kSQLSetupTemplate, setup, ""));
        logger()->info(std::string("Uninstall ") + row.label);
        Level run;
        // The exit code is dropped; only a start that fails or a run past the time limit arrives
        // in the catch below.
        ExecCommand(command);
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
}

void UninstallSQLTools() {
  logger()->info("Uninstall Microsoft SQL Server Tools");
  Level level;
  for (const auto& row : kSQLTools) {
    // The try surrounds both views, so an uninstall that throws in the native view also ends the
    // row before its 32-bit view.
    try {
      for (View view : {View::Native, View::Win32}) {
        const char* code = view == View::Native ? row.code64 : row.code32;
        if (!code) continue;
        const std::string registration = std::string(kUninstallKey) + "\\" + code;
        if (!Exists(view, registration)) continue;
        const char* tag = view == View::Win32 ? " (win32)" : "";
        logger()->info(std::string("Uninstalling ") + row.label + tag);
        // Its exit code tells nothing: whether the registration is left decides.
        RunBounded(SQLToolCommand(row, code));
        // The cleaner is the second resort, started only when the registration outlived msiexec.
        // Its own failure is swallowed, so that the row's other view still gets its turn.
        if (!Exists(view, registration)) continue;
        Level zap;
        logger()->info(std::string("Zap ") + row.label + " leftovers" + tag);
        try {
          ExecCommand(CleanerCommand(code));
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
      LogCaught();
    }
  }
}

void UninstallHiddenSQLTools() {
  logger()->info("Uninstall hidden Microsoft SQL Tools");
  try {
    for (const char* product : kHiddenSQLProducts) {
      Level level;
      logger()->info(std::string("Checking for references of SQL Product: ") + product);
      for (View view : {View::X64, View::Win32}) {
        std::optional<Key> products;
        // A view that cannot be opened is skipped without a log entry, and the search goes on with
        // the next one.
        try {
          products.emplace(OpenKey(kSystemProductsKey, view));
        } catch (const std::exception&) {
          continue;
        }
        for (const auto& code : products->keys()) {
          std::optional<Key> registered;
          try {
            registered.emplace(products->Open(code));
          } catch (const WindowsError& e) {
            if (e.winerror == platform::kErrorFileNotFound) continue;  // went with an earlier one
            // Any other error leaves all the loops for the outermost catch, which ends the whole
            // step, including products not yet searched for.
            throw;
          }
          if (!HasSubKeyNoCase(*registered, "InstallProperties")) continue;
          try {
            const Key properties = registered->Open("InstallProperties");
            const std::string name = ReadText(properties, "DisplayName");
            if (name.find(product) == std::string::npos) continue;
            // Installer entries often hold the maintenance form: "MsiExec.exe /I{code}" becomes
            // "MsiExec.exe /X{code} /qn", which removes without any dialog. An entry that already
            // has /X only gains /qn. The replacement is case-sensitive.
            const std::string command = ReplaceAll(ReadText(properties, "UninstallString"), "/I", "/X") + " /qn";
            Level item;
            logger()->info("Uninstalling " + EscapeLineBreaks(name) + Win32Tag(view));
            // A failing exit code still leads to the deletion below, but an exception skips it, so
            // a command that never started leaves the product registered.
            ExecCommand(command);
            // Forced removal: the registration goes whatever the uninstall said.
            OpenKey(kSystemProductsKey, view, false).Delete(code, true);
          } catch (const std::exception&) {
            LogCaught();
          }
        }
      }
    }
  } catch (const std::exception&) {
    LogCaught();
  }
}

void CleanupSQLFolderLeftovers() {
  logger()->info("Cleanup SQL Folder Leftovers");
  Level level;
  for (const auto& folder : SQLFolderLeftovers()) {
    // One try per folder, so trouble with the first does not keep the second from being removed.
    try {
      RemoveFolderIfThere(folder);
    } catch (const std::exception&) {
      LogCaught();
    }
  }
}

bool SQLCorrectUninstalled() {
  for (const char* key : kSQLVerificationKeys) {
    const std::string full = std::string(kUninstallKey) + "\\" + key;
    // Both calls are needed: RegDBKeyExists turns to the 32-bit view only when the parent cannot
    // be opened in the native one, so a 32-bit entry would otherwise go unnoticed.
    if (RegDBKeyExists(full) || RegDBKeyExists_Win32(full)) return false;
  }
  return true;
}

}  // namespace zyn::zap
