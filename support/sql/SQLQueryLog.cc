#include "support/sql/SQLQueryLog.h"

#include <cctype>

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
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find('=', i);
    if (eq == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    std::string key = s.substr(i, eq - i);
    size_t k = key.find_first_not_of(" ;");
    const std::string bare = k == std::string::npos ? "" : lower(key.substr(k));
    out.append(s, i, eq + 1 - i);
    // The value: braced, quoted, or up to the next ";".
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') out += s[j++];
    size_t end;
    if (j < s.size() && (s[j] == '{' || s[j] == '"' || s[j] == '\'')) {
      const char close = s[j] == '{' ? '}' : s[j];
      end = j + 1;
      while (end < s.size()) {
        if (s[end] == close && end + 1 < s.size() && s[end + 1] == close) {
          end += 2;
          continue;
        }
        if (s[end] == close) break;
        ++end;
      }
      end = std::min(end + 1, s.size());
    } else {
      end = s.find(';', j);
      if (end == std::string::npos) end = s.size();
    }
    const std::string trimmed = bare.substr(0, bare.find_last_not_of(' ') + 1);
    if (trimmed == "password" || trimmed == "pwd")
      out += "***";
    else
      out.append(s, j, end - j);
    i = end;
  }
  return out;
}

}  // namespace zyn
