// A host's registry: hives held in memory, loaded from .reg files, changed by writes and
// exported back. Names are matched without regard to case and enumerate in the order they
// were created (file order for loaded keys). On a 64-bit system the 32-bit view of
// HKLM\SOFTWARE is the sub-key Wow6432Node; keys opened without a view use the process's.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegFile.h"

namespace zyn::platform {

enum class RegRoot { LocalMachine, CurrentUser, Users };
enum class RegView { Process, Bits64, Bits32 };

class Registry : public std::enable_shared_from_this<Registry> {
 public:
  class Key;
  using KeyPtr = std::shared_ptr<Key>;

  // os64: the system has two views; process64: keys opened without a view see the 64-bit one.
  static std::shared_ptr<Registry> Create(bool os64 = true, bool process64 = true);

  bool os64() const { return os64_; }
  bool process64() const { return process64_; }

  // Opens root\subPath (backslash-separated, may be empty). create makes missing keys and
  // needs writable. Fails with WinError 2 when a key is missing, 87 when a key to create
  // would break the registry's limits (kMaxKeyDepth, kMaxKeyNameLength).
  KeyPtr open(RegRoot root, std::string_view subPath, RegView view, bool writable, bool create);

  // Applies a .reg file (its keys are physical paths: Wow6432Node spelled out).
  void load(std::string_view regFileBytes);
  // The physical tree below root\subPath as a .reg file; WinError 2 when it is missing.
  std::string exportReg(RegRoot root, std::string_view subPath = {}, bool utf16 = true) const;

  // Every change, one line each: "create KEY", "set KEY\NAME", "delete value KEY\NAME",
  // "delete key KEY", with KEY the full physical path.
  std::vector<std::string> journal() const;

  // "HKEY_LOCAL_MACHINE" or "HKLM" and so on, any case.
  static std::optional<RegRoot> ParseRoot(std::string_view name);
  static const char* RootName(RegRoot root);  // "HKEY_LOCAL_MACHINE", ...

  struct Node;
  ~Registry();

 private:
  Registry(bool os64, bool process64);
  std::vector<std::string> physical(RegRoot root, const std::vector<std::string>& parts,
                                    RegView view) const;
  Node* find(RegRoot root, const std::vector<std::string>& phys) const;
  std::string fullPath(RegRoot root, const std::vector<std::string>& phys) const;
  friend class Key;

  bool os64_, process64_;
  mutable std::mutex mu_;
  std::unique_ptr<Node> roots_[3];
  std::vector<std::string> journal_;
};

// An open key. It names its key by path: a key deleted under it makes its operations fail
// with WinError 1018. Not to be shared between threads; the registry itself is thread-safe.
class Registry::Key {
 public:
  Key(std::shared_ptr<Registry> reg, RegRoot root, std::vector<std::string> parts, RegView view,
      bool writable);

  std::vector<std::string> subKeyNames() const;
  std::vector<std::string> valueNames() const;
  std::optional<RegValue> value(std::string_view name) const;  // "" is the default value
  void setValue(std::string_view name, RegValue v);             // WinError 5 when read-only
  void deleteValue(std::string_view name);                      // WinError 2 when missing
  // Deletes a sub-key that has no sub-keys (WinError 5 otherwise, 2 when missing).
  void deleteSubKey(std::string_view name, RegView view);
  KeyPtr open(std::string_view subPath, RegView view, bool writable, bool create) const;

  bool writable() const { return writable_; }
  RegView view() const { return view_; }
  RegRoot root() const { return root_; }
  // The path as opened ("SOFTWARE\Tarn"), without the root.
  std::string path() const;

 private:
  Node& node() const;  // with the registry's lock held
  std::shared_ptr<Registry> reg_;
  RegRoot root_;
  std::vector<std::string> parts_;
  RegView view_;
  bool writable_;
};

// Splits a key path at backslashes, dropping empty parts.
std::vector<std::string> SplitKeyPath(std::string_view path);

}  // namespace zyn::platform
