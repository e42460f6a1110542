// Thin layer over ODBC (unixODBC): the transport under the SQL Server connection of ADO2.
// Text crosses the boundary as UTF-16 (the wide C type) and is UTF-8 on our side.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

struct OdbcError : Error {
  OdbcError(const std::string& message, std::string state = {}, std::int64_t nativeError = 0)
      : Error(message), sqlstate(std::move(state)), native(nativeError) {}
  std::string sqlstate;
  std::int64_t native;  // the server's message number of the first diagnostic record
};

// What the driver declares about a statement parameter (SQLDescribeParam).
struct OdbcParamInfo {
  short sqlType = 0;        // SQL_VARCHAR, ...; 0 when the driver could not say
  std::uint64_t size = 0;   // declared column size (characters for text)
  short decimals = 0;
};

// One parameter ready to bind.
struct OdbcParam {
  enum class Kind { Null, Text, Binary, Int, Real, Bool, Timestamp } kind = Kind::Null;
  short sqlType = 0;   // the SQL type to bind as; 0: from the kind
  std::string data;    // Text: UTF-8; Binary: the bytes
  std::int64_t i = 0;
  double d = 0;
  bool b = false;
  DateTime t;
  std::uint64_t size = 0;  // column size given to the driver; 0: from the data
  alignas(8) unsigned char native[16] = {};  // the driver's timestamp struct, filled at bind
};

struct OdbcColumn {
  std::string name;
  short sqlType = 0;
};

struct OdbcRows {
  std::vector<OdbcColumn> columns;
  std::vector<List> rows;
};

// An informational record of a statement that succeeded with information.
struct OdbcMessage {
  std::string text;
  std::int64_t native = 0;
};

// Every result set of a batch, in order, and its informational records.
struct OdbcBatch {
  std::vector<OdbcRows> sets;
  std::vector<OdbcMessage> messages;
};

// UTF-8 <-> UTF-16 for the wide ODBC calls; invalid UTF-8 fails.
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

// One open ODBC connection in autocommit mode. One thread at a time.
class OdbcConnection {
 public:
  // connectionString in ODBC form (SQLDriverConnect); loginTimeout in seconds, 0: driver's.
  OdbcConnection(const std::string& connectionString, int loginTimeout);
  // Disconnects if still open.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Prepares the statement, asks `bind` for each parameter given what the driver declares
  // about it, runs it with the query time-out (seconds, 0: none) and reads at most
  // `maxRows` rows (all when 0).
  template <class Bind>
  OdbcRows execute(const std::string& sql, size_t paramCount, Bind bind, int queryTimeout,
                   size_t maxRows) {
    Statement st(*this, sql, queryTimeout);
    for (size_t i = 0; i < paramCount; ++i) st.bind(i, bind(i, st.describe(i)));
    return st.run(maxRows);
  }
  // The same for a batch: all rows of every result set.
  template <class Bind>
  OdbcBatch executeBatch(const std::string& sql, size_t paramCount, Bind bind, int queryTimeout) {
    Statement st(*this, sql, queryTimeout);
    for (size_t i = 0; i < paramCount; ++i) st.bind(i, bind(i, st.describe(i)));
    return st.runBatch();
  }

  void close();
  bool closed() const { return dbc_ == nullptr; }

 private:
  class Statement {
   public:
    Statement(OdbcConnection& c, const std::string& sql, int queryTimeout);
    ~Statement();
    OdbcParamInfo describe(size_t index);
    void bind(size_t index, OdbcParam p);
    OdbcRows run(size_t maxRows);
    OdbcBatch runBatch();
    void readSet(OdbcRows& out, size_t maxRows);

   private:
    void* stmt_ = nullptr;
    // Bound buffers must stay put until run: deques do not move their elements.
    std::deque<OdbcParam> params_;
    std::deque<std::u16string> wide_;
    std::deque<long> lengths_;
  };

  void* env_ = nullptr;
  void* dbc_ = nullptr;
};

}  // namespace zyn
