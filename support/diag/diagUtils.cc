/*
 * Helper functions around hosts, files and programs: cached WMI connections, registry lookups,
 * file access, running commands, and conversion of text and time. Many of them turn a failure into
 * a neutral result such as an empty text, zero, false or an empty optional, often with a log line,
 * so the caller tests the result instead of catching; removeFile, readFile and writeFile let
 * failures through. Programs and environment lookups go to the machine behind LocalHost, while a
 * host argument directs registry and WMI requests to a named one.
 */
#include "support/diag/diagUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/Host.h"
#include "platform/WinError.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/host/ZynRegistry.h"

namespace fs = std::filesystem;

namespace zyn::diag {

namespace {

// Code page 437 above 0x7F, as Unicode code points.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool InCp437(char32_t c) {
  if (c < 0x80) return true;
  for (char32_t x : kCp437High)
    if (x == c) return true;
  return false;
}

platform::Host& LocalHost() { return platform::Current().local(); }

// "C:\\a\\.\\b\\..\\c" -> "C:\\a\\c": separators unified, "." and ".." taken out.
std::string NormWinPath(const std::string& path) {
  std::string s = ReplaceAll(path, "/", "\\");
  std::string prefix;
  // The drive is split off first so that a .. can never remove it: C:\..\a becomes C:\a.
  if (s.size() >= 2 && s[1] == ':') {
    prefix = s.substr(0, 2);
    s = s.substr(2);
  }
  std::vector<std::string> parts;
  std::size_t a = 0;
  while (a <= s.size()) {
    std::size_t b = s.find('\\', a);
    if (b == std::string::npos) b = s.size();
    std::string part = s.substr(a, b - a);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    a = b + 1;
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i || !prefix.empty() ? "\\" : "") + parts[i];
  return out;
}

}  // namespace

// Returns one piece more than there are separators, empty ones included: a,,b split at the comma
// gives a, an empty text and b. An empty text gives one empty piece, so the result is never empty.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (true) {
    std::size_t b = text.find(sep, a);
    out.push_back(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return out;
    a = b + 1;
  }
}

void Log(const std::shared_ptr<Logger>& logger, int level, const std::string& text) {
  if (!logger) return;
  if (level == DEBUG) logger->debug(text);
  else if (level == WARNING) logger->warning(text);
  else if (level == ERROR) logger->error(text);
  else logger->info(text);
}

bool ProgramExists(const std::string& path) {
  if (LocalHost().hasProgram(path)) return true;
  try {
    std::error_code ec;
    return fs::is_regular_file(LocalPath(path), ec);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- hosts and WMI ----

WmiConnection WMICache2::getProvider(const std::string& host, bool forceConnection) {
  std::string key = LowerText(host);
  // The lock is held while connecting, so two threads asking for the same new host make one
  // connection; callers for other hosts wait meanwhile.
  std::lock_guard lock(mu_);
  if (!forceConnection)
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  Log(logger_, INFO, "Get WMI for host " + host);
  WmiConnection c;
  try {
    c = platform::Current().wmi(host);
  } catch (const std::exception&) {
    Log(logger_, WARNING, "WMI connection to " + host + " failed. Check permissions.");
  }
  Log(logger_, INFO, "Finished Get WMI for host " + host);
  // A failed attempt is stored too, as a null connection, so an unreachable host is tried once and
  // then answered from the cache. Only forceConnection tries again, and its outcome replaces the
  // entry, even when it is null.
  cache_[key] = c;
  return c;
}

std::string getLocalHost() {
  try {
    return normalizedHostName(Value(LocalHost().name()));
  } catch (const std::exception&) {
    return {};
  }
}

// Cuts the name at its first dot, so srv1.lan gives srv1. A numeric address has to stay whole,
// which is recognised by a first part made only of digits; if those are all zeros, it is cut like
// a name.
std::string normalizedHostName(const Value& name) {
  if (name.isNone()) return {};
  std::string s = name.str();
  std::string first = s.substr(0, s.find('.'));
  bool number = !first.empty() && first.find_first_not_of("0123456789") == std::string::npos;
  if (number && first.find_first_not_of('0') != std::string::npos) return s;
  return first;
}

bool isLocalHost(const Dict& params, const std::string& host) {
  Value v = params.get("localHost");
  return v.isText() && LowerText(v.asText()) == LowerText(host);
}

bool isZyndiagRunningOnServer(const Dict& params) {
  Value sys = params.get("localSystem"), local = params.get("localHost");
  return sys.isText() && local.isText() && LowerText(sys.asText()) == LowerText(local.asText());
}

bool canAccessRegistry(const std::shared_ptr<Logger>& logger, const std::string& host) {
  try {
    KeyOptions o;
    o.host = host;
    Key k("HKLM\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName", std::nullopt, o);
    return true;
  } catch (const std::exception&) {
    Log(logger, DEBUG, "failed to access registry for host " + host);
    return false;
  }
}

namespace {

// A path as a WQL text literal: normalised, empty parts dropped, backslashes doubled, a
// quote escaped (it would end the literal early).
std::string WqlPathLiteral(const std::string& path) {
  // For C:/a/b the result is "C:\\a\\b", quotes included. Quotes in the path are escaped after the
  // parts are joined; done earlier, the escaping backslash would be taken for a separator and
  // split the name.
  std::string norm = NormWinPath(path);
  std::string joined;
  std::size_t a = 0;
  while (a <= norm.size()) {
    std::size_t b = norm.find('\\', a);
    if (b == std::string::npos) b = norm.size();
    if (b > a) joined += (joined.empty() ? "" : "\\\\") + norm.substr(a, b - a);
    a = b + 1;
  }
  return "\"" + ReplaceAll(joined, "\"", "\\\"") + "\"";
}

// False covers three cases: no connection, a query that failed and a query without a match. The
// query is logged before the connection is looked at, so it appears in the log even when it cannot
// be sent.
bool WmiFindsOne(const std::shared_ptr<Logger>& logger, const WmiConnection& connection, const char* what,
                 const std::string& query, const std::string& host) {
  Log(logger, DEBUG, std::string("[") + what + "] Execute query \"" + query + "\" on host " + host);
  if (!connection) return false;
  try {
    return !connection->query(query).empty();
  } catch (const std::exception& e) {
    Log(logger, DEBUG, std::string("[") + what + "] " + e.what());
    return false;
  }
}

}  // namespace

bool WMIFileExist(const std::shared_ptr<Logger>& logger, const WmiConnection& connection, const std::string& path,
                  const std::string& host) {
  return WmiFindsOne(logger, connection, "WMIFileExist",
                     "Select * From CIM_Datafile Where Name = " + WqlPathLiteral(path), host);
}

bool WMIFolderExist(const std::shared_ptr<Logger>& logger, const WmiConnection& connection, const std::string& path,
                    const std::string& host) {
  return WmiFindsOne(logger, connection, "WMIFolderExist",
                     "Select * From Win32_Directory Where Name = " + WqlPathLiteral(path), host);
}

std::optional<DateTime> wmiDateTime(const std::string& text) {
  // The expected form is fourteen digits for year to second, a dot and six digits of microseconds.
  // What follows, such as a UTC offset, is ignored, so the result stays in the time the text was
  // written in. Checking the digits first keeps std::stoi from throwing, and isValid then rejects
  // values such as month 13.
  if (text.size() < 21 || text[14] != '.') return std::nullopt;
  for (std::size_t i = 0; i < 21; ++i)
    if (i != 14 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  DateTime t{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2), num(15, 6)};
  if (!t.isValid()) return std::nullopt;
  return t;
}

Value wmiValue(const platform::WmiValue& v) {
  using K = platform::WmiValue::Kind;
  switch (v.kind) {
    case K::Null: return Value();
    case K::Text:
    case K::DateTime: return Value(v.text);
    case K::Int: return Value(v.integer);
    case K::Real: return Value(v.real);
    case K::Bool: return Value(v.boolean);
    case K::Array: {
      List items;
      for (const auto& x : v.items) items.push_back(wmiValue(x));
      return Value(std::move(items));
    }
  }
  return Value();
}

// ---- registry and folders ----

Value getRegistryProperty(const std::shared_ptr<Logger>& logger, const std::string& keyPath,
                          const std::string& valueName, const std::string& host) {
  // A value that is absent and a registry that cannot be read end alike, in a warning and an empty
  // text, so the caller never gets none. An empty text that is really stored comes back without
  // the warning.
  try {
    Value v = getRegistryValue(keyPath, valueName, host, true);
    if (!v.isNone()) return v;
  } catch (const std::exception&) {
  }
  Log(logger, WARNING, "Failed to retrieve registry key " + valueName + " in path " + keyPath);
  return Value("");
}

Value getZynaroInstallDirectory(const std::shared_ptr<Logger>& logger, const std::string& host) {
  return getRegistryProperty(logger, "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main", "TargetDir", host);
}

Value getUMLogPath(const std::shared_ptr<Logger>& logger, const std::string& host) {
  return getRegistryProperty(logger, "HKLM\\SOFTWARE\\QVX\\Tracers\\TraceContext", "LogPath", host);
}

std::string getSqlLogPath(const std::shared_ptr<Logger>& logger, const std::string& host) {
  std::string found;
  try {
    KeyOptions o;
    o.host = host;
    o.x64 = true;
    Key root("HKLM\\SOFTWARE\\Microsoft\\Microsoft SQL Server", std::nullopt, o);
    for (const auto& sub : root.keys()) {
      // A subkey without CPE throws a WindowsError and is passed over. When several subkeys hold
      // the value, the last one listed wins. Another kind of exception leaves the loop and gives
      // an empty text, even if a path was already found.
      try {
        Key cpe = root.Open(sub).Open("CPE");
        if (cpe.hasValue("ErrorDumpDir")) found = cpe.get("ErrorDumpDir").str();
      } catch (const WindowsError&) {
        // no CPE here
      }
    }
  } catch (const std::exception& e) {
    Log(logger, DEBUG, std::string("getSqlLogPath: ") + e.what());
    return {};
  }
  return found;
}

std::string getSqlDataPath(const ZynDBUtil::ConnectionFinder_Base* finder) {
  if (!finder) return {};
  try {
    std::unique_ptr<SQLConnection> master = finder->openDatabase("master");
    Value file = master->SelectFieldQ(
        "SELECT physical_name AS current_file_location FROM sys.master_files WHERE physical_name like '%FW_%'");
    master->Close();
    if (!file.isText() || file.asText().empty()) return {};
    const std::string& f = file.asText();
    auto sep = f.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : f.substr(0, sep);
  } catch (const std::exception&) {
    return {};
  }
}

std::string getWindowsDirectory() { return LocalHost().env("WINDIR").value_or(""); }

std::string getWindowsTempDirectory() {
  if (auto t = LocalHost().shellFolder(platform::ShellFolder::Temp)) return *t;
  std::error_code ec;
  return fs::temp_directory_path(ec).string();
}

std::string getAppDataDirectory() { return LocalHost().env("APPDATA").value_or(""); }

bool isDirectoryWritable(const std::shared_ptr<Logger>& logger, const std::string& folder) {
  try {
    fs::path dir = LocalPath(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    if (!platform::Current().writable(folder)) return false;
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 3; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "zyndiag%016llx", static_cast<unsigned long long>(gen()));
      fs::path p = dir / name;
      // The checks above can only rule the folder out, so a probe file is created and removed.
      // O_EXCL makes the open fail when the name exists, so an existing file is neither opened nor
      // unlinked.
      int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) {
        // A taken name or a refusal leads to another random name, three in all, and then to false
        // without a log entry. Other errors, such as a full disk, go to the handler below, which
        // logs and returns false.
        if (errno == EEXIST || errno == EACCES) continue;
        throw OSError(p.string() + ": " + std::strerror(errno));
      }
      ::close(fd);
      ::unlink(p.c_str());
      return true;
    }
    return false;
  } catch (const std::exception&) {
    Log(logger, ERROR, "error in isDirectoryWritable");
    return false;
  }
}

namespace {

bool Missing(const WindowsError& e) {
  return e.winerror == platform::kErrorFileNotFound || e.winerror == platform::kErrorPathNotFound;
}

}  // namespace

void removeFile(const std::string& name) {
  try {
    const auto at = FolderAndName(name);
    // Only a regular file is removed; a folder or other object of that name is left alone without
    // an error. A file that vanishes between the two calls ends in the handler, which treats a
    // missing file as done.
    const std::optional<struct stat> st = WinCall([&] { return at.first.stat(at.second); });
    if (st && S_ISREG(st->st_mode)) WinCall([&] { return at.first.removeFile(at.second); });
  } catch (const WindowsError& e) {
    if (!Missing(e)) throw;
  }
}

std::string readFile(const std::string& path) {
  const auto at = FolderAndName(path);
  return WinCall([&] { return platform::ReadAll(at.first, at.second); });
}

void writeFile(const std::string& path, std::string_view bytes) {
  const auto at = FolderAndName(path);
  WinCall([&] { at.first.replace(at.second, bytes, 0666); });
}

bool programExists(const std::string& path) { return ProgramExists(path); }

// ---- processes and commands ----

std::optional<std::string> runProcess(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& arguments) {
  try {
    platform::RunRequest r;
    r.argv = arguments;
    platform::RunResult res = LocalHost().run(r);
    // The char is read as unsigned because a signed one could never exceed 0x7F. One such byte
    // discards the whole output, in the same way as a program that could not be run: logged, with
    // nullopt returned.
    for (unsigned char c : res.output)
      if (c > 0x7F) throw ValueError("the program's output is not ASCII");
    return res.output;
  } catch (const std::exception&) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i ? " " : "") + arguments[i];
    if (logger) logger->exceptionError("Exception in runProcess for cmd " + joined);
    return std::nullopt;
  }
}

Value execcmd(const std::shared_ptr<Logger>& logger, const std::string& commandLine, bool asLines, bool logError) {
  platform::RunResult res;
  try {
    platform::RunRequest r;
    r.shellCommand = commandLine;
    res = LocalHost().run(r);
  } catch (const std::exception& e) {
    // A command that could not be run is given exit code 1 and the exception's text as its error
    // output, so it takes the same path as one that ran and failed.
    res.exitCode = 1;
    res.errors = e.what();
  }
  std::string output = res.output + res.errors;
  // With logError a failure returns an empty list, even when asLines is false, so the caller can
  // tell it from text. Without logError the exit code is ignored and the output is returned as if
  // the command had succeeded.
  if (res.exitCode != 0 && logError) {
    Log(logger, WARNING, "Failed to execute command \"" + commandLine + "\"");
    Log(logger, WARNING, "Returned output: \"" + output + "\"");
    return Value(List{});
  }
  if (!asLines) return Value(output);
  List lines;
  std::size_t a = 0;
  while (a < output.size()) {
    std::size_t b = output.find('\n', a);
    b = b == std::string::npos ? output.size() : b + 1;
    lines.push_back(Value(output.substr(a, b - a)));
    a = b;
  }
  return Value(std::move(lines));
}

int getFileDiskFragmentCount(const std::shared_ptr<Logger>& logger, const std::string& contigPath,
                             const std::string& filePath) {
  if (!ProgramExists(contigPath)) {
    Log(logger, WARNING, "contig.exe not found");
    return 0;
  }
  try {
    // The vector keeps the file's name whole; no quotes needed around it.
    auto out = runProcess(logger, {contigPath, "-a", filePath, "/accepteula"});
    if (!out) throw ValueError("no output");
    // The count is taken from the last line that is not blank, after its last colon. From "x : 3
    // frags" the steps below take "3 frags", cut it at the blank and return 3; "3x" is refused
    // because std::stoi did not use all of it.
    std::string last;
    std::size_t a = 0;
    while (a < out->size()) {
      std::size_t b = out->find('\n', a);
      if (b == std::string::npos) b = out->size();
      std::string line = out->substr(a, b - a);
      if (!Trim(line).empty()) last = line;
      a = b + 1;
    }
    auto colon = last.rfind(':');
    if (colon == std::string::npos) throw ValueError("no count");
    std::string t = Trim(std::string_view(last).substr(colon + 1));
    t = t.substr(0, t.find(' '));
    std::size_t used = 0;
    int n = std::stoi(t, &used);
    if (used != t.size()) throw ValueError("no count");
    return n;
  } catch (const std::exception&) {
    Log(logger, ERROR, "Error in getFileDiskFragmentCount");
    return 0;
  }
}

void defragDirectory(const std::shared_ptr<Logger>& logger, const std::string& contigPath, const std::string& folder) {
  if (!ProgramExists(contigPath)) {
    Log(logger, WARNING, "contig.exe not found");
    return;
  }
  try {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += "\\";
    platform::RunRequest r;
    r.argv = {contigPath, pattern + "*.*", "/accepteula"};
    LocalHost().run(r);
  } catch (const std::exception&) {
    Log(logger, ERROR, "Error in defragDirectory");
  }
}

// ---- text and time ----

Value toUnicode(const Value& value) {
  if (!value.isBytes()) return value;
  std::string out;
  // ASCII bytes keep their value; a higher byte is looked up at its distance from 0x80, so 0x82
  // takes entry 2 of the table.
  for (unsigned char c : value.asBytes().data) Utf8Append(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return Value(std::move(out));
}

// The result may hold characters beyond ASCII: what code page 437 contains is kept as UTF-8, and
// every other character becomes one question mark. Values that are not text are printed by str
// without this filter.
std::string toAscii(const Value& value) {
  if (!value.isText()) return value.str();
  const std::string& s = value.asText();
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    int n = Utf8Decode(s, i, cp);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (InCp437(cp)) out.append(s, i, static_cast<std::size_t>(n));
    else out += '?';
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string normFloatString(const std::string& text) { return ReplaceAll(text, ",", "."); }

// Zero is also the answer for whatever cannot be read as a number, so it does not prove that the
// value was 0. A real loses its fraction, -2.7 giving -2. Text must be a number from end to end
// after trimming: 12a gives 0, and one too large for long long makes std::stoll throw, which gives
// 0 as well.
std::int64_t getInt(const Value& value) {
  try {
    if (value.isInt()) return value.asInt();
    if (value.isBool()) return value.asBool() ? 1 : 0;
    if (value.isReal()) return static_cast<std::int64_t>(value.asReal());
    if (value.isText()) {
      std::string t = Trim(value.asText());
      std::size_t used = 0;
      long long n = std::stoll(t, &used, 10);
      return used == t.size() ? n : 0;
    }
  } catch (const std::exception&) {
  }
  return 0;
}

DateTime LocalNow() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(us % 1000000)};
}

std::int64_t WinTimeStamp(const DateTime& t) { return t.toEpochSeconds(); }

double gettimedelta(const DateTime& start, const DateTime& stop) {
  // The result is in hours and negative when stop lies before start. From 10:00:00.5 to 11:30:00.0
  // it is 5400 seconds minus 0.5, so 5399.5 / 3600, about 1.4999.
  double s = static_cast<double>(stop.toEpochSeconds() - start.toEpochSeconds()) +
             (stop.microsecond - start.microsecond) / 1e6;
  return s / 3600.0;
}

std::optional<Dict> parseStructuredZynaroXEventLog(const std::string& message) {
  // One pass over the text: the first opening of each tag and every closing, so a message
  // from outside with many tags costs n log n, not one search of the text per tag.
  std::vector<std::pair<std::string, std::size_t>> opens;  // tag, position after "<TAG>"
  std::map<std::string, std::vector<std::size_t>, std::less<>> closes;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = message.find('<'); i != std::string::npos; i = message.find('<', i + 1)) {
    const bool closing = i + 1 < message.size() && message[i + 1] == '/';
    const std::size_t name = i + (closing ? 2 : 1);
    std::size_t j = name;
    while (j < message.size() && message[j] >= 'A' && message[j] <= 'Z') ++j;
    // A tag name is a run of capital letters A to Z directly followed by the closing bracket;
    // names such as Ab or A1 are skipped, and the scan goes on at the next opening bracket.
    if (j == name || j >= message.size() || message[j] != '>') continue;
    std::string tag = message.substr(name, j - name);
    if (closing) {
      closes[tag].push_back(i);
    } else if (seen.insert(tag).second) {
      opens.emplace_back(std::move(tag), j + 1);
    }
  }
  // No opening at all gives nullopt; a tag that has no closing after its opening is left out of
  // the Dict, which may then be empty.
  if (opens.empty()) return std::nullopt;
  Dict d;
  for (const auto& [tag, from] : opens) {
    auto c = closes.find(tag);
    if (c == closes.end()) continue;
    // Closings were stored from left to right, so the list is sorted as lower_bound needs. Content
    // starting at 7 with closings at 0 and 10 picks 10 and takes characters 7 to 9; the closing at
    // 0 stands before the opening and is passed over.
    auto close = std::lower_bound(c->second.begin(), c->second.end(), from);
    if (close == c->second.end()) continue;
    d.set(Value(tag), Value(Trim(std::string_view(message).substr(from, *close - from))));
  }
  return d;
}

}  // namespace zyn::diag
