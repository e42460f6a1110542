/*
 * Walks the program folder of each host, records version, time, size and optionally digest of each
 * binary, and compares the records. The path runs from collectDLLVersionInfo through the per-host
 * and per-folder functions to RecordBinary, which files each record under its normalised path and
 * then its full path. getDLLDiff works on that inventory alone and touches no files. The order of
 * the hosts matters, because the first release binary recorded decides which plug-in list applies.
 * Failures are caught per file, folder and host, so one of them does not end the whole scan.
 */
#include "zyndiag/lib/collect/collectDLLVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include <openssl/evp.h>

#include "platform/Text.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Security.h"
#include "support/host/ZynRegistry.h"

namespace fs = std::filesystem;

namespace zyn::diag {

namespace {

using Fd = zyn::UniqueFd;

// Owns one OpenSSL digest context for one content: call update any number of times, then hex once,
// since finalising ends the computation. Copying is disabled because two objects would free the
// same context.
class MD5 {
 public:
  MD5() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
      // The destructor does not run when the constructor throws, so the context is freed here;
      // freeing a null context does nothing.
      EVP_MD_CTX_free(ctx_);
      throw Error("MD5 is not available");
    }
  }
  ~MD5() { EVP_MD_CTX_free(ctx_); }
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;
  void update(const char* data, std::size_t n) {
    if (EVP_DigestUpdate(ctx_, data, n) != 1) throw Error("MD5 update failed");
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &n) != 1) throw Error("MD5 final failed");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // Each byte gives two digits, high half first: 0xAF is split into 10 and 15 and becomes
      // "af".
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Reads the rest of the file in blocks of kMD5BlockSize, handing each to `block`; OSError
// naming `what` when reading fails.
template <class F>
void ReadBlocks(int fd, const std::string& what, F&& block) {
  // One buffer serves all blocks, so `block` must use the data before it returns. A read may
  // deliver less than the buffer holds, which is why the count is passed along.
  std::string buf(kMD5BlockSize, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      throw OSError("cannot read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) return;
    block(buf.data(), static_cast<std::size_t>(n));
  }
}

DateTime LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, so tm_year 105 with tm_mon 5 becomes June 2005.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// Gives at least one part, even for an empty path, and getNormPath relies on this when it reads
// parts[0]. A trailing backslash yields an empty last part.
std::vector<std::string> SplitBackslash(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t a = 0;
  while (true) {
    std::size_t e = path.find('\\', a);
    parts.push_back(path.substr(a, e == std::string::npos ? std::string::npos : e - a));
    if (e == std::string::npos) return parts;
    a = e + 1;
  }
}

bool SkippedTopFolder(const std::string& name) {
  return std::any_of(kDLLSkipFolders.begin(), kDLLSkipFolders.end(),
                     [&](const char* skip) { return platform::EqualsNoCase(name, skip); });
}

// Reads one binary, name in the folder held open, and records it; a file that cannot be
// read is logged and left out.
void RecordBinary(const std::shared_ptr<Logger>& logger, DLLInventory& inventory,
                  const std::string& fullPath, const std::string& relativePath,
                  const platform::Root& folder, const std::string& name, bool useMD5) {
  try {
    // A regular file of one name only, never through a link (a pipe would block).
    const Fd fd = WinCall([&] { return folder.openRead(name); });
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw OSError(std::strerror(errno));
    // The digest reads the whole file; the version and the machine only their headers.
    std::optional<std::string> digest;
    if (useMD5) {
      MD5 md5;
      ReadBlocks(fd.get(), fullPath, [&](const char* data, std::size_t n) { md5.update(data, n); });
      digest = md5.hex();
    }
    // The record is filled completely before the inventory is touched, so a file that fails while
    // being read leaves no half-filled record.
    BinaryRecord r;
    r.Version = getDLLVersionOfFile(fd.get());
    r.MTime = LocalTime(st.st_mtime);
    r.FSize = static_cast<std::uint64_t>(st.st_size);
    if (digest) {
      r.MD5 = std::move(digest);
      const std::optional<std::uint16_t> machine = getbinary_machineOfFile(fd.get());
      // An empty optional equals neither constant, so an unreadable header falls through to
      // "unknown".
      r.Platform = machine == IMAGE_FILE_MACHINE_AMD64 ? "x64" : machine == IMAGE_FILE_MACHINE_I386 ? "Win32" : "unknown";
    }
    auto& files = inventory[getNormPath(logger, relativePath)];
    const auto known = files.find(fullPath);
    // A binary scanned again keeps its old place; a new one gets the current count, so the third
    // file under a path gets 2. This must be worked out before the assignment below adds the
    // entry.
    r.Recorded = known != files.end() ? known->second.Recorded : files.size();
    files[fullPath] = std::move(r);
  } catch (const std::exception& e) {
    logger->warning("Can not read " + fullPath + " (" + e.what() + ")");
  }
}

// The number of the release name "V76"; none for another text.
std::optional<int> ReleaseNumber(const std::string& release) {
  // At most five digits after the V are accepted, so the largest result, 99999, fits an int.
  if (release.size() < 2 || release.size() > 6 || release[0] != 'V') return std::nullopt;
  int n = 0;
  for (std::size_t i = 1; i < release.size(); ++i) {
    if (release[i] < '0' || release[i] > '9') return std::nullopt;
    n = n * 10 + (release[i] - '0');
  }
  return n;
}

// Changes A to Z only and keeps the length, so positions found in the folded text are valid in the
// original too.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The plug-in name of a normalised path for a prefix: Framework\bin\<prefix>_<name>_dl...,
// matched without regard to case; the name ends at the first "_dl".
std::optional<std::string> PluginName(const std::string& normPath, const std::string& prefix) {
  const std::string head = "framework\\bin\\" + AsciiLower(prefix) + "_";
  const std::string folded = AsciiLower(normPath);
  if (folded.compare(0, head.size(), head) != 0) return std::nullopt;
  const std::size_t end = folded.find("_dl", head.size());
  if (end == std::string::npos) return std::nullopt;
  // The name is cut from the original text and keeps its case. For
  // "Framework\bin\jspl_trap_dl.dll" and prefix jspl the head is 19 characters long and "_dl" is
  // found at 23, which leaves "trap".
  return normPath.substr(head.size(), end - head.size());
}

// Takes the text between the two leading backslashes and the next one: in "\\HOST\C$\a.dll" that
// one is at position 6, so 4 characters from position 2 give "HOST". A path without the leading
// pair has no host and gives an empty text.
std::string HostOfPath(const std::string& fullPath) {
  if (fullPath.rfind("\\\\", 0) != 0) return {};
  return fullPath.substr(2, fullPath.find('\\', 2) == std::string::npos ? std::string::npos
                                                                          : fullPath.find('\\', 2) - 2);
}

}  // namespace

std::string BinaryRecord::versionString() const {
  return std::to_string(Version[0]) + "." + std::to_string(Version[1]) + "." + std::to_string(Version[2]) + "." +
         std::to_string(Version[3]);
}

// Each prefix serves both as the start of the plug-in file names and as a key into the lists of
// piExpected. getDLLDiff looks it up with at(), which throws for a missing key, so a new group
// needs a list for every release.
const std::vector<PluginGroup>& piCfg() {
  static const std::vector<PluginGroup> groups = {{"JobStore Plugins", "jspl"}, {"JDFServer Plugins", "jdfpl"}};
  return groups;
}

// Built once, on the first call. Most lists are derived from an earlier one, so changing a list
// also changes those copied from it afterwards. Their order is kept because getDLLDiff reports
// missing plug-ins in it.
const std::map<std::string, std::map<std::string, std::vector<std::string>>>& piExpected() {
  static const auto table = [] {
    using List = std::vector<std::string>;
    const List js50 = {"image",  "impose",     "normalize", "output", "print",   "rasterexport",
                       "rasterimpose", "rasterstepandrepeat", "render", "resultexport", "runlist", "scale",
                       "screen", "screen2",    "separate",  "stepandrepeat", "trap"};
    List js57 = js50;
    js57.push_back("xpreflight");
    const List js59 = {"image",  "impose",       "normalize",    "output",        "print",
                       "rasterexport", "rasterimpose", "rastercompose", "rasterstepandrepeat", "render",
                       "resultexport", "runlist", "scale",       "screen",        "screen2",
                       "separate", "stepandrepeat", "trap",      "xpreflight"};
    List js68 = js59;
    // Inserted before "print" to keep the list alphabetical at this place.
    js68.insert(std::find(js68.begin(), js68.end(), "print"), "preprocessing");
    List js74 = {"decision", "hotfolder"};
    js74.insert(js74.end(), js68.begin(), js68.end());
    List js76 = {"automate", "decision", "driveupload", "hotfolder"};
    js76.insert(js76.end(), js68.begin(), js68.end());

    const List jdf50 = {"ExportGrainWorks", "ExportKestrava", "ExportCanon",   "ExportMerrowPODS", "ExportDPX",
                        "ExportDSPP",       "ExportEFIGeneric", "ExportHPIndigo", "ExportTIFF"};
    // Skips the first entry, ExportGrainWorks, so that entry has to stay first in jdf50.
    const List jdf57(jdf50.begin() + 1, jdf50.end());
    List jdf60 = jdf57;
    // ExportDSPP must be present in the list, because erasing the end iterator is undefined.
    jdf60.erase(std::find(jdf60.begin(), jdf60.end(), "ExportDSPP"));
    List jdf68 = jdf60;
    jdf68.insert(jdf68.end(), {"ExportRicoh", "ExportKonicaMinolta", "ExportXeroxFreeFlowCore"});
    List jdf72 = jdf68;
    jdf72.push_back("ExportPelko");

    std::map<std::string, std::map<std::string, List>> t;
    auto put = [&](int release, const List& js, const List& jdf) {
      t["V" + std::to_string(release)] = {{"jspl", js}, {"jdfpl", jdf}};
    };
    put(50, js50, jdf50);
    for (int v = 57; v <= 72; ++v) {
      // The limits are the last release of each list: 59 takes js59 with jdf57, 65 takes js59 with
      // jdf60, and 72 takes js68 with jdf72.
      const List& js = v <= 58 ? js57 : v <= 67 ? js59 : js68;
      const List& jdf = v <= 59 ? jdf57 : v <= 67 ? jdf60 : v <= 71 ? jdf68 : jdf72;
      put(v, js, jdf);
    }
    // 73 and 75 have no entry, so getDLLDiff treats them as unknown releases.
    put(74, js74, jdf72);
    put(76, js76, jdf72);
    return t;
  }();
  return table;
}

std::string getMD5(const std::string& file) {
  Fd fd(::open(LocalPath(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw OSError("cannot open " + file + ": " + std::strerror(errno));
  MD5 md5;
  ReadBlocks(fd.get(), file, [&](const char* data, std::size_t n) { md5.update(data, n); });
  return md5.hex();
}

// Lets copies of one binary meet under a single inventory key. The first part spelled exactly
// "bin" decides: at index 1 the path is kept, and at index 2 below a TP_ folder the part between
// is dropped, so "TP_x\sub\bin\a.dll" becomes "TP_x\bin\a.dll". Two such subfolders on one host
// share a key as well and are told apart by full path.
std::string getNormPath(const std::shared_ptr<Logger>& logger, const std::string& relativePath) {
  std::vector<std::string> parts = SplitBackslash(relativePath);
  const auto bin = std::find(parts.begin(), parts.end(), "bin");
  if (bin != parts.end()) {
    const auto place = bin - parts.begin();
    if (place == 1) return relativePath;
    if (place == 2 && relativePath.rfind("TP_", 0) == 0) {
      parts.erase(parts.begin() + 1);
      std::string out;
      for (const auto& p : parts) out += (out.empty() ? "" : "\\") + p;
      return out;
    }
    logger->warning("getNormPath " + relativePath);
    return relativePath;
  }
  // Without a "bin" part only these two top folders are expected; the path is returned unchanged
  // either way.
  if (parts[0] != "Framework" && parts[0] != "HarrowBay") logger->warning("unexpected path in getNormPath " + relativePath);
  return relativePath;
}

void collectDLLVersionInfoForFolder(const std::shared_ptr<Logger>& logger, DLLInventory& inventory,
                                    const std::string& folder, bool useMD5) {
  // Trailing backslashes are removed because full paths are built by adding one, and the full path
  // is the key of a record.
  std::string base = folder;
  while (base.size() > 1 && base.back() == '\\') base.pop_back();
  LocalPath(base);  // a host or share that cannot be had fails the scan
  const auto shown = [&](const std::vector<std::string>& folders) {
    std::string path = base;
    for (const std::string& f : folders) path += "\\" + f;
    return path;
  };
  platform::Root root;
  try {
    root = OpenRoot(base);
  } catch (const std::exception& e) {
    logger->warning("Can not list " + base + " (" + e.what() + ")");
    return;
  }
  // Walked beneath the folder held open: a folder swapped for a link meanwhile leads nowhere.
  ForFilesBelow(
      root,
      [&](const FileBelow& f) {
        // Files lying directly in the program folder have no subfolder and are passed over.
        if (f.folders.empty() || !isBinary(f.name)) return;
        std::string relative;
        // Folders "TLib" and "bin" with the name "threads_dl.dll" give "TLib\bin\threads_dl.dll",
        // the form in which kReleaseBinary is written.
        for (const std::string& part : f.folders) relative += part + "\\";
        relative += f.name;
        RecordBinary(logger, inventory, base + "\\" + relative, relative, f.folder, f.name, useMD5);
      },
      [](const std::vector<std::string>& folders, const std::string& name) {
        // The skip list counts at the top level only: "Uninstall" is left out there, but a folder
        // of that name deeper down is entered.
        return !folders.empty() || !SkippedTopFolder(name);
      },
      [&](const std::vector<std::string>& folders, const std::exception& e) {
        logger->warning("Can not list " + shown(folders) + " (" + e.what() + ")");
      });
}

void collectDLLVersionInfoForHost(const std::shared_ptr<Logger>& logger, DLLInventory& inventory,
                                  const std::string& host, bool useMD5, bool verbose) {
  const std::optional<std::string> folder = getProgramFolder(host, logger);
  if (!folder) return;
  if (verbose) logger->info("Scanning " + *folder);
  const Timer timer;
  collectDLLVersionInfoForFolder(logger, inventory, *folder, useMD5);
  if (verbose) logger->info("Took " + timer.str() + "s", 1);
}

DLLInventory collectDLLVersionInfo(const std::shared_ptr<Logger>& logger, const std::vector<std::string>& hosts,
                                   const std::string& user, const std::string& password, bool useMD5, bool verbose,
                                   DLLInventory initial) {
  // The guard comes first, so that the log-on is undone whichever way the scan ends; without
  // a user the caller's own identity is left alone.
  std::optional<RevertGuard> revert;
  if (!user.empty()) {
    revert.emplace();
    // This stands outside the try below, so a log-on that throws ends the call before a host is
    // scanned.
    logonOtherUser(user, password);
  }
  // The hosts are scanned in the order given, which sets the Recorded numbers; the main server has
  // to come first.
  for (const std::string& host : hosts) {
    try {
      collectDLLVersionInfoForHost(logger, initial, host, useMD5, verbose);
    } catch (const std::exception& e) {
      logger->error("Failed to retrieve info for host " + host + " (" + e.what() + ")");
    }
  }
  return initial;
}

// Does two independent checks: first the versions of each binary found more than once, then the
// plug-ins against the list for the release. The differences are complete before the second check
// starts, so they are still returned when no release binary is found.
DLLDiff getDLLDiff(const std::shared_ptr<Logger>& logger, const DLLInventory& inventory, bool useMD5) {
  DLLDiff diff;
  for (const auto& [normPath, files] : inventory) {
    if (files.size() < 2) continue;
    const BinaryRecord& first = files.begin()->second;
    // Comparing each record with the first is enough, since equality carries over between them.
    // With useMD5, a record without a digest differs from one that has it.
    const bool same = std::all_of(files.begin(), files.end(), [&](const auto& f) {
      return f.second.Version == first.Version && (!useMD5 || f.second.MD5 == first.MD5);
    });
    if (same) continue;
    auto& rows = diff.differences[normPath];
    for (const auto& [fullPath, record] : files) rows.emplace_back(HostOfPath(fullPath), record.versionString());
  }

  const auto releaseFiles = inventory.find(kReleaseBinary);
  if (releaseFiles == inventory.end() || releaseFiles->second.empty()) {
    logger->warning(std::string(kReleaseBinary) + " not found, plug-ins not checked");
    return diff;
  }
  // The map is sorted by full path, so its first entry may belong to another host than the main
  // server; the smallest Recorded value finds the one scanned first.
  const auto firstRecorded = std::min_element(
      releaseFiles->second.begin(), releaseFiles->second.end(),
      [](const auto& a, const auto& b) { return a.second.Recorded < b.second.Recorded; });
  const std::string release = "V" + std::to_string(firstRecorded->second.Version[1]);
  const auto& table = piExpected();
  std::string highest;
  // Releases are compared as numbers because text order would put "V100" before "V76".
  for (const auto& [name, lists] : table)
    if (highest.empty() || ReleaseNumber(name) > ReleaseNumber(highest)) highest = name;

  for (const PluginGroup& group : piCfg()) {
    auto lists = table.find(release);
    if (lists == table.end()) {
      logger->warning(release + " not found in expected " + group.prefix + " mappings, using " + highest);
      lists = table.find(highest);
    }
    const std::vector<std::string>& expected = lists->second.at(group.prefix);
    // A plug-in found on several hosts is kept once here, and the set's sorting gives the extra
    // plug-ins their order by name.
    std::set<std::string> found;
    for (const auto& entry : inventory)
      if (auto name = PluginName(entry.first, group.prefix)) found.insert(*name);
    for (const std::string& name : expected)
      if (!found.count(name)) diff.missing.emplace_back(group.name, name);
    for (const std::string& name : found)
      if (name != "ExportDSPP" && std::find(expected.begin(), expected.end(), name) == expected.end())
        diff.extra.emplace_back(group.name, name);
  }
  return diff;
}

}  // namespace zyn::diag
