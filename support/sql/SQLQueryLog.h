// The query log of the database connections: one INFO line per statement,
// "[call] text params", with the text reduced to ASCII and secrets kept out.
#pragma once

#include <string>

#include "support/core/Value.h"

namespace zyn {

class Logger;

// "[%s] %s %s": the call name, the query's ASCII characters and the parameter list
// ("None" when the statement has none). When the text names a password or secret column,
// its quoted literals and every parameter value are written as ***.
std::string FormatQueryLogLine(const std::string& call, const std::string& query, const List* params);

// Writes the line at INFO.
void LogQueryLine(Logger& logger, const std::string& line);

// The connection string with the value of every password field replaced by asterisks.
std::string MaskConnectionString(const std::string& connectionString);

}  // namespace zyn
