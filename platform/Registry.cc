/*
 * Keeps one tree of nodes per root, each node holding its sub-keys and values in creation order
 * beside an index by case-folded name. A path is first mapped by physical() to where its view puts
 * it, then walked from the root. A Key stores no node, just its path and view, and looks the node
 * up anew for each operation. One mutex guards the trees and the journal; find() and node() rely
 * on the caller holding it. load and exportReg take paths as stored, without view mapping, and
 * load adds no journal lines.
 */
#include "platform/Registry.h"

#include "platform/RegistryNode.h"
#include "platform/Text.h"
#include "platform/WinError.h"

namespace zyn::platform {

// Takes the tree apart through a list of its own, because letting each node's destructor destroy
// its children would nest calls level by level and could use up the stack on a deep tree.
Registry::Node::~Node() {
  std::vector<std::unique_ptr<Node>> pending;
  for (auto& c : children_) pending.push_back(std::move(c));
  while (!pending.empty()) {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    for (auto& c : n->children_) pending.push_back(std::move(c));
    // Drops the moved-from null pointers; otherwise n's own destructor would queue them and follow
    // a null pointer.
    n->children_.clear();
  }
}

Registry::Node* Registry::Node::child(std::string_view n) const {
  auto it = childIndex_.find(FoldCase(n));
  return it == childIndex_.end() ? nullptr : it->second->get();
}

// The caller must have seen child(n) return null: a second child of the same folded name would
// take over the index entry and leave the first one unreachable by name.
Registry::Node* Registry::Node::addChild(std::string_view n) {
  auto c = std::make_unique<Node>();
  c->name = std::string(n);
  Node* added = c.get();
  childIndex_[FoldCase(n)] = children_.insert(children_.end(), std::move(c));
  return added;
}

bool Registry::Node::removeChild(std::string_view n) {
  auto it = childIndex_.find(FoldCase(n));
  if (it == childIndex_.end()) return false;
  // Erased before the index entry, which holds the position. The whole tree below the child goes
  // with it.
  children_.erase(it->second);
  childIndex_.erase(it);
  return true;
}

const RegValue* Registry::Node::value(std::string_view n) const {
  auto it = valueIndex_.find(FoldCase(n));
  return it == valueIndex_.end() ? nullptr : &it->second->second;
}

void Registry::Node::setValue(std::string_view n, RegValue v) {
  // An existing name, in any case, keeps its first spelling and its place in the order: writing
  // "PATH" over "Path" changes just the data.
  auto [it, added] = valueIndex_.try_emplace(FoldCase(n));
  if (added)
    it->second = values_.insert(values_.end(), {std::string(n), std::move(v)});
  else
    it->second->second = std::move(v);
}

bool Registry::Node::removeValue(std::string_view n) {
  auto it = valueIndex_.find(FoldCase(n));
  if (it == valueIndex_.end()) return false;
  values_.erase(it->second);
  valueIndex_.erase(it);
  return true;
}

// "\A\\B\" gives {A, B}; an empty path gives no parts, which stands for the root itself.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a <= path.size()) {
    std::size_t e = path.find('\\', a);
    if (e == std::string_view::npos) e = path.size();
    if (e > a) out.emplace_back(path.substr(a, e - a));
    a = e + 1;
  }
  return out;
}

static std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "\\") + p;
  return s;
}

Registry::Registry(bool os64, bool process64) : os64_(os64), process64_(process64) {
  // The order must match RegRoot, whose numeric value is the index into roots_.
  static const char* names[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};
  for (int i = 0; i < 3; ++i) {
    roots_[i] = std::make_unique<Node>();
    roots_[i]->name = names[i];
  }
}

Registry::~Registry() = default;

std::shared_ptr<Registry> Registry::Create(bool os64, bool process64) {
  // The private constructor rules out make_shared, and the object must belong to a shared_ptr
  // because open calls shared_from_this.
  return std::shared_ptr<Registry>(new Registry(os64, process64));
}

std::optional<RegRoot> Registry::ParseRoot(std::string_view n) {
  if (EqualsNoCase(n, "HKEY_LOCAL_MACHINE") || EqualsNoCase(n, "HKLM")) return RegRoot::LocalMachine;
  if (EqualsNoCase(n, "HKEY_CURRENT_USER") || EqualsNoCase(n, "HKCU")) return RegRoot::CurrentUser;
  if (EqualsNoCase(n, "HKEY_USERS") || EqualsNoCase(n, "HKU")) return RegRoot::Users;
  return std::nullopt;
}

const char* Registry::RootName(RegRoot r) {
  switch (r) {
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegRoot::Users: return "HKEY_USERS";
  }
  return "";
}

std::vector<std::string> Registry::physical(RegRoot root, const std::vector<std::string>& parts,
                                            RegView view) const {
  bool want32 = view == RegView::Bits32 || (view == RegView::Process && !process64_);
  if (!os64_ || !want32 || root != RegRoot::LocalMachine || parts.empty() ||
      !EqualsNoCase(parts[0], "SOFTWARE"))
    return parts;
  // A path that already spells out Wow6432Node is left alone, so it never gets a second one.
  if (parts.size() >= 2 && EqualsNoCase(parts[1], "Wow6432Node")) return parts;
  std::vector<std::string> p = parts;
  // In the 32-bit view SOFTWARE\Tarn becomes SOFTWARE\Wow6432Node\Tarn, and SOFTWARE alone becomes
  // SOFTWARE\Wow6432Node.
  p.insert(p.begin() + 1, "Wow6432Node");
  return p;
}

Registry::Node* Registry::find(RegRoot root, const std::vector<std::string>& phys) const {
  Node* n = roots_[static_cast<int>(root)].get();
  for (const auto& p : phys) {
    n = n->child(p);
    if (!n) return nullptr;
  }
  return n;
}

std::string Registry::fullPath(RegRoot root, const std::vector<std::string>& phys) const {
  std::string s = RootName(root);
  for (const auto& p : phys) s += "\\" + p;
  return s;
}

Registry::KeyPtr Registry::open(RegRoot root, std::string_view subPath, RegView view, bool writable,
                                bool create) {
  if (create && !writable) throw WinError(kErrorAccessDenied, "create needs write access");
  auto parts = SplitKeyPath(subPath);
  {
    std::lock_guard lock(mu_);
    auto phys = physical(root, parts, view);
    // Checked before the walk, so a refused path leaves no half-made chain of keys. The physical
    // path is what counts, so mapping to Wow6432Node uses up one level.
    if (create)
      if (std::string fault = KeyPathFault(Join(phys)); !fault.empty()) throw WinError(kErrorInvalidParameter, fault);
    Node* n = roots_[static_cast<int>(root)].get();
    std::vector<std::string> done;
    for (const auto& p : phys) {
      Node* c = n->child(p);
      // Existing levels appear in the journal in their stored spelling, new ones as requested.
      // Each level created gets its own line.
      done.push_back(c ? c->name : p);
      if (!c) {
        if (!create) throw WinError(kErrorFileNotFound, fullPath(root, phys));
        c = n->addChild(p);
        journal_.push_back("create " + fullPath(root, done));
      }
      n = c;
    }
  }
  return std::make_shared<Key>(shared_from_this(), root, std::move(parts), view, writable);
}

void Registry::load(std::string_view bytes) {
  // Parsing comes before the lock and before any change, so a file with a syntax error leaves the
  // registry as it was.
  auto entries = ParseRegFile(bytes);
  std::lock_guard lock(mu_);
  // An export names every key by its whole path, each below the one before: the nodes of the
  // last path are kept, so that a deep tree costs neither its depth nor an allocation per
  // level for every key.
  std::string lastPath;
  std::vector<std::pair<std::size_t, Node*>> lastNodes;  // per level of lastPath: where it ends, its node
  auto locate = [&](std::string_view keyPath, bool create) -> Node* {
    std::size_t keep = 0;  // levels whose text is the same in both paths
    while (keep < lastNodes.size()) {
      // A level is kept only if its text matches and ends at a separator: after HKLM\Ab, the path
      // HKLM\Abc keeps just HKLM. The comparison minds case; a level spelled differently is simply
      // looked up again through child().
      const std::size_t end = lastNodes[keep].first;
      if (keyPath.size() < end || keyPath.compare(0, end, lastPath, 0, end) != 0 ||
          (keyPath.size() > end && keyPath[end] != '\\'))
        break;
      ++keep;
    }
    lastNodes.resize(keep);
    lastPath = keyPath;
    Node* n = keep ? lastNodes.back().second : nullptr;
    // Starts at the backslash after the last kept level, which gives an empty part that is
    // skipped. When the whole path was kept, no part is left and n is returned as it is.
    for (std::size_t a = keep ? lastNodes.back().first : 0; a <= keyPath.size();) {
      std::size_t e = keyPath.find('\\', a);
      if (e == std::string_view::npos) e = keyPath.size();
      if (e > a) {
        const std::string_view part = keyPath.substr(a, e - a);
        if (!n) {
          auto root = ParseRoot(part);
          if (!root) throw WinError(kErrorInvalidData, "unknown registry root " + std::string(part));
          n = roots_[static_cast<int>(*root)].get();
        } else if (Node* c = n->child(part)) {
          n = c;
        } else {
          if (!create) return nullptr;
          n = n->addChild(part);
        }
        lastNodes.emplace_back(e, n);
      }
      a = e + 1;
    }
    if (!n) throw WinError(kErrorInvalidData, "empty key in registry file");
    return n;
  };
  for (const auto& e : entries) {
    switch (e.op) {
      case RegFileEntry::SelectKey: locate(e.keyPath, true); break;
      case RegFileEntry::DeleteKey: {
        auto parts = SplitKeyPath(e.keyPath);
        if (parts.size() < 2) throw WinError(kErrorInvalidData, "cannot delete a registry root");
        std::string parent = e.keyPath.substr(0, e.keyPath.rfind('\\'));
        if (Node* p = locate(parent, false)) p->removeChild(parts.back());
        // The removed tree may hold kept nodes.
        lastPath.clear();
        lastNodes.clear();
        break;
      }
      case RegFileEntry::SetValue: locate(e.keyPath, true)->setValue(e.name, e.value); break;
      case RegFileEntry::DeleteValue:
        if (Node* n = locate(e.keyPath, false)) n->removeValue(e.name);
        break;
    }
  }
}

std::string Registry::exportReg(RegRoot root, std::string_view subPath, bool utf16) const {
  std::lock_guard lock(mu_);
  auto phys = SplitKeyPath(subPath);
  Node* start = find(root, phys);
  if (!start) throw WinError(kErrorFileNotFound, fullPath(root, phys));
  std::vector<RegExportKey> keys;
  auto walk = [&](auto& self, const Node& n, const std::string& path, bool isRoot) -> void {
    // A root without values of its own gets no block, while other keys get one even when empty, so
    // that loading the file creates them. Parents come before their sub-keys, which lets load
    // reuse its kept nodes.
    if (!isRoot || !n.values().empty()) keys.push_back({path, {n.values().begin(), n.values().end()}});
    // Goes one call deeper per key level, bounded by the depth limit that open and ParseRegFile
    // enforce.
    for (const auto& c : n.children()) self(self, *c, path + "\\" + c->name, false);
  };
  walk(walk, *start, fullPath(root, phys), phys.empty());
  return FormatRegFile(keys, utf16);
}

std::vector<std::string> Registry::journal() const {
  std::lock_guard lock(mu_);
  return journal_;
}

// ---- keys ----

Registry::Key::Key(std::shared_ptr<Registry> reg, RegRoot root, std::vector<std::string> parts,
                   RegView view, bool writable)
    : reg_(std::move(reg)), root_(root), parts_(std::move(parts)), view_(view), writable_(writable) {}

std::string Registry::Key::path() const { return Join(parts_); }

// Looks the path up each time, so a key deleted and created again under the same path works with
// the new node. The reference is good only under the lock the caller already holds; locking mu_
// here would lock it twice.
Registry::Node& Registry::Key::node() const {
  Node* n = reg_->find(root_, reg_->physical(root_, parts_, view_));
  if (!n) throw WinError(kErrorKeyDeleted, reg_->fullPath(root_, parts_));
  return *n;
}

std::vector<std::string> Registry::Key::subKeyNames() const {
  std::lock_guard lock(reg_->mu_);
  std::vector<std::string> out;
  for (const auto& c : node().children()) out.push_back(c->name);
  return out;
}

std::vector<std::string> Registry::Key::valueNames() const {
  std::lock_guard lock(reg_->mu_);
  std::vector<std::string> out;
  for (const auto& v : node().values()) out.push_back(v.first);
  return out;
}

std::optional<RegValue> Registry::Key::value(std::string_view name) const {
  std::lock_guard lock(reg_->mu_);
  const RegValue* v = node().value(name);
  if (!v) return std::nullopt;
  return *v;
}

void Registry::Key::setValue(std::string_view name, RegValue v) {
  if (!writable_) throw WinError(kErrorAccessDenied, "key opened read-only");
  std::lock_guard lock(reg_->mu_);
  node().setValue(name, std::move(v));
  // Added after the change, so a call that throws leaves no line. For the default value the line
  // ends in the backslash, its name being empty.
  reg_->journal_.push_back("set " + reg_->fullPath(root_, reg_->physical(root_, parts_, view_)) + "\\" +
                           std::string(name));
}

void Registry::Key::deleteValue(std::string_view name) {
  if (!writable_) throw WinError(kErrorAccessDenied, "key opened read-only");
  std::lock_guard lock(reg_->mu_);
  if (!node().removeValue(name)) throw WinError(kErrorFileNotFound, std::string(name));
  reg_->journal_.push_back("delete value " +
                           reg_->fullPath(root_, reg_->physical(root_, parts_, view_)) + "\\" +
                           std::string(name));
}

void Registry::Key::deleteSubKey(std::string_view name, RegView view) {
  if (!writable_) throw WinError(kErrorAccessDenied, "key opened read-only");
  std::lock_guard lock(reg_->mu_);
  auto parts = parts_;
  for (auto& p : SplitKeyPath(name)) parts.push_back(p);
  // Without this an empty name would aim at this key itself, and on a root phys would be empty and
  // end() - 1 below invalid.
  if (parts.size() == parts_.size()) throw WinError(kErrorInvalidParameter, "no sub-key named");
  // Mapping needs the joined path, as SOFTWARE may come from this key or from name. The view used
  // is the argument, not view_.
  auto phys = reg_->physical(root_, parts, view);
  std::vector<std::string> parentPhys(phys.begin(), phys.end() - 1);
  Node* parent = reg_->find(root_, parentPhys);
  Node* n = parent ? parent->child(phys.back()) : nullptr;
  if (!n) throw WinError(kErrorFileNotFound, reg_->fullPath(root_, phys));
  if (!n->children().empty()) throw WinError(kErrorAccessDenied, "key has sub-keys: " + reg_->fullPath(root_, phys));
  // Built before the removal, which destroys n and its name.
  std::string full = reg_->fullPath(root_, parentPhys) + "\\" + n->name;
  parent->removeChild(phys.back());
  reg_->journal_.push_back("delete key " + full);
}

Registry::KeyPtr Registry::Key::open(std::string_view subPath, RegView view, bool writable,
                                     bool create) const {
  {
    // Held for this check alone: reg_->open locks mu_ itself, and the mutex is not recursive.
    std::lock_guard lock(reg_->mu_);
    node();  // this key must still exist
  }
  std::string p = path();
  // On a root key p then starts with a backslash; SplitKeyPath drops the empty part.
  if (!subPath.empty()) p += "\\" + std::string(subPath);
  return reg_->open(root_, p, view, writable, create);
}

}  // namespace zyn::platform
