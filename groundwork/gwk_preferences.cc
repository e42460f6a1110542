/*
 * Keeps the wizard's state in a dictionary and mirrors it to a file. Each change made through the
 * object rewrites the whole file before the call returns, under the same mutex that guards the
 * dictionary. Public methods take that mutex once and leave the work to the helpers ending in
 * Locked, which expect it to be held. The registration field functions work on a dictionary the
 * caller holds; their changes reach the file only through setRegistrationInfo.
 */
#include "groundwork/gwk_preferences.h"

#include <filesystem>
#include <system_error>

#include "groundwork/gwk_utils.h"
#include "support/core/DictUtil.h"
#include "support/host/FileUtil.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;

// These names are the keys in the stored file. Changing one makes values saved earlier
// unreachable.
constexpr const char* kRevisionId = "RevisionID";
constexpr const char* kLastState = "Last_State";
constexpr const char* kDownloadLocation = "Download_Location";
constexpr const char* kDownloadItems = "Download_Items";
constexpr const char* kDownloadError = "Download_Error";
constexpr const char* kRegistrationInfo = "Registration_Info";
// This key and the three after it belong inside the Registration_Info dictionary, not at the top
// level.
constexpr const char* kCompanyName = "Registration_Info_CompanyName";
constexpr const char* kCountry = "Registration_Info_Country";
constexpr const char* kFirstName = "Registration_Info_FirstName";
constexpr const char* kLastName = "Registration_Info_LastName";

// A missing entry and one that is not text both read as empty, so the getters cannot tell "never
// set" from "set to nothing".
std::string TextOf(const zyn::Value* v) { return v && v->isText() ? v->asText() : std::string(); }

// Puts a carriage return before every line feed: "a\nb" becomes "a\r\nb". The input must have bare
// line feeds, since an existing "\r\n" would become "\r\r\n". The reserve is only an estimate.
std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// Loading: a file that parses to a dictionary is taken; a stored revision other than this
// wizard's resets the state; the revision is then recorded. A file that gives nothing (unreadable,
// not a dictionary, empty) is deleted, so the wizard starts afresh. What cannot be read (a
// link, a FIFO or device, a file past the cap) is logged and gives nothing.
Preferences::Preferences(std::shared_ptr<zyn::Logger> logger, std::string fileName)
    : logger_(std::move(logger)), fileName_(std::move(fileName)) {
  // Held for the whole load, because setLocked below relies on it.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const fs::path local = zyn::LocalPath(fileName_);
  if (!fs::exists(local, ec)) return;
  std::string bytes;
  try {
    bytes = zyn::ReadRegularFile(fileName_, kMaxPreferencesFileSize);
  } catch (const zyn::OSError& e) {
    if (logger_) logger_->warning("Cannot read the preferences file " + fileName_ + ": " + e.what());
  }
  try {
    const zyn::Value v = zyn::loadFromBytes(bytes);
    if (v.isDict()) dict_ = v.asDict();
    const std::string stored = TextOf(dict_.find(kRevisionId));
    // An empty dictionary gets no revision: adding one would make it non-empty, and the removal at
    // the end depends on it being empty.
    if (!dict_.empty()) {
      // A file without a revision is not a mismatch. It keeps its last state and only has the
      // current revision recorded.
      if (!stored.empty() && stored != revisionId) {
        if (logger_)
          logger_->info("Revision id in preferences (" + stored +
                        ") does not match Groundwork revision id (" + revisionId +
                        "). Reset state.");
        setLocked(kLastState, std::string("Initializing"));
      }
      setLocked(kRevisionId, std::string(revisionId));
    }
  } catch (const std::exception&) {
    // An unreadable file counts as none.
  }
  if (dict_.empty()) fs::remove(local, ec);
}

std::string Preferences::text(const char* key) const {
  std::lock_guard lock(mutex_);
  return TextOf(dict_.find(key));
}

std::string Preferences::getRevisionId() const { return text(kRevisionId); }
void Preferences::setRevisionId(const std::string& id) { set(kRevisionId, id); }
std::string Preferences::getLastState() const { return text(kLastState); }
void Preferences::setLastState(const std::string& state) { set(kLastState, state); }
std::string Preferences::getDownloadLocation() const { return text(kDownloadLocation); }
void Preferences::setDownloadLocation(const std::string& folder) { set(kDownloadLocation, folder); }

// Entries that are not text are skipped, so the result can be shorter than the stored list. A
// missing list gives an empty vector.
std::vector<std::string> Preferences::getDownloadItems() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> items;
  const zyn::Value* v = dict_.find(kDownloadItems);
  if (v && v->isSequence())
    for (const zyn::Value& item : v->items())
      if (item.isText()) items.push_back(item.asText());
  return items;
}
void Preferences::setDownloadItems(const std::vector<std::string>& items) {
  zyn::List list;
  for (const std::string& item : items) list.emplace_back(item);
  set(kDownloadItems, zyn::Value(std::move(list)));
}

std::string Preferences::getDownloadError() const { return text(kDownloadError); }
// No code is stored as an empty string, so getDownloadError returns empty after the error is
// cleared.
void Preferences::setDownloadError(const std::optional<std::string>& code) {
  set(kDownloadError, code.value_or(std::string()));
}

// Returns a copy. To change a field, take the copy, edit it with the static setters and hand it
// back to setRegistrationInfo.
zyn::Dict Preferences::getRegistrationInfo() const {
  std::lock_guard lock(mutex_);
  const zyn::Value* v = dict_.find(kRegistrationInfo);
  return v && v->isDict() ? v->asDict() : zyn::Dict();
}
void Preferences::setRegistrationInfo(const zyn::Dict& info) { set(kRegistrationInfo, info); }

std::string Preferences::getRegistrationInfoCompanyName(const zyn::Dict& info) {
  return TextOf(info.find(kCompanyName));
}
void Preferences::setRegistrationInfoCompanyName(zyn::Dict& info, const std::string& name) {
  info.set(kCompanyName, name);
}
std::string Preferences::getRegistrationInfoCountry(const zyn::Dict& info) {
  return TextOf(info.find(kCountry));
}
void Preferences::setRegistrationInfoCountry(zyn::Dict& info, const std::string& country) {
  info.set(kCountry, country);
}
std::string Preferences::getRegistrationInfoFirstName(const zyn::Dict& info) {
  return TextOf(info.find(kFirstName));
}
void Preferences::setRegistrationInfoFirstName(zyn::Dict& info, const std::string& name) {
  info.set(kFirstName, name);
}
std::string Preferences::getRegistrationInfoLastName(const zyn::Dict& info) {
  return TextOf(info.find(kLastName));
}
void Preferences::setRegistrationInfoLastName(zyn::Dict& info, const std::string& name) {
  info.set(kLastName, name);
}

zyn::Value Preferences::get(const zyn::Value& key, const zyn::Value& fallback) const {
  std::lock_guard lock(mutex_);
  return dict_.get(key, fallback);
}
zyn::Value Preferences::at(const zyn::Value& key) const {
  std::lock_guard lock(mutex_);
  return dict_.at(key);
}
bool Preferences::contains(const zyn::Value& key) const {
  std::lock_guard lock(mutex_);
  return dict_.contains(key);
}
zyn::List Preferences::keys() const {
  std::lock_guard lock(mutex_);
  return dict_.keys();
}
// Applies all entries under one lock and writes the file once, where a call to set for each would
// write it every time.
void Preferences::update(const zyn::Dict& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : entries) dict_.set(k, v);
  saveLocked();
}
void Preferences::set(const zyn::Value& key, zyn::Value value) {
  std::lock_guard lock(mutex_);
  setLocked(key, std::move(value));
}
// The file is rewritten even when the key was not there; the result tells whether it was.
bool Preferences::erase(const zyn::Value& key) {
  std::lock_guard lock(mutex_);
  const bool erased = dict_.erase(key);
  saveLocked();
  return erased;
}

// The caller must hold the mutex. The dictionary changes before the write, so if saving throws,
// the new value stays in memory and goes out with the next successful save.
void Preferences::setLocked(const zyn::Value& key, zyn::Value value) {
  dict_.set(key, std::move(value));
  saveLocked();
}

void Preferences::save() const {
  std::lock_guard lock(mutex_);
  saveLocked();
}

// Gives the text that saveLocked writes, but without its conversion to CRLF.
std::string Preferences::dumps() const {
  std::lock_guard lock(mutex_);
  return zyn::dumpToString(zyn::Value(dict_));
}

// Parses text without touching any stored preferences. Unlike the constructor, it throws on
// anything that is not a dictionary.
zyn::Dict Preferences::loads(std::string_view text) {
  const zyn::Value v = zyn::loadFromString(text);
  if (!v.isDict()) throw zyn::TypeError("preferences are not a dictionary");
  return v.asDict();
}

// Written beside the file and renamed over it, so that the file is always whole.
void Preferences::saveLocked() const {
  // Replaces the error of the failed step with one that names the preferences file, whichever step
  // of writing or renaming failed.
  try {
    zyn::WriteFileReplacing(fileName_, ToCrLf(zyn::dumpToString(zyn::Value(dict_))));
  } catch (const zyn::OSError&) {
    throw zyn::OSError("cannot write '" + fileName_ + "'");
  }
}

}  // namespace groundwork
