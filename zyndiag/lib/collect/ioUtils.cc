/*
 * Runs one diskspd measurement and turns its XML into a record. getIOStats drives the rest: it
 * picks the folder for the test file, has a profile written from the default one, runs the
 * program, and parses what it printed. The stages pass data through files in the resource folder,
 * whose names carry block size, access pattern and write share. XML that cannot be used throws,
 * while a run without output or without samples is reported through the return value.
 */
#include "zyndiag/lib/collect/ioUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "support/archive/ZynZIP.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/diag/diagUtils.h"

namespace fs = std::filesystem;

namespace zyn::diag::ioUtils {

namespace {

constexpr std::int64_t kGB = 1073741824;

// The status is that of the entry itself, so a link to a folder does not count. Errors read as no
// folder.
bool IsFolder(const std::string& winPath) {
  try {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(LocalPath(winPath), ec));
  } catch (const std::exception&) {
    return false;
  }
}

// Names of the entries of a folder, sorted; links are passed over.
std::vector<std::pair<std::string, bool>> Entries(const std::string& winPath) {
  std::vector<std::pair<std::string, bool>> out;
  try {
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error while advancing ends it
    // early. A failed status skips just that entry, because the increment resets ec.
    for (fs::directory_iterator it(LocalPath(winPath), ec), end; !ec && it != end; it.increment(ec)) {
      auto st = it->symlink_status(ec);
      if (ec || fs::is_symlink(st)) continue;
      out.emplace_back(it->path().filename().string(), fs::is_directory(st));
    }
  } catch (const std::exception&) {
  }
  // Directory order is unspecified; sorting makes the choice in getRootFolder repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Removes the test file when the measurement ends, also by a failure.
struct TestFile {
  std::string path;
  ~TestFile() {
    try {
      // An exception leaving a destructor would end the program, so a failed removal is dropped.
      removeFile(path);
    } catch (const std::exception&) {
    }
  }
};

pugi::xml_node Child(pugi::xml_node node, const char* name) {
  pugi::xml_node c = node.child(name);
  if (!c) throw ValueError(std::string("the profile has no element ") + name);
  return c;
}

void SetText(pugi::xml_node target, const char* name, const std::string& text) {
  Child(target, name).text().set(text.c_str());
}

// A missing element is none, but one that is present must be a number.
std::optional<double> Number(pugi::xml_node node) {
  if (!node) return std::nullopt;
  std::string t = Trim(node.text().get());
  try {
    std::size_t used = 0;
    double d = std::stod(t, &used);
    // stod stops at the first character it cannot use, so "1.5ms" would pass as 1.5 without this
    // comparison.
    if (used == t.size()) return d;
  } catch (const std::exception&) {
  }
  throw ValueError("not a number in the result: " + t);
}

}  // namespace

std::string getRootFolder(const std::shared_ptr<Logger>&, char driveLetter) {
  const std::string root = std::string(1, driveLetter) + ":\\";
  if (IsFolder(root + "ZYNARODATASTORE")) return root + "ZYNARODATASTORE";
  std::string found;
  const std::string sql = root + "Program Files\\Microsoft SQL Server";
  for (const auto& [name, isDir] : Entries(sql)) {
    if (!isDir) continue;
    const std::string data = sql + "\\" + name + "\\MSSQL\\DATA";
    for (const auto& [file, fileIsDir] : Entries(data))
      if (!fileIsDir && StartsWith(file, "FW")) {
        found = data;
        // Ends only the file loop. The outer loop goes on, so a later instance folder in sort
        // order replaces an earlier find.
        break;
      }
  }
  return found.empty() ? root : found;
}

std::string getConfigPath(const std::shared_ptr<Logger>&, const std::string& resourceFolder,
                          const std::string& testFile, int fileSizeGB, int writePerc, int blocksizeKB,
                          bool isRandom) {
  const std::string source = PathJoin(resourceFolder, "diskspd_default_config.xml");
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(LocalPath(source).c_str());
  if (!parsed) throw ValueError("cannot read " + source + " (" + parsed.description() + ")");
  pugi::xml_node target =
      Child(Child(Child(Child(Child(doc, "Profile"), "TimeSpans"), "TimeSpan"), "Targets"), "Target");
  const std::string blockBytes = std::to_string(static_cast<std::int64_t>(blocksizeKB) * 1024);
  SetText(target, "Path", testFile);
  SetText(target, "WriteRatio", std::to_string(writePerc));
  // kGB is 64 bits wide, so the product is too: 2 GB gives 2147483648, beyond a 32-bit int.
  SetText(target, "FileSize", std::to_string(fileSizeGB * kGB));
  SetText(target, "BlockSize", blockBytes);
  // The access element is appended, not looked up, so the default profile need not have it. For
  // random access it holds the block size in bytes, 8192 for 8 KB.
  if (isRandom) target.append_child("Random").text().set(blockBytes.c_str());
  else target.append_child("InterlockedSequential").text().set("true");
  const std::string saved = PathJoin(
      resourceFolder, fmt::format("diskspd_config_{}k_{}_w{}.xml", blocksizeKB, isRandom ? "ran" : "seq", writePerc));
  std::ostringstream text;
  doc.save(text, "  ");
  writeFile(saved, text.str());
  return saved;
}

Dict parseIOStats(const std::shared_ptr<Logger>& logger, const std::string& xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) throw ValueError(std::string("the benchmark result does not parse (") + parsed.description() + ")");
  pugi::xml_node span = doc.document_element().child("TimeSpan");
  double sum = 0;
  int count = 0;
  // pugixml returns null nodes for missing elements, so a result without TimeSpan or Iops simply
  // yields no buckets.
  for (pugi::xml_node b : span.child("Iops").children("Bucket")) {
    pugi::xml_attribute total = b.attribute("Total");
    if (!total) continue;
    sum += total.as_double();
    ++count;
  }
  Dict record;
  if (count == 0) {
    if (logger) logger->error("Error in getIOStats: no buckets found");
    return record;
  }
  auto set = [&](const char* key, std::optional<double> v) {
    // A figure missing from the result leaves its key out of the record instead of storing 0.
    if (v) record.set(key, *v);
  };
  // The plain mean over buckets that carry a Total: 100, 200 and 300 give 200.
  record.set("iops_avg", sum / count);
  set("iops_std", Number(span.child("Iops").child("IopsStdDev")));
  set("latency_avg", Number(span.child("Latency").child("AverageTotalMilliseconds")));
  set("latency_std", Number(span.child("Latency").child("LatencyStdev")));
  return record;
}

std::optional<Dict> getIOStats(const std::shared_ptr<Logger>& logger, const RunParams& params, char driveLetter,
                               int fileSizeGB, int writePerc, int blocksizeKB, bool isRandom) {
  const std::string resources = params.text(kExtractedAppDir);
  // Declared before the steps that can throw, so its destructor removes the test file on each way
  // out.
  TestFile test{PathJoin(getRootFolder(logger, driveLetter), "diskspd.pdf")};
  removeFile(test.path);
  if (logger)
    logger->info(fmt::format("getIOStats data_path:{},writePerc:{},blocksize:{},isRandom:{}", test.path, writePerc,
                             blocksizeKB, isRandom ? "True" : "False"));
  const std::string profile = getConfigPath(logger, resources, test.path, fileSizeGB, writePerc, blocksizeKB, isRandom);
  auto output = runProcess(logger, {PathJoin(resources, "diskspd.exe"), "-X" + profile});
  if (!output || output->empty()) return std::nullopt;
  const std::string result =
      PathJoin(resources, fmt::format("diskspd-{}k{}-w{}.xml", blocksizeKB, isRandom ? "-r" : "-si", writePerc));
  writeFile(result, *output);
  std::string text;
  try {
    text = readFile(result);
  } catch (const OSError&) {
    if (logger) logger->error(result + " not found in getIOStats");
    return Dict();
  }
  // Removed before parsing, so a result that throws there leaves no file behind. The profile stays
  // in the folder.
  removeFile(result);
  return parseIOStats(logger, text);
}

}  // namespace zyn::diag::ioUtils
