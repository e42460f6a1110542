#include "support/sql/SQLQueryLog.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/core/Logger.h"

namespace zyn {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool holdsAny(const std::string& text, std::initializer_list<const char*> words) {
  const std::string l = lower(text);
  for (const char* w : words)
    if (l.find(w) != std::string::npos) return true;
  return false;
}

bool namesSecretColumn(const std::string& text) { return holdsAny(text, {"password", "passwd", "pwd", "secret"}); }

bool suggestsSecretProperty(const std::string& name) {
  return holdsAny(name, {"password", "passwd", "pwd", "secret", "key", "token"});
}

// The index of the quote that closes the literal opened at `open` (the text's size when
// none does); a doubled quote stays inside.
size_t literalEnd(const std::string& s, size_t open) {
  size_t j = open + 1;
  while (j < s.size()) {
    if (s[j] == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
      j += 2;
      continue;
    }
    if (s[j] == '\'') break;
    ++j;
  }
  return j;
}

// Quoted literals of the text replaced by '***'.
std::string maskLiterals(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out += s[i];
      continue;
    }
    out += "'***'";
    i = literalEnd(s, i);
  }
  return out;
}

std::string asciiOnly(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  return out;
}

// QueryLogHidesValues on text already reduced to ASCII.
bool hidesValues(const std::string& text, const List* params) {
  if (namesSecretColumn(text)) return true;
  // An item-store property is a row named by its propKey value, so the name that tells a
  // secret is a bound value or a literal, never a column.
  if (lower(text).find("propkey") == std::string::npos) return false;
  if (params)
    for (const Value& v : *params)
      if (v.isText() && suggestsSecretProperty(v.asText())) return true;
  for (size_t i = text.find('\''); i != std::string::npos;) {
    const size_t end = literalEnd(text, i);
    if (suggestsSecretProperty(text.substr(i + 1, end - i - 1))) return true;
    i = end < text.size() ? text.find('\'', end + 1) : std::string::npos;
  }
  return false;
}

// Where a field's value lies in a connection string: from its first non-blank character up
// to the next ";" (a quoted part may hold ";"; what follows its closing quote belongs to
// the value as well).
struct ValueSpan {
  size_t begin, end;
};

// The values of the password fields, reading values that start with one of `opens` as
// quoted (the closing character doubled inside).
void passwordValues(const std::string& s, std::string_view opens, std::vector<ValueSpan>& out) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find('=', i);
    if (eq == std::string::npos) return;
    std::string key = s.substr(i, eq - i);
    if (const size_t semi = key.rfind(';'); semi != std::string::npos) key.erase(0, semi + 1);
    const size_t kb = key.find_first_not_of(' ');
    key = kb == std::string::npos ? "" : lower(key.substr(kb, key.find_last_not_of(' ') + 1 - kb));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    size_t end = j;
    if (j < s.size() && opens.find(s[j]) != std::string_view::npos) {
      const char close = s[j] == '{' ? '}' : s[j];
      for (end = j + 1; end < s.size(); ++end) {
        if (s[end] != close) continue;
        if (end + 1 < s.size() && s[end + 1] == close) {
          ++end;
          continue;
        }
        ++end;
        break;
      }
    }
    end = std::min(s.find(';', end), s.size());
    if (key == "password" || key == "pwd") out.push_back({j, end});
    i = end;
  }
}

}  // namespace

bool QueryLogHidesValues(const std::string& query, const List* params) { return hidesValues(asciiOnly(query), params); }

std::string FormatQueryLogLine(const std::string& call, const std::string& query, const List* params) {
  std::string text = asciiOnly(query);
  const bool secret = hidesValues(text, params);
  if (secret) text = maskLiterals(text);
  std::string p;
  if (!params) {
    p = "None";
  } else if (secret) {
    p = "[";
    for (size_t i = 0; i < params->size(); ++i) p += i ? ", ***" : "***";
    p += "]";
  } else {
    p = Value(*params).repr();
  }
  return "[" + call + "] " + text + " " + p;
}

void LogQueryLine(Logger& logger, const std::string& line) { logger.info(line); }

std::string MaskConnectionString(const std::string& s) {
  // Read both ways, so that neither a brace nor a quote can end or hide a password early.
  std::vector<ValueSpan> spans;
  passwordValues(s, "\"'", spans);  // ADO: quoted values, braces are plain characters
  passwordValues(s, "{", spans);     // ODBC: braced values
  std::sort(spans.begin(), spans.end(), [](const ValueSpan& a, const ValueSpan& b) { return a.begin < b.begin; });
  std::string out;
  size_t at = 0;
  for (size_t k = 0; k < spans.size();) {
    size_t end = spans[k].end;
    out.append(s, at, spans[k].begin - at);
    for (++k; k < spans.size() && spans[k].begin <= end; ++k) end = std::max(end, spans[k].end);
    out += "***";
    at = end;
  }
  out.append(s, at, std::string::npos);
  return out;
}

}  // namespace zyn
