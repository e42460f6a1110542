/*
 * Keeps the collected data of one or more systems in memory and moves it to and from a zip archive
 * with entries named system/kind/file. The setters and the loader put named texts in through add,
 * which relies on the tables clear sets up. Saving lists the entries of each system under a folder
 * name made harmless for extraction, then writes the archive. Loading checks the sizes the
 * directory claims, sorts the entries by system and only then inflates them, with one DumpReading
 * counting the real bytes across all systems.
 */
#include "zyndiag/lib/report/serverDump.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "support/archive/ZipWriter.h"
#include "support/archive/ZynZIP.h"
#include "support/core/TextUtil.h"
#include "zyndiag/lib/report/reportWriters.h"

namespace zyn::diag {

namespace {

constexpr const char* kMain = "main";

// Empty parts are kept, so "a//b" gives three parts and a name without a slash gives one.
// LoadParts relies on this count.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t b = name.find('/', pos);
    parts.push_back(name.substr(pos, b == std::string::npos ? std::string::npos : b - pos));
    if (b == std::string::npos) return parts;
    pos = b + 1;
  }
}

// An entry name stays one part of the archive path.
std::string EntryPart(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return s;
}

// A system's folder in the archive: one part that no extractor reads as a drive, a parent
// or the root.
std::string SystemPart(const std::string& system) {
  std::string s = EntryPart(system);
  std::replace(s.begin(), s.end(), ':', '_');
  // Covers names made of dots alone and the empty name, adding one character so that something
  // remains: ".." becomes "___" and "" becomes "_".
  if (s.find_first_not_of('.') == std::string::npos) s = std::string(s.size() + 1, '_');
  return s;
}

// Takes name, or when it is taken name_2, name_3 ... (before the extension).
std::string Unique(const std::string& part, const std::string& ext, std::unordered_set<std::string>& used) {
  std::string name = part + ext;
  // The insert both tests and claims the name, so the result is reserved for the rest of the save.
  // With "a_b.txt" taken, the next is "a_b_2.txt".
  for (int n = 2; !used.insert(name).second; ++n) name = part + "_" + std::to_string(n) + ext;
  return name;
}

// The parts of an entry name the load takes: (system, kind, file), the older two-part form
// as the system main. None for names of other lengths and for names that would leave the
// folder they were extracted into (absolute, a drive, a ".." part, an empty or "." system).
std::optional<std::vector<std::string>> LoadParts(const std::string& name) {
  auto parts = SplitName(name);
  // Brings both forms to three parts, so that callers find the system at 0, the kind at 1 and the
  // file at 2.
  if (parts.size() == 2) parts.insert(parts.begin(), kMain);
  if (parts.size() != 3 || !IsSafeZipEntryName(name) || parts[0].empty() || parts[0] == ".") return std::nullopt;
  return parts;
}

// The local time of the save: every entry of one save carries it.
DateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The C structure counts years from 1900 and months from 0.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

std::string Joined(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
  return s;
}

std::string PartsRepr(const std::vector<std::string>& parts) {
  List l;
  for (const auto& p : parts) l.emplace_back(p);
  return Value(std::move(l)).repr();
}

std::int64_t LevelOf(const std::string& text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be a number: "2x" stops before the end and " 2" fails at once, as
  // from_chars skips no blanks. A value too large for 64 bits is refused through the error code.
  if (ec != std::errc() || p != text.data() + text.size()) throw ValueError("check level is not a number: " + text);
  return v;
}

// Check results back to booleans, levels to integers (an empty level is an error level).
TSV WithCheckColumns(TSV table) {
  const auto& keys = table.keys();
  // Gives the position of a column, or none when the table lacks it; that conversion is then
  // skipped for all rows.
  auto column = [&](const char* name) -> std::optional<std::size_t> {
    auto it = std::find(keys.begin(), keys.end(), name);
    if (it == keys.end()) return std::nullopt;
    return static_cast<std::size_t>(it - keys.begin());
  };
  auto result = column("CheckResult");
  auto level = column("CheckLevel");
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (result) {
      // An empty result stays empty text, which marks a row without a check; ChecksBlock counts
      // booleans only.
      const std::string& t = table[r][*result].asText();
      if (t == "True") table.set(r, *result, Value(true));
      else if (t == "False") table.set(r, *result, Value(false));
      else if (!t.empty()) throw ValueError("check result is neither True nor False: " + t);
    }
    if (level) {
      // t refers to the text in the cell, so the new value is made from it before set replaces
      // that cell.
      const std::string& t = table[r][*level].asText();
      table.set(r, *level, Value(t.empty() ? std::int64_t(kDiagCheckLevelError) : LevelOf(t)));
    }
  }
  return table;
}

}  // namespace

// Works on the directory alone, before anything is inflated. Exceeding a limit throws ValueError.
void checkDumpLimits(const ZipFile& zip, const DumpLimits& limits) {
  auto infos = zip.infolist();
  if (infos.size() > limits.maxEntries)
    throw ValueError("the dump holds " + std::to_string(infos.size()) + " entries, more than " +
                     std::to_string(limits.maxEntries));
  std::uint64_t total = 0;
  for (const auto& i : infos) {
    // The writer uses only these two; libzip would read others (bzip2 packs far beyond any
    // ratio deflate reaches).
    if (i.compress_type != ZIP_STORED && i.compress_type != ZIP_DEFLATED)
      throw ValueError("entry " + i.filename + ": unsupported compression (method " +
                       std::to_string(i.compress_type) + ")");
    if (i.file_size > limits.maxEntrySize)
      throw ValueError("entry " + i.filename + " claims " + std::to_string(i.file_size) + " bytes, more than " +
                       std::to_string(limits.maxEntrySize));
    // An entry is held to its own limit before it is added and the sum is tested after each
    // addition, so the total passes its limit by one entry at most before the loop ends.
    total += i.file_size;
    if (total > limits.maxTotalSize)
      throw ValueError("the dump expands to more than " + std::to_string(limits.maxTotalSize) + " bytes");
    // Small entries are exempt from the ratio. The maximum with 1 avoids a division by zero for a
    // claimed packed size of 0. The division is whole-numbered: 1000 bytes packed into 3 count as
    // 333.
    if (i.file_size > limits.ratioMinSize && i.file_size / std::max<std::uint64_t>(i.compress_size, 1) > limits.maxRatio)
      throw ValueError("entry " + i.filename + " is packed more tightly than any dump entry");
  }
}

// clear creates the empty kinds; without it add would throw KeyError for each name.
ServerDumpData::ServerDumpData(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) { clear(); }

void ServerDumpData::clear() {
  diagResults_.reset();
  extendedReport_.clear();
  kinds_.clear();
  for (const auto& k : sdTXTTypes) kinds_.emplace_back(k, DumpEntries{});
  for (const auto& k : sdBINTypes) kinds_.emplace_back(k, DumpEntries{});
  // names_ runs parallel to kinds_: the same index means the same kind in both, so the two have to
  // be rebuilt together.
  names_.assign(kinds_.size(), {});
}

// The set of kinds is fixed by clear, so an unknown name is an error and does not create a new
// kind.
std::size_t ServerDumpData::kindIndex(const std::string& name) const {
  for (std::size_t i = 0; i < kinds_.size(); ++i)
    if (kinds_[i].first == name) return i;
  throw KeyError("no dump kind " + name);
}

const DumpEntries& ServerDumpData::kind(const std::string& name) const { return kinds_[kindIndex(name)].second; }

void ServerDumpData::add(const std::string& kindName, const std::string& name, std::string data) {
  const std::size_t k = kindIndex(kindName);
  DumpEntries& entries = kinds_[k].second;
  // Maps the name to the position the new entry is about to take. If the name is known, emplace
  // changes nothing and the data at the stored position is replaced, so adding a, b, a leaves two
  // entries with a still first. Entries may only be appended; removing or reordering them would
  // make the stored positions wrong.
  auto [at, fresh] = names_[k].emplace(name, entries.size());
  if (fresh) entries.emplace_back(name, std::move(data));
  else entries[at->second].second = std::move(data);
}

// Replaces an earlier table. The fields are copied in the order of sdDiagResultKeys, which become
// the column names.
void ServerDumpData::setDiagResults(const DiagResultSet& resultSet) {
  std::vector<TSV::Row> rows;
  for (const auto& r : resultSet.getRowsToExport()) rows.emplace_back(r->fields().begin(), r->fields().end());
  diagResults_ = TSV(kDiagResultSet, {sdDiagResultKeys.begin(), sdDiagResultKeys.end()}, std::move(rows));
}

// These setters differ only in the kind they fill. Setting the same name twice keeps the later
// data.
void ServerDumpData::setStackTrace(const std::string& c, const std::string& t) { add(sdStackTrace, c, t); }
void ServerDumpData::setTracing(const std::string& c, const std::string& t) { add(sdTracing, c, t); }
void ServerDumpData::setUpdateManagerLog(const std::string& n, const std::string& t) { add(sdUpdateManagerLog, n, t); }
void ServerDumpData::setSQLServeLog(const std::string& n, const std::string& b) { add(sdSQLServerLog, n, b); }
void ServerDumpData::setHostFile(const std::string& h, const std::string& t) { add(sdHostFiles, h, t); }
void ServerDumpData::setServerCrashDumps(const std::string& n, const std::string& b) { add(sdServerCrashDump, n, b); }

// Names what is present and not empty. Binary kinds are not looked at, so a dump that holds
// nothing else gives an empty list.
std::vector<std::string> ServerDumpData::getDataKeys() const {
  std::vector<std::string> keys;
  if (diagResults_ && diagResults_->size() > 0) keys.push_back(sdZynDiag);
  if (!extendedReport_.empty()) keys.push_back(sdExtendedReport);
  for (const auto& k : sdTXTTypes)
    if (!kind(k).empty()) keys.push_back(k);
  return keys;
}

std::string ServerDumpData::str() const { return "<ServerDumpData (" + Joined(getDataKeys()) + ")>"; }

// Generated XML is handed to texts, where each string keeps its address while the vector grows and
// further systems add theirs. The caller keeps texts and this object alive until the entries are
// written.
void ServerDumpData::entries(const std::string& system, const DateTime& when, std::vector<ZipWriteEntry>& out,
                             std::vector<std::unique_ptr<std::string>>& texts) const {
  const std::string prefix = SystemPart(system) + "/";
  if (diagResults_ && diagResults_->size() > 0) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : *diagResults_) {
      std::vector<std::string> t;
      for (const auto& v : row) t.push_back(xmlFieldText(v));
      rows.push_back(std::move(t));
    }
    // A parser reads a raw CR as LF: the values' CRs (the document's line ends are LF) go
    // as character references.
    texts.push_back(std::make_unique<std::string>(ReplaceAll(
        xmlReport(diagResults_->keys(), rows, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "\n"), "\r", "&#13;")));
    out.push_back({prefix + sdZynDiag + "/zyndiag.xml", *texts.back(), when});
  }
  if (!extendedReport_.empty()) out.push_back({prefix + sdExtendedReport + "/extended_report.xml", extendedReport_, when});
  for (const auto& [kindName, entries] : kinds_) {
    const char* ext = std::find(sdBINTypes.begin(), sdBINTypes.end(), kindName) != sdBINTypes.end() ? ".bin" : ".txt";
    // Two names can become one part ("a/b" and "a_b"): the names that stay as they are
    // keep their part, the others take the next free one.
    std::unordered_set<std::string> used;
    // A full pass ahead of the naming, because an unchanged name may come later in the list than
    // the altered one that would take its place.
    for (const auto& e : entries)
      if (EntryPart(e.first) == e.first) used.insert(e.first + ext);
    for (const auto& [name, data] : entries) {
      const std::string part = EntryPart(name);
      // An unchanged name was claimed above, so sending it through Unique would wrongly number it.
      // With "a/b" and "a_b" present, the second keeps "a_b.txt" and the first gets "a_b_2.txt"; a
      // later load then knows it as "a_b_2".
      const std::string file = part == name ? part + ext : Unique(part, ext, used);
      out.push_back({prefix + kindName + "/" + file, data, when});
    }
  }
}

// Adds one system to an archive the caller opened and has to close.
void ServerDumpData::save(ZipFile& zip, const std::string& system) const {
  std::vector<ZipWriteEntry> list;
  std::vector<std::unique_ptr<std::string>> texts;
  entries(system, Now(), list, texts);
  for (const auto& e : list) zip.writestr(e.name, e.data, ZIP_DEFLATED);
}

// Takes the entries of one system only. The name is compared with the folder in the archive, so a
// system saved as "a:b" has to be asked for as "a_b".
void ServerDumpData::load(ZipFile& zip, const std::string& system) {
  const std::vector<ZipInfo> infos = zip.infolist();
  std::vector<TakenEntry> mine;
  for (const auto& info : infos) {
    auto parts = LoadParts(info.filename);
    // Points into infos, which therefore has to stay unchanged until loadEntries is done.
    if (parts && (*parts)[0] == system) mine.push_back({&info, std::move(*parts)});
  }
  DumpReading reading{DumpLimits{}};
  // Runs before loadEntries clears the object, so a dump over the limits leaves the present data
  // in place.
  checkDumpLimits(zip, reading.limits);
  loadEntries(zip, mine, reading);
}

std::string ServerDumpData::DumpReading::read(ZipFile& zip, const std::string& name) {
  // The directory's sizes passed the limits, but they are only claims: the bytes inflated
  // are counted against them.
  const std::uint64_t left = limits.maxTotalSize - std::min(inflated, limits.maxTotalSize);
  std::string data = zip.read(name, std::min(limits.maxEntrySize, left));
  inflated += data.size();
  return data;
}

// Starts from an empty object, so a failure midway leaves only what was read up to then. Unknown
// kinds and unexpected file names in the two XML folders are skipped silently.
void ServerDumpData::loadEntries(ZipFile& zip, const std::vector<TakenEntry>& entries, DumpReading& reading) {
  clear();
  for (const auto& [info, parts] : entries) {
    const std::string& kindName = parts[1];
    const std::string& file = parts[2];
    if (kindName == sdZynDiag && file == "zyndiag.xml") {
      TSV table = ParseDiagResultSet(reading.read(zip, info->filename));
      // Assigned after the conversion, so a bad check result or level leaves no half-converted
      // table.
      diagResults_ = WithCheckColumns(std::move(table));
    } else if (kindName == sdExtendedReport && file == "extended_report.xml") {
      extendedReport_ = reading.read(zip, info->filename);
    } else if (std::find(sdTXTTypes.begin(), sdTXTTypes.end(), kindName) != sdTXTTypes.end() ||
               std::find(sdBINTypes.begin(), sdBINTypes.end(), kindName) != sdBINTypes.end()) {
      // Cuts the extension, which is four characters for text and binary kinds alike: "log.txt"
      // becomes "log". A shorter file name gives an empty entry name.
      add(kindName, file.size() >= 4 ? file.substr(0, file.size() - 4) : std::string(),
          reading.read(zip, info->filename));
    }
  }
}

ServerDumpDataCollection::ServerDumpDataCollection(std::shared_ptr<Logger> logger, DumpLimits limits)
    : logger_(std::move(logger)), limits_(limits) {}

// A known system keeps its place, and with it its position in the saved archive. The data may be
// null: str then shows "None" and save lists no entries for it.
void ServerDumpDataCollection::setServerDumpData(const std::string& system, std::shared_ptr<ServerDumpData> data) {
  for (auto& s : systems_)
    if (s.first == system) {
      s.second = std::move(data);
      return;
    }
  systems_.emplace_back(system, std::move(data));
}

std::shared_ptr<ServerDumpData> ServerDumpDataCollection::getMainServerDumpData() const {
  for (const auto& s : systems_)
    if (s.first == kMain) return s.second;
  return nullptr;
}

// Speaks for the main system only; without one the list is empty.
std::vector<std::string> ServerDumpDataCollection::getDataKeys() const {
  auto m = getMainServerDumpData();
  return m ? m->getDataKeys() : std::vector<std::string>{};
}

std::string ServerDumpDataCollection::str() const {
  std::vector<std::string> items;
  for (const auto& s : systems_) items.push_back(s.first + ": " + (s.second ? s.second->str() : "None"));
  return "<ServerDumpDataCollection {" + Joined(items) + "}>";
}

// path is the file written, while shown serves only the log line.
void ServerDumpDataCollection::save(const std::string& path, const std::string& shown) const {
  if (logger_) logger_->info("Saving " + str() + " " + (shown.empty() ? path : shown));
  ReplacingFile file(path);
  const DateTime when = Now();
  std::vector<ZipWriteEntry> list;
  std::vector<std::unique_ptr<std::string>> texts;
  // Systems whose names give the same folder get folders of their own, main first.
  std::unordered_set<std::string> used;
  for (const auto& s : systems_)
    if (SystemPart(s.first) == s.first) used.insert(s.first);
  for (const auto& [system, data] : systems_) {
    const std::string part = SystemPart(system);
    // A name that needed no change has its folder reserved above. Of "a:b" and "a_b" the latter
    // keeps "a_b" and the former goes to "a_b_2".
    if (data) data->entries(part == system ? part : Unique(part, "", used), when, list, texts);
    // Called once per system, also for one without data, when its entries are listed; the bytes
    // are written after the loop.
    if (afterSystemSaved) afterSystemSaved(system);
  }
  // Through the descriptor the fresh file was made with, never by its name again.
  WriteDeflatedZip(list, [&file](std::string_view bytes) { file.write(bytes); });
  file.commit();
}

// load empties its object first, so it runs on a fresh one here; if it throws, the present systems
// stay.
void ServerDumpDataCollection::loadOrKeep(const std::string& path, const std::string& shown) {
  ServerDumpDataCollection fresh(logger_, limits_);
  fresh.load(path, shown);
  systems_ = std::move(fresh.systems_);
}

void ServerDumpDataCollection::load(const std::string& path, const std::string& shown) {
  systems_.clear();
  if (logger_) logger_->info("Loading " + (shown.empty() ? path : shown));
  ZipFile zip(path, "r");
  checkDumpLimits(zip, limits_);
  const std::vector<ZipInfo> infos = zip.infolist();
  std::vector<std::string> systems;
  std::unordered_map<std::string, std::size_t> index;  // system -> its position
  // Each name is split once; the entries the load takes keep their parts.
  std::vector<std::optional<std::vector<std::string>>> taken;
  taken.reserve(infos.size());
  for (const auto& info : infos) taken.push_back(LoadParts(info.filename));
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const std::string& name = infos[i].filename;
    const auto slashes = std::count(name.begin(), name.end(), '/');
    // An entry of the older form settles that the dump has a main system and ends the search.
    // Systems found before it remain; those that would first appear after it are not indexed, and
    // the second pass leaves their entries out.
    if (slashes == 1 && taken[i]) {
      if (index.emplace(kMain, systems.size()).second) systems.push_back(kMain);
      break;
    }
    if (slashes == 2 && taken[i]) {
      // The insert succeeds only the first time a system is seen, so systems keep the order of
      // their first entry.
      if (index.emplace((*taken[i])[0], systems.size()).second) systems.push_back((*taken[i])[0]);
    } else if (logger_) {
      logger_->error("unexpected file: " + PartsRepr(SplitName(name)));
    }
  }
  if (logger_) logger_->debug("load systems: " + PartsRepr(systems));
  // One pass hands every entry to its system.
  std::vector<std::vector<ServerDumpData::TakenEntry>> entries(systems.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!taken[i]) continue;
    auto it = index.find((*taken[i])[0]);
    // The lookup is finished by now, so the parts can be moved out. The pointer stays valid
    // because infos is not changed again.
    if (it != index.end()) entries[it->second].push_back({&infos[i], std::move(*taken[i])});
  }
  Systems loaded;
  // Shared by all systems, so the total limit holds for the whole archive and not for each system
  // anew.
  ServerDumpData::DumpReading reading{limits_};
  for (std::size_t i = 0; i < systems.size(); ++i) {
    auto data = std::make_shared<ServerDumpData>(logger_);
    data->loadEntries(zip, entries[i], reading);
    loaded.emplace_back(systems[i], std::move(data));
  }
  zip.close();
  // Reached only when each system was read; after an exception the collection stays empty, as it
  // was cleared at the start.
  systems_ = std::move(loaded);
}

}  // namespace zyn::diag
