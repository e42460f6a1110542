// "Groundwork.settings.json" in the program folder: the portal addresses, the identity values
// the portal client introduces itself with, the report password and the HTTP time-outs.
// None of these are built into the program. The file holds a secret, so it is read only when
// it is a regular file of the current user that nobody else may read or write, and its
// values never reach a log: failure reasons name keys, never values.
//
//   { "url_dev": text, "url_test": text, "url_production": text,
//     "identity": { name: text, ... }, "report_password": text,
//     "http_connect_timeout_s": whole number > 0, "http_stall_timeout_s": whole number > 0,
//     "download_stall_timeout_s": whole number > 0, "portal_call_timeout_s": whole number > 0 }
//
// Every key may be missing (empty text, no identity, the default time-outs); a key of the
// wrong kind makes the whole file unreadable. Other keys are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace groundwork {

inline constexpr const char* kSettingsFileName = "Groundwork.settings.json";
inline constexpr int kDefaultConnectTimeoutS = 30;
inline constexpr int kDefaultStallTimeoutS = 300;
// A media download that brings no byte for this long gives up (and resumes on the next run).
inline constexpr int kDefaultDownloadStallTimeoutS = 60;
// Each call to the portal (service description, SOAP call, upload) ends within this, however
// the portal sends its answer; a normal answer takes a fraction of it.
inline constexpr int kDefaultPortalCallTimeoutS = 120;
// A settings file is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxSettingsFileSize = 65536;

struct SettingsFile {
  std::string url_dev;
  std::string url_test;
  std::string url_production;
  std::map<std::string, std::string> identity;
  std::string report_password;
  int connect_timeout_s = kDefaultConnectTimeoutS;
  int stall_timeout_s = kDefaultStallTimeoutS;
  int download_stall_timeout_s = kDefaultDownloadStallTimeoutS;
  int portal_call_timeout_s = kDefaultPortalCallTimeoutS;

  SettingsFile() = default;
  SettingsFile(const SettingsFile&) = default;
  SettingsFile& operator=(const SettingsFile&) = default;
  ~SettingsFile();  // wipes the password
};

// Reads the file at `path` (a Windows path of the current host or a native path). None when
// it is missing, not a regular file, not owner-only, too large, not a JSON object or holds a
// key of the wrong kind; `reason` (when given) then says why, without any value of the file.
std::optional<SettingsFile> read_settings_file(const std::string& path,
                                               std::string* reason = nullptr);

}  // namespace groundwork
