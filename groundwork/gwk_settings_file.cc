/*
 * Reads the JSON settings file into a SettingsFile, or gives none with a reason. The helpers
 * report a bad file by throwing Unreadable, which read_settings_file() catches and turns into the
 * reason text. The raw bytes are wiped after parsing, and the parsed document is wiped on success
 * and on failure alike.
 */
#include "groundwork/gwk_settings_file.h"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "support/host/FileUtil.h"

namespace groundwork {
namespace {

struct Unreadable {
  std::string reason;
};

std::string ReadOwnerOnly(const std::string& path) {
  try {
    return zyn::ReadOwnerOnlyFile(path, kMaxSettingsFileSize);
  } catch (const zyn::OSError& e) {
    throw Unreadable{e.what()};
  }
}

void Text(const nlohmann::json& j, const char* key, std::string& out) {
  const auto it = j.find(key);
  // A missing key leaves the default in `out`; Seconds() does the same.
  if (it == j.end()) return;
  if (!it->is_string()) throw Unreadable{std::string(key) + " is not text"};
  out = it->get<std::string>();
}

void Seconds(const nlohmann::json& j, const char* key, int& out) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  // The range is tested as long long before the cast to int. 1 and 86400 pass; 0, 86401 and the
  // fraction 30.0 are refused.
  if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > 86400)
    throw Unreadable{std::string(key) + " is not a whole number of seconds from 1 to 86400"};
  out = static_cast<int>(it->get<long long>());
}

// Wipes every text of the parsed document, the password among them. Without recursion: a
// file within the size limit may nest thirty thousand levels deep.
void Wipe(nlohmann::json& root) {
  std::vector<nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    // `j` refers to the node and not to the slot in `pending`, so it outlives the pop and the
    // pushes below. Texts are overwritten in place, which keeps the collected pointers valid.
    nlohmann::json& j = *pending.back();
    pending.pop_back();
    if (j.is_string()) {
      auto& s = j.get_ref<std::string&>();
      OPENSSL_cleanse(s.data(), s.size());
    } else if (j.is_structured()) {
      for (auto& v : j) pending.push_back(&v);
    }
  }
}

}  // namespace

SettingsFile::~SettingsFile() {
  // The class declares copies and no moves, so each object owns its own password text and wipes it
  // here.
  OPENSSL_cleanse(report_password.data(), report_password.size());
}

std::optional<SettingsFile> read_settings_file(const std::string& path, std::string* reason) {
  nlohmann::json j;
  try {
    std::string bytes = ReadOwnerOnly(path);
    // With exceptions off, malformed JSON gives a discarded value, which the is_object() test
    // below refuses.
    j = nlohmann::json::parse(bytes, nullptr, false);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!j.is_object()) throw Unreadable{"not a JSON object"};
    SettingsFile s;
    Text(j, "url_dev", s.url_dev);
    Text(j, "url_test", s.url_test);
    Text(j, "url_production", s.url_production);
    Text(j, "report_password", s.report_password);
    if (const auto it = j.find("identity"); it != j.end()) {
      if (!it->is_object()) throw Unreadable{"identity is not an object"};
      for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) throw Unreadable{"identity " + name + " is not text"};
        s.identity[name] = value.get<std::string>();
      }
    }
    Seconds(j, "http_connect_timeout_s", s.connect_timeout_s);
    Seconds(j, "http_stall_timeout_s", s.stall_timeout_s);
    Seconds(j, "download_stall_timeout_s", s.download_stall_timeout_s);
    Seconds(j, "portal_call_timeout_s", s.portal_call_timeout_s);
    Wipe(j);
    return s;
  } catch (const Unreadable& u) {
    if (reason) *reason = u.reason;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  }
  // `j` is declared outside the try so that it can still be wiped after a throw halfway through
  // the keys.
  Wipe(j);
  return std::nullopt;
}

}  // namespace groundwork
