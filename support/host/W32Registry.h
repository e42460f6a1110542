// Registry keys of the local host or of another host of the installation, with typed
// values, iteration, recursive deletion and the nested-dictionary form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"
#include "platform/Host.h"
#include "platform/WinError.h"

namespace zyn {

// A failure reported by Windows (the host layer): winerror is its code (2 not found,
// 5 access denied, 53 host not reachable, ...), what() its text.
struct WindowsError : OSError {
  WindowsError(int code, const std::string& text) : OSError(text), winerror(code) {}
  int winerror;
};

// Runs f, turning failures of the host layer into WindowsError.
template <class F>
auto WinCall(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const platform::WinError& e) {
    throw WindowsError(e.code(), e.what());
  }
}

// The entry of the dictionary form that holds a key's values.
inline constexpr const char* kValues = "__values__";

struct KeyOptions {
  bool create = false;  // create the key (and its parents) when missing; opens with full access
  std::string host;     // empty: the local host
  bool readonly = true;
  bool x64 = false;  // the 64-bit view
  bool w32 = false;  // the 32-bit view; neither: the process's own view
};

// A registry key. Copies share the open key. Not to be shared between threads.
class Key {
 public:
  // path: "HKLM\..." or "HKCU\..." (four-letter root, then a backslash). Giving a subKey
  // with a path is a UsageError; a bad path a ValueError; Windows failures WindowsError.
  explicit Key(std::string_view path, const std::optional<std::string>& subKey = std::nullopt,
               const KeyOptions& options = {});
  // The sub-key subKey of an open key, with the given options (their host is ignored).
  Key(const Key& key, const std::string& subKey, const KeyOptions& options);

  // The value's data: text, whole number, list of texts, or bytes for other types.
  // A missing value is WindowsError 2.
  Value get(std::string_view name) const;
  // Text as REG_SZ, whole numbers and Booleans as REG_DWORD, lists of text as REG_MULTI_SZ;
  // anything else is a TypeError.
  void set(std::string_view name, const Value& data);

  std::vector<std::string> keys() const;  // sub-key names, in enumeration order
  bool hasKey(std::string_view name) const;  // exact comparison, as iteration gives them
  Dict values() const;
  std::vector<std::string> valueKeys() const;
  std::vector<std::string> iterValueKeys() const { return valueKeys(); }
  bool hasValue(std::string_view name) const;

  // The sub-key with this key's read-only and view flags.
  Key Open(const std::string& subKey, bool create = false) const;
  // Deletes a sub-key (with its whole tree when recursive, in this key's view); nothing
  // when it does not exist.
  void Delete(const std::string& subKey, bool recursive = false);
  void DeleteValue(std::string_view name);  // nothing when missing
  void DeleteKeys(bool recursive = false);
  void DeleteValues();

  Dict AsDict() const;
  // With clear the key is emptied first and must then be empty (ValueError otherwise).
  void FromDict(const Dict& d, bool clear = false);

  bool readonly() const { return readonly_; }
  bool x64() const { return x64_; }
  bool w32() const { return w32_; }
  std::string path() const;  // "HKLM\SOFTWARE\..."

 private:
  Key(platform::Registry::KeyPtr handle, bool readonly, bool x64, bool w32);
  platform::RegView view() const;
  platform::Registry::KeyPtr handle_;
  bool readonly_, x64_, w32_;
};

// Whether the local machine has the 64-bit registry view (a 32-bit view below Wow6432Node).
bool isx64Reg();

// "{12345678-9ABC-DEF0-1234-56789ABCDEF0}" -> "87654321CBA90FED21436587A9CBED0F", the packed
// form of Windows Installer keys. ValueError when the text is not a braced GUID.
std::string getCompressedGUID(std::string_view guid);
// Swaps each pair of characters: "1234" -> "2143" (a trailing odd character stays).
std::string swappairs(std::string_view text);

}  // namespace zyn
