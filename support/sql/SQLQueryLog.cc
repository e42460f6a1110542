#include "support/sql/SQLQueryLog.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "support/core/Logger.h"

namespace zyn {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool namesSecret(const std::string& text) {
  const std::string l = lower(text);
  for (const char* w : {"password", "passwd", "pwd", "secret"})
    if (l.find(w) != std::string::npos) return true;
  return false;
}

// Quoted literals of the text replaced by '***'.
std::string maskLiterals(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out += s[i];
      continue;
    }
    size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
        j += 2;
        continue;
      }
      if (s[j] == '\'') break;
      ++j;
    }
    out += "'***'";
    i = j;
  }
  return out;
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

std::string FormatQueryLogLine(const std::string& call, const std::string& query, const List* params) {
  std::string text;
  for (char c : query)
    if (static_cast<unsigned char>(c) < 0x80) text += c;
  const bool secret = namesSecret(text);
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
