// The clean-up's removal of the two database engines a server installation brings: the
// product's PostgreSQL, the setup package's PostgreSQL instances, SQL Server "SQLEXPRESS"
// with its tools, services and folders, and the test whether SQL Server is gone.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace zyn::zap {

extern const std::vector<std::string> SQLServices;

struct SQLEditionRow {
  const char *label, *versionKey, *setupFolder;  // versionKey's "Bootstrap" holds "BootstrapDir"
};
extern const std::array<SQLEditionRow, 3> kSQLEditions;
extern const char* const kSQLSetupTemplate;  // %s: the setup program's path

struct SQLToolRow {
  const char* label;
  const char* code32;  // nullptr: not registered in that view
  const char* code64;
  const char* logFile;
  const char* properties;  // between the product code and the log switch, or nullptr
};
extern const std::array<SQLToolRow, 45> kSQLTools;
// The row's uninstall command for a product code, its log in installTemp.
std::string SQLToolCommand(const SQLToolRow& row, const std::string& code);

extern const std::array<const char*, 4> kHiddenSQLProducts;
extern const char* const kSystemProductsKey;
extern const std::array<const char*, 6> kSQLVerificationKeys;  // below the uninstall key

// The SQL Server program folders below PROGRAMFILES and PROGRAMFILES(X86) (a variable the
// host does not set gives no row).
std::vector<std::string> SQLFolderLeftovers();

void uninstallPostgreSQL();
int uninstallPostgreSQL_SetupPackage();  // always 0
void UninstallSQLServer();
void UninstallSQLTools();
void UninstallHiddenSQLTools();
void CleanupSQLFolderLeftovers();
// True when no verification key is left in either view.
bool SQLCorrectUninstalled();

}  // namespace zyn::zap
