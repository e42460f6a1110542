// SQL Server side without a server: connection strings, literals, parameter assignment.
#include <gtest/gtest.h>

#include "support/tests/sql/ValuePrint.h"

#include <sql.h>
#include <sqlext.h>

#include "support/sql/ADO2.h"
#include "support/core/Logger.h"
#include "support/sql/SQLQueryLog.h"

namespace zyn::ADO2 {
namespace {

// Checks the SQL Server side as plain text work: connection strings are built, parsed back,
// translated for ODBC and masked for the log, and values are rendered as literals or assigned to
// parameters. Most tests compare a function's result with an exact expected text, so spacing,
// field order and letter case are part of what is fixed here. The last test goes further and opens
// a connection that must fail, to see that the masked text is what reaches the logger. The tests
// keep no shared objects, but one sets an environment variable and clears it again.
TEST(AdoConnectionString, SQLServerForms) {
  // The instance argument has a backslash at both ends, and the result keeps just the one between
  // host and instance: db1\SQLEXPRESS.
  EXPECT_EQ(BuildConnectionString_SQLServer("db1", "sa", "pw", "master", "\\SQLEXPRESS\\", "SQLNCLI11"),
            "Provider=SQLNCLI11; Data Source=db1\\SQLEXPRESS; User Id=sa; Password=pw; Initial Catalog=master");
  // An empty user or the word INTEGRATED in any of these letter cases selects the integrated
  // login. The password pw is then left out of the text, and with no provider given SQLOLEDB is
  // used.
  for (const char* user : {"INTEGRATED", "integrated", "Integrated", ""})
    EXPECT_EQ(BuildConnectionString_SQLServer("db1", user, "pw"),
              "Provider=SQLOLEDB; Data Source=db1; Integrated Security=SSPI;")
        << user;
}

TEST(AdoConnectionString, AwkwardValuesAreQuotedAndReadBack) {
  // A value with a semicolon or quotes has to be wrapped in quotes with each inner quote doubled,
  // or the semicolon would end the field early. Here a;b "c" is written as "a;b ""c""" and must
  // come back unchanged from the parser.
  const std::string s = BuildConnectionString_SQLServer("db1", "sa", "a;b \"c\"", "m");
  EXPECT_EQ(s, "Provider=SQLOLEDB; Data Source=db1; User Id=sa; Password=\"a;b \"\"c\"\"\"; Initial Catalog=m");
  const auto fields = ParseConnectionString(s);
  // The checks below index into the list, so a wrong count has to stop the test here. Fields keep
  // their order in the text, which puts Password at index 3.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"Password", "a;b \"c\""}));
  EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"Initial Catalog", "m"}));
}

TEST(AdoConnectionString, TranslatedToOdbcWithBraces) {
  // The translation takes the driver path from this variable, so it must be set before the call.
  // It is cleared after the comparisons so that later tests do not see it.
  setenv("ZYN_ODBC_SQLSERVER_DRIVER", "/drv/libtds.so", 1);
  const OdbcTarget t = TranslateConnectionString(
      "Provider=SQLNCLI11; Data Source=db1\\SQLEXPRESS; User Id=sa; Password=\"x y='z\"; Initial Catalog=master; "
      "Connect Timeout=7");
  // Provider is not carried over, and Connect Timeout leaves the text to become the loginTimeout
  // number. Inside braces the blank, the equals sign and the single quote of the password need no
  // escape.
  EXPECT_EQ(t.connectionString,
            "Driver={/drv/libtds.so};Server={db1\\SQLEXPRESS};UID={sa};PWD={x y='z};Database={master}");
  EXPECT_EQ(t.loginTimeout, 7);
  unsetenv("ZYN_ODBC_SQLSERVER_DRIVER");

  // Three inputs have no translation and throw: an integrated login, a provider other than SQL
  // Server, and a quoted value that is never closed.
  EXPECT_THROW(TranslateConnectionString(BuildConnectionString_SQLServer("db1", "INTEGRATED", "")), SQLError);
  EXPECT_THROW(TranslateConnectionString("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=a.mdb"), SQLError);
  EXPECT_THROW(TranslateConnectionString("Provider=SQLOLEDB; Data Source=db1; Password=\"open"), SQLError);
}

TEST(AdoConnectionString, ValuesThatCouldEndTheirFieldAreRefused) {
  const std::string head = "Provider=SQLOLEDB; Data Source=db1; User Id=sa; ";
  // Each pair holds an input and the ODBC key that must be blamed. Copied as it stands, the first
  // password would give PWD={x};Port={5562}, which ends the password after x and adds a Port field
  // of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + "Password=\"x};Port={5562\"", "PWD"},
      {head + "Password=\"x;}y\"", "PWD"},
      {head + "Password={open", "PWD"},
      {head + "Password=close}", "PWD"},
      {head + "Password=s; Initial Catalog=\"FW_Main};Port=5562;X={\"", "Database"},
      {"Provider=SQLOLEDB; Data Source=\"db1;Port=5562\"; User Id=sa; Password=s", "Server"},
      {"Provider=SQLOLEDB; Data Source=db1; User Id={sa}; Password=s", "UID"},
  };
  for (const auto& [cs, key] : cases) {
    try {
      TranslateConnectionString(cs);
      // Reached only when the translation returned instead of throwing.
      ADD_FAILURE() << cs;
    } catch (const SQLError& e) {
      // The message names the key but never repeats the value, so a refused password does not end
      // up in error output. Comparing the whole text keeps it that way.
      EXPECT_EQ(std::string(e.what()), "connection string: the value of " + key +
                                           " holds \"{\", \"}\" or \";\", which the ODBC driver cannot take")
          << cs;
    }
  }
  // Blanks, equals signs and both kinds of quote cannot end a braced value, so they pass through
  // unchanged.
  EXPECT_EQ(OdbcField("PWD", "a b=c'd\"e"), "PWD={a b=c'd\"e}");
}

TEST(AdoConnectionString, PasswordsMaskedForTheLog) {
  const std::string ado = "Provider=SQLOLEDB; Data Source=db1; User Id=sa; ";
  // Each pair is an input and its masked form. Everything outside the secret has to survive
  // exactly, including blanks around the key and the key's letter case, and an empty password is
  // masked like any other.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ado + "Password=s3cret; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      {"Provider=SQLOLEDB; Password=\"a;b\"; Initial Catalog=m", "Provider=SQLOLEDB; Password=***; Initial Catalog=m"},
      {"Driver={x};UID={u};PWD={p;}}q};Database={d}", "Driver={x};UID={u};PWD=***;Database={d}"},
      // ADO reads braces as part of the value: the whole value is the secret.
      {ado + "Password={x}Tail-Of-Secret9", ado + "Password=***"},
      {ado + "Password={x}Tail; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      {ado + "Password=\"x\"Tail; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      {ado + "Password={x;y}; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      // An opening brace or quote in another field must not hide the password field.
      {"Provider=SQLOLEDB; Data Source={db; Password=s3cret", "Provider=SQLOLEDB; Data Source={db; Password=***"},
      {"Provider=SQLOLEDB; Data Source=\"db; Password=s3cret", "Provider=SQLOLEDB; Data Source=\"db; Password=***"},
      // Read by a driver that takes "}}" as the end of the value, this adds a Port: still all secret.
      {"Driver={x};PWD={a}};Port={1};Database={d}", "Driver={x};PWD=***;Database={d}"},
      {"Driver={x}; pwd = {s3cret} ;UID=u", "Driver={x}; pwd = ***;UID=u"},
      {ado + "PASSWORD=s;", ado + "PASSWORD=***;"},
      {ado + "Password=", ado + "Password=***"},
      {ado + "Password=a=b; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      {"Password=one; Pwd=two", "Password=***; Pwd=***"},
      {ado + "Password=" + std::string(1, '\0') + "s3cret; Initial Catalog=m", ado + "Password=***; Initial Catalog=m"},
      {"no fields at all", "no fields at all"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskConnectionString(in), out) << in;
}

TEST(AdoLiterals, P2SQLAndEscapeString) {
  // Text gets the N prefix and doubled quotes. The second argument changes how a bool is written:
  // 1 or 0 with true, the word True with false.
  EXPECT_EQ(P2SQL("it's", true), "N'it''s'");
  EXPECT_EQ(P2SQL(true, true), "1");
  EXPECT_EQ(P2SQL(false, true), "0");
  EXPECT_EQ(P2SQL(true, false), "True");
  EXPECT_EQ(P2SQL(42, true), "42");
  EXPECT_EQ(P2SQL(0.1, true), "0.1");
  EXPECT_EQ(P2SQL(Value(), true), "Null");
  // A backslash before a line feed ends the literal and adds the line feed on its own.
  EXPECT_EQ(EscapeString("a\\\nb"), "a\\' + '\n' + 'b");
  ADO2::SQLQueryBuilder b;
  // The values are written into the text as literals, not bound through markers, and an absent
  // value becomes Null.
  EXPECT_EQ(b.IDList({1, "x", Value()}), "1, N'x', Null");
}

TEST(AdoLiterals, FlattenQueryReplacesMarkersOnce) {
  // The question mark inside the first value must not be taken for a marker. If replaced text were
  // scanned again, true would land inside the literal and the real second marker would be left
  // over.
  EXPECT_EQ(FlattenQuery("SELECT * FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)", {"it's?", true}),
            "SELECT * FROM t WHERE a = N'it''s?' AND b IN (SELECT c FROM u WHERE d = 1)");
  // Two markers with one value is an error, not a statement with a marker left in it.
  EXPECT_THROW(FlattenQuery("a = ? AND b = ?", {1}), SQLError);
}

TEST(AdoAssignParameter, AdoRules) {
  const ParameterInfo varchar5{adVarChar, 5, adParamInput};
  auto text = AssignParameter("\xC3\xA4" "bcdefg", varchar5);  // UTF-8 "ä" counts as one character
  // The result is dereferenced below, so the test stops here if there is none.
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, OdbcParam::Kind::Text);
  EXPECT_EQ(text->data, "\xC3\xA4" "bcde");
  // The size counts characters, not bytes: f and g are cut off, and the five characters left take
  // six bytes because the first one needs two.
  EXPECT_EQ(text->size, 5u);

  // Into a non-text parameter the text goes whole.
  auto whole = AssignParameter("1234567", ParameterInfo{adInteger, 4, adParamInput});
  EXPECT_EQ(whole->data, "1234567");

  // Zero bytes of data are sent as null, not as an empty binary value.
  auto empty = AssignParameter(Bytes(""), ParameterInfo{adVarBinary, 10, adParamInput});
  EXPECT_EQ(empty->kind, OdbcParam::Kind::Null);
  // The length 2 is given because a string built from the bare literal would end at its leading
  // zero byte.
  auto bin = AssignParameter(Bytes(std::string("\0\1", 2)), ParameterInfo{adVarBinary, 10, adParamInput});
  EXPECT_EQ(bin->kind, OdbcParam::Kind::Binary);
  EXPECT_EQ(bin->size, 2u);

  const DateTime t{2024, 3, 5, 6, 7, 8, 900};
  auto date = AssignParameter(t, ParameterInfo{adDBTimeStamp, 23, adParamInput});
  EXPECT_EQ(date->kind, OdbcParam::Kind::Text);
  // The 900 microseconds are dropped, which leaves the 19 characters of date and time to the
  // second.
  EXPECT_EQ(date->data, "2024-03-05 06:07:08");
  EXPECT_EQ(date->size, 19u);
  // The older form binds dates natively to date parameters, as text elsewhere.
  EXPECT_EQ(AssignParameter(t, ParameterInfo{adDBTimeStamp, 23, adParamInput}, true)->kind,
            OdbcParam::Kind::Timestamp);
  EXPECT_EQ(AssignParameter(t, ParameterInfo{adVarChar, 30, adParamInput}, true)->kind, OdbcParam::Kind::Text);

  // An integer stays an integer even for a varchar parameter; the kind follows the value here, not
  // the column.
  EXPECT_EQ(AssignParameter(7, varchar5)->kind, OdbcParam::Kind::Int);
  EXPECT_EQ(AssignParameter(Value(), varchar5)->kind, OdbcParam::Kind::Null);
  // Output and return-value parameters take nothing from the caller, so no assignment comes back
  // for them.
  EXPECT_FALSE(AssignParameter("x", ParameterInfo{adVarChar, 5, adParamOutput}));
  EXPECT_FALSE(AssignParameter("x", ParameterInfo{adVarChar, 5, adParamReturnValue}));
  EXPECT_THROW(AssignParameter(List{1}, varchar5), TypeError);
}

TEST(AdoTypes, FromOdbcTypes) {
  EXPECT_EQ(AdoTypeFromSql(SQL_VARCHAR), adVarChar);
  EXPECT_TRUE(IsAdoStringType(AdoTypeFromSql(SQL_WVARCHAR)));
  EXPECT_TRUE(IsAdoDateType(AdoTypeFromSql(SQL_TYPE_TIMESTAMP)));
  EXPECT_FALSE(IsAdoStringType(AdoTypeFromSql(SQL_INTEGER)));
}

TEST(AdoDbapi, TimestampFromTicks) {
  // 3661 seconds are one hour, one minute and one second, on top of a full day of 86400, hence 2
  // January 01:01:01. Zero ticks is refused below instead of giving the first of January.
  EXPECT_EQ(dbapi::TimestampFromTicks(86400 + 3661), (DateTime{1970, 1, 2, 1, 1, 1}));
  EXPECT_THROW(dbapi::TimestampFromTicks(0), ValueError);
}

}  // namespace
}  // namespace zyn::ADO2

namespace zyn::ADO2 {
namespace {

// Gathers everything written to it in one string, so a test can search or compare the whole log at
// once.
class LineLogger : public Logger {
 public:
  std::string text;
  void _write(std::string_view t) override { text.append(t); }
};

TEST(SQLServerConnection, UnreachableServerFailsAndLogsNoPassword) {
  // A port nothing listens on: FreeTDS is refused at once (the login time-out bounds it).
  LineLogger log;
  // The time-out is added by hand after a separator, since the built text ends without a
  // semicolon.
  const std::string cs =
      BuildConnectionString_SQLServer("127.0.0.1,1", "sa", "top'secret", "master") + "; Connect Timeout=3";
  EXPECT_THROW(Connection(cs, 30, &log), OdbcError);
  // Searching for a part of the password also catches a mask that stops at the quote in its
  // middle. The comparison below then shows that the line is written even though the constructor
  // throws.
  EXPECT_EQ(log.text.find("secret"), std::string::npos) << log.text;
  EXPECT_EQ(log.text,
            "[Connection] Provider=SQLOLEDB; Data Source=127.0.0.1,1; User Id=sa; Password=***; "
            "Initial Catalog=master; Connect Timeout=3 None\n");
  EXPECT_THROW(Connection(BuildConnectionString_SQLServer("127.0.0.1,1", "INTEGRATED", "")), SQLError);
}

}  // namespace
}  // namespace zyn::ADO2
