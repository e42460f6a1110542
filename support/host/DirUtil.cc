/*
 * Maps drive letters to UNC names, manages network connections, creates, lists and prunes folders,
 * and builds cached listings of the files below several roots. ListDir supplies the sorted names
 * that getFiles and getSubDirs return, and the recursive walks are built on those two. MakeDir and
 * RemoveEmptyDirs work through EntryOf, which gives an open parent folder and a name, so the
 * system call acts relative to that descriptor. The replacement table for a retired server is
 * process-wide state behind one mutex: SetRetiredShareConfig fills it and CheckRetiredShare reads
 * it.
 */
#include "support/host/DirUtil.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <fnmatch.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/core/DictUtil.h"
#include "support/host/FileUtil.h"
#include "support/core/Logger.h"
#include "support/host/W32Registry.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace zyn {

namespace {

// The separator to put between this folder and a name: nothing after an empty folder or one that
// already ends in a separator, a backslash for "C:" or "C:\x", a slash for "/srv" or "data".
std::string Sep(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return "";
  return folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':') ? "\\" : "/";
}

// The folder holding the last part of a path, held open, and that part's name.
platform::OpenedEntry EntryOf(const std::string& winPath, bool createFolders = false) {
  return WinCall([&] { return platform::Current().openEntry(winPath, createFolders); });
}

// Made in its folder held open: a folder there already (or a link) is 183 when mustBeNew.
void MakeDir(const std::string& winPath, bool mustBeNew, bool createFolders = false) {
  const platform::OpenedEntry e = EntryOf(winPath, createFolders);
  if (::mkdirat(e.folder.get(), e.name.c_str(), 0755) == 0) return;
  if (errno != EEXIST) throw OSError("cannot create " + winPath + ": " + std::strerror(errno));
  // Reached only when the name is taken. With mustBeNew false the function returns normally
  // instead, which lets UNCmakedirs pass over levels that exist.
  if (mustBeNew) throw WindowsError(platform::kErrorAlreadyExists, platform::WinError(platform::kErrorAlreadyExists, winPath).what());
}

std::vector<std::string> ListDir(const std::string& folder, bool dirs, bool absolute) {
  fs::path p = LocalPath(folder);
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) throw OSError("cannot list " + folder + ": " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw OSError("cannot list " + folder + ": " + ec.message());
    // The type is taken without following links, so a link to a folder is listed among the files.
    // The recursive walks rely on this: they never descend through a link.
    auto t = it->symlink_status(ec).type();
    if ((t == fs::file_type::directory) != dirs) continue;
    std::string name = it->path().filename().string();
    out.push_back(absolute ? folder + Sep(folder) + name : name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The length test comes first so that both sides of the comparison have the same length. An empty
// prefix matches every string, so callers have to keep empty prefixes out.
static bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

UNCPathResolver::UNCPathResolver() {
  for (const auto& c : platform::Current().connections()) {
    // A connection without a drive letter would put an empty local name into the table, and
    // drive2share would then match it against every path.
    if (c.localName.empty()) continue;
    drives_.emplace_back(c.localName, c.remoteName);
    if (drives_.size() == 64) break;
  }
}

std::string UNCPathResolver::share2drive(const std::string& path) const {
  // The first match in connection order wins. With Z: connected to \\srv\data, "\\SRV\data\a.txt"
  // becomes "Z:\a.txt"; the rest of the path keeps its spelling.
  for (const auto& [local, remote] : drives_)
    if (StartsNoCase(path, remote)) return local + path.substr(remote.size());
  return path;
}

std::string UNCPathResolver::drive2share(const std::string& path) const {
  for (const auto& [local, remote] : drives_)
    if (StartsNoCase(path, local)) return remote + path.substr(local.size());
  return path;
}

// Each call builds a new resolver and so sees the connections of that moment. To convert many
// paths against one state, keep a UNCPathResolver instead.
std::string ResolvePath2Drive(const std::string& path) { return UNCPathResolver().share2drive(path); }
std::string ResolveDrive2Path(const std::string& path) { return UNCPathResolver().drive2share(path); }

// The pairs are (remote, local), the reverse of the order in UNCPathResolver::drives_.
std::vector<std::pair<std::string, std::string>> getOpenShares() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : platform::Current().connections()) out.emplace_back(c.remoteName, c.localName);
  return out;
}

void closeShare(const std::string& name, int /*force: open files never hold a connection here*/) {
  WinCall([&] { platform::Current().cancelConnection(name); });
}

void openShare(const std::string& localName, const std::string& remoteName, const std::string& user,
               const std::string& password, bool reconnectOtherUser, bool /*temporary*/) {
  std::string remote = remoteName;
  if (reconnectOtherUser) {
    if (remote.rfind("\\\\", 0) != 0) throw ValueError("openShare: not a UNC path: " + remote);
    // The server is the text between the leading backslashes and the next one: for "\\srv\data"
    // the search finds position 5 and three characters are taken, "srv". Without a further
    // backslash the whole rest is the server.
    std::string server = remote.substr(2, remote.find('\\', 2) == std::string::npos ? std::string::npos
                                                                                  : remote.find('\\', 2) - 2);
    // getOpenShares returns a copy, so closing connections inside the loop does not disturb the
    // iteration.
    for (const auto& [r, l] : getOpenShares()) {
      // The closing backslash in the prefix keeps server "srv" from matching a connection to
      // "\\srv2\data".
      if (!StartsNoCase(r, "\\\\" + server + "\\")) continue;
      closeShare(l.empty() ? r : l, 1);
      if (platform::EqualsNoCase(r, remote)) remote = r;
    }
  }
  std::optional<platform::Credentials> creds;
  // An empty user leaves creds unset, and the password is then not used. "corp\svc" splits into
  // domain "corp" and account "svc"; a bare "svc" takes the server of the remote name as its
  // domain.
  if (!user.empty()) {
    auto bs = user.find('\\');
    std::string domain = bs == std::string::npos ? WinCall([&] { return platform::ParseWinPath(remote).server; })
                                                 : user.substr(0, bs);
    creds = platform::Credentials{domain, bs == std::string::npos ? user : user.substr(bs + 1), password};
  }
  WinCall([&] { platform::Current().addConnection(localName, remote, creds); });
}

void UNCmakedirs(const std::string& path) {
  if (path.rfind("\\\\", 0) != 0) {
    const platform::WinPath::Kind kind = WinCall([&] { return platform::ParseWinPath(path).kind; });
    if (kind != platform::WinPath::Kind::Native && kind != platform::WinPath::Kind::Relative) {
      // Here the platform layer is asked to create the missing parents while it opens the entry,
      // and only the leaf is made by MakeDir, which must find its name free.
      MakeDir(path, true, true);
      return;
    }
    // A path of this machine, outside the hosts' drives.
    fs::path p = LocalPath(path);
    std::error_code ec;
    if (fs::exists(p, ec)) throw WindowsError(platform::kErrorAlreadyExists, platform::WinError(platform::kErrorAlreadyExists, path).what());
    fs::create_directories(p, ec);
    if (ec) throw OSError("cannot create " + path + ": " + ec.message());
    return;
  }
  std::vector<std::string> parts;
  std::size_t a = 0;
  // The bound is inclusive so that a path ending in a backslash gives a last empty part, which is
  // dropped below. "\\srv\share\a\b" splits into "", "", "srv", "share", "a", "b".
  while (a <= path.size()) {
    std::size_t e = path.find('\\', a);
    if (e == std::string::npos) e = path.size();
    parts.push_back(path.substr(a, e - a));
    a = e + 1;
  }
  while (parts.size() > 4 && parts.back().empty()) parts.pop_back();
  // Four parts are the two leading empty ones, the server and the share, so a folder to create
  // needs a fifth. "\\srv\share\" also ends here, because its trailing empty part has been
  // dropped.
  if (parts.size() < 5) throw ValueError("UNCmakedirs: no folder below the share in " + path);
  std::string cur = parts[0] + "\\" + parts[1] + "\\" + parts[2] + "\\" + parts[3];
  for (std::size_t i = 4; i < parts.size(); ++i) {
    cur += "\\" + parts[i];
    // Only the last level has to be new; the levels above it may exist already.
    MakeDir(cur, i + 1 == parts.size());
  }
}

std::vector<std::string> getSubDirs(const std::string& folder, bool absolute) { return ListDir(folder, true, absolute); }
std::vector<std::string> getFiles(const std::string& folder, bool absolute) { return ListDir(folder, false, absolute); }

// The files of a folder come before those of its sub-folders, each group sorted by name. The
// result is therefore not sorted as a whole.
std::vector<std::string> walkFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& f : getFiles(folder, true)) out.push_back(f);
  for (const auto& d : getSubDirs(folder, true))
    for (const auto& f : walkFiles(d)) out.push_back(f);
  return out;
}

namespace {

// folder is the path that gets listed and rel the same place seen from the root. rel is joined
// with backslashes whatever separator the root uses: below "/srv", the file x/b.txt gives
// ("x\b.txt", "b.txt").
void Walk(const std::string& folder, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& f : getFiles(folder)) out.emplace_back(rel.empty() ? f : rel + "\\" + f, f);
  for (const auto& d : getSubDirs(folder)) Walk(folder + Sep(folder) + d, rel.empty() ? d : rel + "\\" + d, out);
}

}  // namespace

Dict DirFilesMulti(const std::vector<std::string>& roots, const DirListOptions& o) {
  for (const auto& r : roots)
    if (r.size() >= 2 && r[r.size() - 2] == '\\') throw ValueError("DirFilesMulti: unusable root " + QuoteText(r));
  std::string joined;
  for (const auto& r : roots) joined += (joined.empty() ? "" : "_") + r;
  // Roots "C:\a" and "D:\b" join to "C:\a_D:\b" and give the file name "dirC__a_D__b.cache".
  std::string cacheFile = "dir" + Clean(joined) + ".cache";
  if (!o.cacheRoot.empty()) cacheFile = o.cacheRoot + Sep(o.cacheRoot) + cacheFile;
  if (o.useCache) {
    // Read and removed in its folder held open, never through a link at its name.
    const platform::OpenedEntry e = EntryOf(cacheFile);
    if (o.clearCache && ::unlinkat(e.folder.get(), e.name.c_str(), 0) != 0 && errno != ENOENT)
      throw OSError("cannot remove " + cacheFile + ": " + std::strerror(errno));
    // dup gives the Root a descriptor of its own, apart from the one that e holds.
    const platform::Root folder{UniqueFd(::dup(e.folder.get()))};
    if (folder.exists(e.name)) {
      Value cached = loadFromBytes(WinCall([&] { return platform::ReadAll(folder, e.name); }));
      // An empty listing in the cache is not taken as an answer, so a tree without matching files
      // is walked again on every call.
      if (cached.isDict() && !cached.asDict().empty()) return cached.asDict();
    }
  }
  // Extended POSIX expressions, matched from the start of the name.
  regex_t re;
  bool haveExpr = !o.fileExpr.empty();
  if (haveExpr && regcomp(&re, o.fileExpr.c_str(), REG_EXTENDED) != 0)
    throw ValueError("DirFilesMulti: bad expression " + QuoteText(o.fileExpr));
  // The guard holds a null pointer when nothing was compiled, and then regfree is not called. A
  // failed regcomp throws before the guard exists.
  std::unique_ptr<regex_t, void (*)(regex_t*)> reGuard(haveExpr ? &re : nullptr, regfree);
  auto matchesExpr = [&](const std::string& name) {
    regmatch_t m;
    // regexec reports the leftmost match, so a start of 0 means the name begins with the
    // expression. The match need not reach the end: "ab" accepts "abc.txt" and refuses "cab.txt".
    return regexec(&re, name.c_str(), 1, &m, 0) == 0 && m.rm_so == 0;
  };
  Dict out;
  for (const auto& root : roots) {
    std::vector<std::pair<std::string, std::string>> files;
    Walk(root, "", files);
    for (const auto& [rel, name] : files) {
      if (!o.filePattern.empty() && fnmatch(o.filePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      if (haveExpr && !matchesExpr(name)) continue;
      std::string key = o.caseSensitive ? rel : LowerText(rel);
      // Roots are walked in the order given, so an earlier root keeps the key. With lower-cased
      // keys, "A.txt" and "a.txt" in one folder also collide and the first one stays.
      if (out.contains(Value(key))) continue;
      std::string full = root + Sep(root) + rel;
      auto st = GetStat(ShortenFileName(full));
      if (!st) {
        if (o.ignoreExceptions) {
          Print("DirFilesMulti: cannot read " + full);
          continue;
        }
        throw OSError("cannot read the status of " + full);
      }
      auto dot = name.rfind('.');
      std::string ext = dot == std::string::npos ? "" : LowerText(name.substr(dot));
      // The extension counts its dot: ".html" has five characters and is kept, ".jsonl" has six
      // and is recorded as empty.
      if (ext.size() > 5) ext.clear();
      out.set(Value(key), Value(Dict{{"Key", key},
                                     {"Root", root},
                                     {"Path", rel},
                                     {"FName", name},
                                     {"FSize", static_cast<std::int64_t>(st->size)},
                                     {"ModTime", static_cast<std::int64_t>(st->modTime)},
                                     {"CreationTime", static_cast<std::int64_t>(st->creationTime)},
                                     {"Ext", ext}}));
    }
  }
  if (o.useCache) WriteFileReplacing(cacheFile, dumpToBytes(Value(out)).data);
  return out;
}

Dict DirFiles(const std::string& root, const DirListOptions& options) { return DirFilesMulti({root}, options); }

std::string Clean(std::string text) {
  for (char& c : text)
    if (c == '\\' || c == ':') c = '_';
  return text;
}

// Rebuilds the path by the same rule DirFilesMulti used when it read the file's status.
std::string JoinFullPath(const Dict& record) {
  std::string root = record.at("Root").asText();
  return root + Sep(root) + record.at("Path").asText();
}

// Works from the bottom up: children are tried first, and a folder can go only when all of them
// went. One child that stays does not stop the attempts on its siblings, and folders below a
// skipped one are still tried.
bool RemoveEmptyDirs(const std::string& folder, const std::vector<std::string>& skipDirs) {
  bool allGone = true;
  for (const auto& d : getSubDirs(folder, true))
    if (!RemoveEmptyDirs(d, skipDirs)) allGone = false;
  const platform::OpenedEntry e = EntryOf(folder);
  bool skipped = std::find(skipDirs.begin(), skipDirs.end(), e.name) != skipDirs.end();
  // getFiles also lists links, so a folder holding nothing but a link stays.
  if (!allGone || skipped || !getFiles(folder).empty()) return false;
  // Removed from its folder held open; only an empty folder can go.
  if (::unlinkat(e.folder.get(), e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw OSError("cannot remove " + folder + ": " + std::strerror(errno));
  return true;
}

namespace {
std::mutex gRetiredMu;
std::string gRetiredPrefix;
std::vector<std::pair<std::string, std::string>> gRetiredRows;
}  // namespace

void SetRetiredShareConfig(std::string serverPrefix, std::vector<std::pair<std::string, std::string>> rows) {
  // Prefix and rows change under one lock, so a reader never combines a new prefix with old rows.
  std::lock_guard lock(gRetiredMu);
  gRetiredPrefix = std::move(serverPrefix);
  gRetiredRows = std::move(rows);
}

std::string CheckRetiredShare(const std::string& path) {
  std::lock_guard lock(gRetiredMu);
  // An empty prefix counts as no match here. With the default empty configuration every path is
  // therefore returned unchanged.
  auto startsNoCase = [&](const std::string& prefix) { return !prefix.empty() && StartsNoCase(path, prefix); };
  if (!startsNoCase(gRetiredPrefix)) return path;
  // The first matching row wins, so a longer prefix has to stand before a shorter one that covers
  // it. The row ("\\old\p", "\\new\q") turns "\\OLD\p\x" into "\\new\q\x".
  for (const auto& [oldPrefix, newPrefix] : gRetiredRows)
    if (startsNoCase(oldPrefix)) return newPrefix + path.substr(oldPrefix.size());
  Print("CheckRetiredShare: no replacement for " + path);
  return path;
}

}  // namespace zyn
