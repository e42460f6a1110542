// SQL Server access. The connection keeps the ADO connection-string texts of the system
// and translates them at the boundary to ODBC (FreeTDS on this host); parameters follow
// the ADO binding rules, by the ADO type of what the driver declares for each marker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/sql/OdbcDriver.h"
#include "support/sql/SQLConnection.h"
#include "support/sql/SQLQueryBuilder.h"
#include "support/core/Value.h"

namespace zyn::ADO2 {

// ADO DataTypeEnum.
enum DataType : int {
  adEmpty = 0, adTinyInt = 16, adSmallInt = 2, adInteger = 3, adBigInt = 20,
  adUnsignedTinyInt = 17, adUnsignedSmallInt = 18, adUnsignedInt = 19, adUnsignedBigInt = 21,
  adSingle = 4, adDouble = 5, adCurrency = 6, adDecimal = 14, adNumeric = 131, adBoolean = 11,
  adError = 10, adUserDefined = 132, adVariant = 12, adIDispatch = 9, adIUnknown = 13,
  adGUID = 72, adDate = 7, adDBDate = 133, adDBTime = 134, adDBTimeStamp = 135, adBSTR = 8,
  adChar = 129, adVarChar = 200, adLongVarChar = 201, adWChar = 130, adVarWChar = 202,
  adLongVarWChar = 203, adBinary = 128, adVarBinary = 204, adLongVarBinary = 205,
  adChapter = 136, adFileTime = 64, adPropVariant = 138, adVarNumeric = 139, adArray = 0x2000,
};
constexpr int adCmdText = 1;
enum ParameterDirection : int {
  adParamUnknown = 0, adParamInput = 1, adParamOutput = 2, adParamInputOutput = 3,
  adParamReturnValue = 4,
};
bool IsAdoStringType(int type);  // adoStringTypes
bool IsAdoDateType(int type);    // adoDateTypes
// The ADO type of an ODBC SQL type (adEmpty when unknown).
int AdoTypeFromSql(short sqlType);

inline const std::string DefaultSQLServerProvider = "SQLOLEDB";

// "Provider=%s; Data Source=%s" (server, then "\" and the instance stripped of
// backslashes), "; Integrated Security=SSPI;" for an empty or "INTEGRATED" user, else
// "; User Id=%s; Password=%s", then "; Initial Catalog=%s". A value with ";", a quote or
// an outer blank is double-quoted (inner quotes doubled), so it cannot add a field.
std::string BuildConnectionString_SQLServer(const std::string& server, const std::string& user,
                                            const std::string& password, const std::string& database = {},
                                            const std::string& instancename = {},
                                            const std::string& provider = DefaultSQLServerProvider);
std::string BuildConnectionString_Access(const std::string& mdbName);

// The ODBC form of an ADO connection string for SQL Server. Fails for integrated security
// (not available on this host), for providers other than the SQL Server ones and for a
// value that OdbcField refuses.
struct OdbcTarget {
  std::string connectionString;
  int loginTimeout = 0;
  // "address\instance" for a named instance; with a login time-out the instance's
  // browser must answer within it before the driver is asked to connect.
  std::string server;
};
OdbcTarget TranslateConnectionString(const std::string& adoConnectionString);
// Parses "key=value; ..." as ADO reads it (quoted values, case-insensitive keys).
std::vector<std::pair<std::string, std::string>> ParseConnectionString(const std::string& s);
// "key={value}" for an ODBC connection string. A value holding "{", "}" or ";" is refused
// (SQLError naming the key, not the value): the drivers here do not read "}}" inside
// braces, so such a value could end its field and add keys of its own.
std::string OdbcField(const std::string& key, const std::string& value);

// SQL literal forms, for the few places where a value cannot be bound.
std::string EscapeString(const std::string& s);
// Text: N'...' (EscapeString); Boolean 1/0 when isSQLServer else True/False; numbers
// their shortest text; absent "Null".
std::string P2SQL(const Value& v, bool isSQLServer);
// The text with each "?" replaced, left to right, by the literal of its parameter; the
// count of "?" must equal the count of parameters.
std::string FlattenQuery(const std::string& query, const List& params, bool isSQLServer = true);

// A parameter as the driver declared it, in ADO terms.
struct ParameterInfo {
  int type = adEmpty;
  std::uint64_t size = 0;  // declared size; 0 unknown
  int direction = adParamInput;
};
// The ADO assignment rules: text cut to the declared size of a text parameter, empty
// binary as NULL, dates as "%Y-%m-%d %H:%M:%S" text (the legacy form binds them natively
// to date parameters), other values as they are. Absent when nothing is assigned.
std::optional<OdbcParam> AssignParameter(const Value& v, const ParameterInfo& p, bool legacy = false);

namespace dbapi {
// The UTC date-time of t seconds since the epoch (t must not be 0).
DateTime TimestampFromTicks(std::int64_t t);
}  // namespace dbapi
// Outdated: notice on standard output, then TimestampFromTicks of t (now when 0).
DateTime Time(std::int64_t t = 0);

class SQLQueryBuilder : public zyn::SQLQueryBuilder {
 public:
  SQLQueryBuilder() : zyn::SQLQueryBuilder("?") {}

  static Variable VAR(std::string name) { return Variable{std::move(name)}; }
  using zyn::SQLQueryBuilder::GE;
  using zyn::SQLQueryBuilder::GT;
  using zyn::SQLQueryBuilder::LE;
  using zyn::SQLQueryBuilder::LIKE;
  using zyn::SQLQueryBuilder::LT;
  using zyn::SQLQueryBuilder::NE;
  Comparison NE(const Variable& v) const { return {" <> ?", Value(), v}; }
  Comparison LE(const Variable& v) const { return withVar(LE(Value()), v); }
  Comparison LT(const Variable& v) const { return withVar(LT(Value()), v); }
  Comparison GE(const Variable& v) const { return withVar(GE(Value()), v); }
  Comparison GT(const Variable& v) const { return withVar(GT(Value()), v); }
  Comparison LIKE(const Variable& v) const { return withVar(LIKE(Value()), v); }

  // The values as SQL literals joined by ", ".
  std::string IDList(const List& values) const;
  bool isSQLServer() const { return sqlServer_; }

 protected:
  bool isSQLServerSide() const override { return true; }
  static Comparison withVar(Comparison c, const Variable& v) {
    c.variable = v;
    return c;
  }
  bool sqlServer_ = false;
};

struct ConnectionOptions {
  int cmdTimeOut = 30;  // seconds, applied to every statement
  // The diagnostics program's older form: dates bound natively to date parameters, and
  // dates read by SelectTupleListQ taken as UTC and shown in local time.
  bool legacy = false;
};

class Connection : public SQLQueryBuilder, public SQLConnection {
 public:
  // Opens with an ADO connection string, or fails. logger optional; it must outlive this.
  Connection(const std::string& connectionString, int cmdTimeOut = 30, Logger* logger = nullptr);
  Connection(const std::string& connectionString, const ConnectionOptions& opts, Logger* logger = nullptr);
  // Opens an ODBC target directly (any ODBC data source; the tests use psqlODBC). Values
  // from outside belong in the string only through OdbcField.
  Connection(const OdbcTarget& target, const ConnectionOptions& opts, Logger* logger = nullptr);
  // Logs and closes when still open.
  ~Connection() override;

  const char* dbtype() const override { return "SQLServer"; }
  const zyn::SQLQueryBuilder& builder() const override { return *this; }

  // One INSERT per value list.
  void ExecInsertListQuery(const std::string& tableName, const std::vector<std::string>& keys,
                           const std::vector<List>& valuesList);
  // "SELECT TOP 1 * FROM %s": 1 when it runs, 0 on any error.
  int TableExists(const std::string& tableName) override;
  // Every statement commits on its own.
  void Commit() override {}
  // Closing twice fails.
  void Close() override;
  bool closed() const { return !odbc_ || odbc_->closed(); }
  int cmdTimeOut() const { return opts_.cmdTimeOut; }

 protected:
  void runStatement(const std::string& query, const List* params) override;
  ResultRows runSelect(const std::string& query, const List* params, bool firstRowOnly) override;
  ResultSets runBatch(const std::string& query, const List* params) override;
  bool commitsHelperWrites() const override { return false; }
  bool mapRowsMustBePairs() const override { return false; }
  void adjustTupleList(std::vector<List>& rows) const override;

 private:
  OdbcRows run(const std::string& query, const List* params, size_t maxRows);
  // The ADO binding of the statement's parameters; fails on a closed connection.
  std::function<OdbcParam(size_t, const OdbcParamInfo&)> binder(const List* params) const;

  ConnectionOptions opts_;
  std::unique_ptr<OdbcConnection> odbc_;
};

}  // namespace zyn::ADO2
