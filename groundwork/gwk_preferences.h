// The wizard's preferences: a dictionary kept in "prefs.txt" in the program folder as a
// preferences dump (UTF-8, CR LF), rewritten whole after every change. The window thread
// and the download threads both change it, so each change and its write hold one lock, and
// the file is replaced by a rename so that a reader never sees half of it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace groundwork {

inline constexpr const char* kPreferencesFileName = "prefs.txt";
// A few KiB in use; anything past this is no preferences file.
inline constexpr std::size_t kMaxPreferencesFileSize = 4 << 20;

class Preferences {
 public:
  // Loads the file when it exists (see the .cc for the rules); never creates it.
  Preferences(std::shared_ptr<zyn::Logger> logger, std::string fileName);

  std::string getRevisionId() const;
  void setRevisionId(const std::string& id);
  std::string getLastState() const;
  void setLastState(const std::string& state);
  std::string getDownloadLocation() const;
  void setDownloadLocation(const std::string& folder);
  std::vector<std::string> getDownloadItems() const;
  void setDownloadItems(const std::vector<std::string>& items);
  std::string getDownloadError() const;
  // None stores an empty text.
  void setDownloadError(const std::optional<std::string>& code);
  zyn::Dict getRegistrationInfo() const;
  void setRegistrationInfo(const zyn::Dict& info);

  // Accessors of the registration dictionary; they change only that dictionary.
  static std::string getRegistrationInfoCompanyName(const zyn::Dict& info);
  static void setRegistrationInfoCompanyName(zyn::Dict& info, const std::string& name);
  static std::string getRegistrationInfoCountry(const zyn::Dict& info);
  static void setRegistrationInfoCountry(zyn::Dict& info, const std::string& country);
  static std::string getRegistrationInfoFirstName(const zyn::Dict& info);
  static void setRegistrationInfoFirstName(zyn::Dict& info, const std::string& name);
  static std::string getRegistrationInfoLastName(const zyn::Dict& info);
  static void setRegistrationInfoLastName(zyn::Dict& info, const std::string& name);

  // Dictionary operations; update, set and erase rewrite the file.
  zyn::Value get(const zyn::Value& key, const zyn::Value& fallback = zyn::Value()) const;
  zyn::Value at(const zyn::Value& key) const;  // KeyError when missing
  bool contains(const zyn::Value& key) const;
  zyn::List keys() const;
  void update(const zyn::Dict& entries);
  void set(const zyn::Value& key, zyn::Value value);
  bool erase(const zyn::Value& key);

  void save() const;
  std::string dumps() const;
  static zyn::Dict loads(std::string_view text);

  const std::string& fileName() const { return fileName_; }

 private:
  std::string text(const char* key) const;
  void setLocked(const zyn::Value& key, zyn::Value value);
  void saveLocked() const;

  std::shared_ptr<zyn::Logger> logger_;
  std::string fileName_;
  mutable std::mutex mutex_;
  zyn::Dict dict_;
};

}  // namespace groundwork
