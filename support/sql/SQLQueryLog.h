// The query log of the database connections: one INFO line per statement,
// "[call] text params", with the text reduced to ASCII and secrets kept out.
#pragma once

#include <string>

#include "support/core/Value.h"

namespace zyn {

class Logger;

// Whether a statement's quoted literals and bound values must stay out of the log: its
// text names a password or secret column, or it names item-store properties (propKey) and
// a bound text value or a literal is a property name that suggests a secret (password,
// passwd, pwd, secret, key, token; any case, anywhere in the name).
bool QueryLogHidesValues(const std::string& query, const List* params);

// "[%s] %s %s": the call name, the query's ASCII characters and the parameter list
// ("None" when the statement has none). Where QueryLogHidesValues, its quoted literals
// and every parameter value are written as ***.
std::string FormatQueryLogLine(const std::string& call, const std::string& query, const List* params);

// Writes the line at INFO.
void LogQueryLine(Logger& logger, const std::string& line);

// The connection string with the value of every password field replaced by asterisks:
// the whole value up to the next ";" after any quoted or braced part, whether the string
// is read the ADO way (quotes) or the ODBC way (braces).
std::string MaskConnectionString(const std::string& connectionString);

}  // namespace zyn
