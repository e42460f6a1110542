/*
 * Wraps the host layer's registry in keys that read and write typed values, and converts whole
 * trees to and from nested dictionaries. FromReg and ToReg translate data on the way out and in,
 * and calls to the host layer go through WinCall, so its failures surface as WindowsError. A key
 * carries its read-only and view flags along with its handle; Open hands them on to sub-keys,
 * which keeps recursive deletion and the dictionary forms in one view. The GUID helpers at the end
 * work on text alone.
 */
#include "support/host/W32Registry.h"

#include <algorithm>

namespace zyn {

using platform::RegValue;
using platform::Registry;
using platform::RegView;

namespace {

// The registry type is not kept in the Value: a REG_EXPAND_SZ read here and set again through
// ToReg is stored as REG_SZ.
Value FromReg(const RegValue& v) {
  switch (v.type) {
    case platform::REG_SZ:
    case platform::REG_EXPAND_SZ: return Value(v.text());
    case platform::REG_DWORD: return Value(static_cast<std::int64_t>(v.dword()));
    case platform::REG_DWORD_BIG_ENDIAN: {
      std::uint32_t x = v.dword();
      // Reverses the four bytes, so 0x01020304 becomes 0x04030201.
      return Value(static_cast<std::int64_t>(((x & 0xFF) << 24) | ((x & 0xFF00) << 8) |
                                             ((x >> 8) & 0xFF00) | (x >> 24)));
    }
    case platform::REG_QWORD: return Value(v.qword());
    case platform::REG_MULTI_SZ: {
      List l;
      for (auto& s : v.texts()) l.emplace_back(s);
      return Value(std::move(l));
    }
    default: return Value(Bytes(v.data));
  }
}

RegValue ToReg(const Value& d) {
  if (d.isText()) return RegValue::Sz(d.asText());
  if (d.isBool()) return RegValue::Dword(d.asBool() ? 1 : 0);
  if (d.isInt()) {
    std::int64_t i = d.asInt();
    // The range covers signed and unsigned 32-bit numbers alike, -2147483648 to 4294967295. The
    // cast below wraps negative ones, so -1 is stored as 0xFFFFFFFF.
    if (i < INT32_MIN || i > static_cast<std::int64_t>(UINT32_MAX))
      throw ValueError("registry number out of range: " + d.repr());
    return RegValue::Dword(static_cast<std::uint32_t>(i));
  }
  if (d.isSequence()) {
    std::vector<std::string> texts;
    for (const auto& item : d.items()) {
      // One item that is not a text rejects the whole list before anything is written; an empty
      // list passes and gives an empty REG_MULTI_SZ.
      if (!item.isText()) throw TypeError("registry text list holds a " + std::string(item.kindName()));
      texts.push_back(item.asText());
    }
    return RegValue::MultiSz(texts);
  }
  throw TypeError(std::string("no registry type for a ") + d.kindName());
}

}  // namespace

Key::Key(Registry::KeyPtr handle, bool readonly, bool x64, bool w32)
    : handle_(std::move(handle)), readonly_(readonly), x64_(x64), w32_(w32) {}

// x64 wins when both flags are set.
static RegView ViewOf(bool x64, bool w32) {
  return x64 ? RegView::Bits64 : w32 ? RegView::Bits32 : RegView::Process;
}

RegView Key::view() const { return ViewOf(x64_, w32_); }

Key::Key(std::string_view path, const std::optional<std::string>& subKey, const KeyOptions& o)
    : readonly_(o.readonly), x64_(o.x64), w32_(o.w32) {
  if (subKey) throw UsageError("Key: a sub-key goes with an open key, not with a path");
  // The size test must come first, as it makes path[4] readable. "HKLM\" is the shortest form
  // accepted and names the root itself, with an empty path below it.
  if (path.size() < 5 || path[4] != '\\') throw ValueError("Key: bad key path " + QuoteText(path));
  std::string_view rootName = path.substr(0, 4);
  platform::RegRoot root;
  if (rootName == "HKLM")
    root = platform::RegRoot::LocalMachine;
  else if (rootName == "HKCU")
    root = platform::RegRoot::CurrentUser;
  else
    throw ValueError("Key: unknown registry root " + QuoteText(rootName));
  handle_ = WinCall([&] {
    platform::Installation& inst = platform::Current();
    std::shared_ptr<Registry> reg = o.host.empty() ? inst.local().registry()
                                                   : inst.connect(o.host, platform::Facility::Registry).registry();
    // create asks for a writable handle even when readonly is set, while readonly_ still records
    // the option as given.
    bool writable = o.create || !o.readonly;
    return reg->open(root, path.substr(5), ViewOf(o.x64, o.w32), writable, o.create);
  });
}

Key::Key(const Key& key, const std::string& subKey, const KeyOptions& o)
    : readonly_(o.readonly), x64_(o.x64), w32_(o.w32) {
  // view() reads the flags of the key being built, not those of the parent, so the initializers
  // above must have run first.
  handle_ = WinCall([&] { return key.handle_->open(subKey, view(), o.create || !o.readonly, o.create); });
}

std::string Key::path() const {
  std::string p = handle_->root() == platform::RegRoot::LocalMachine ? "HKLM" : "HKCU";
  std::string sub = handle_->path();
  return sub.empty() ? p : p + "\\" + sub;
}

Value Key::get(std::string_view name) const {
  auto v = WinCall([&] { return handle_->value(name); });
  // An absent value comes back as an empty optional rather than as a failure, so the error is
  // built here, with the value's name in its text.
  if (!v) throw WindowsError(platform::kErrorFileNotFound,
                             platform::WinError(platform::kErrorFileNotFound, std::string(name)).what());
  return FromReg(*v);
}

void Key::set(std::string_view name, const Value& data) {
  RegValue v = ToReg(data);
  WinCall([&] { handle_->setValue(name, std::move(v)); });
}

std::vector<std::string> Key::keys() const {
  return WinCall([&] { return handle_->subKeyNames(); });
}

bool Key::hasKey(std::string_view name) const {
  auto k = keys();
  return std::find(k.begin(), k.end(), name) != k.end();
}

std::vector<std::string> Key::valueKeys() const {
  return WinCall([&] { return handle_->valueNames(); });
}

bool Key::hasValue(std::string_view name) const {
  auto v = valueKeys();
  return std::find(v.begin(), v.end(), name) != v.end();
}

Dict Key::values() const {
  Dict d;
  // Names as counted when the enumeration starts; one that vanished meanwhile is skipped.
  for (const auto& n : valueKeys()) {
    auto v = WinCall([&] { return handle_->value(n); });
    if (v) d.set(Value(n), FromReg(*v));
  }
  return d;
}

Key Key::Open(const std::string& subKey, bool create) const {
  KeyOptions o;
  o.create = create;
  o.readonly = readonly_;
  o.x64 = x64_;
  o.w32 = w32_;
  return Key(*this, subKey, o);
}

void Key::Delete(const std::string& subKey, bool recursive) {
  // Held in an optional because Key has no default constructor and the opened key must outlive the
  // try block. Only "not found" counts as nothing to do; other failures, such as access denied,
  // reach the caller.
  std::optional<Key> sub;
  try {
    sub = Open(subKey);
  } catch (const WindowsError& e) {
    if (e.winerror == platform::kErrorFileNotFound) return;
    throw;
  }
  // The sub-keys are opened in this key's view, so a 32-bit delete never reaches the
  // 64-bit tree (and the other way round).
  if (recursive)
    for (const auto& n : sub->keys()) sub->Delete(n, true);
  WinCall([&] { handle_->deleteSubKey(subKey, view()); });
}

void Key::DeleteValue(std::string_view name) {
  if (!WinCall([&] { return handle_->value(name); })) return;
  WinCall([&] { handle_->deleteValue(name); });
}

void Key::DeleteKeys(bool recursive) {
  for (const auto& n : keys()) Delete(n, recursive);
}

void Key::DeleteValues() {
  for (const auto& n : valueKeys()) DeleteValue(n);
}

// A key with value A = 1 and an empty sub-key S gives {"S": {"__values__": {}}, "__values__":
// {"A": 1}}, the form FromDict takes.
Dict Key::AsDict() const {
  Dict d;
  for (const auto& n : keys()) d.set(Value(n), Value(Open(n).AsDict()));
  d.set(Value(kValues), Value(values()));
  return d;
}

// Without clear the dictionary is merged in: keys and values it does not name stay. Entries are
// checked as they are reached, so a bad one throws after earlier ones were written.
void Key::FromDict(const Dict& d, bool clear) {
  if (clear) {
    DeleteKeys(true);
    DeleteValues();
    if (!keys().empty() || !valueKeys().empty())
      throw ValueError("FromDict: key " + path() + " is not empty after clearing");
  }
  for (const auto& [k, v] : d) {
    if (!k.isText()) throw TypeError("FromDict: key names must be texts");
    if (!v.isDict()) throw TypeError("FromDict: entry " + k.repr() + " must be a dictionary");
    if (k.asText() == kValues) {
      for (const auto& [name, data] : v.asDict()) {
        if (!name.isText()) throw TypeError("FromDict: value names must be texts");
        set(name.asText(), data);
      }
    } else {
      // Opening with create makes the missing key and a writable handle for it. clear need not be
      // passed down, since clearing here already removed the whole tree below.
      Open(k.asText(), true).FromDict(v.asDict());
    }
  }
}

// Opening the key is the whole test; any WindowsError counts as no.
bool isx64Reg() {
  try {
    Key("HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
    return true;
  } catch (const WindowsError&) {
    return false;
  }
}

std::string swappairs(std::string_view t) {
  std::string out(t);
  // Comparing i + 1 with the size, rather than i with the size less one, keeps an empty text from
  // wrapping below zero. "abc" becomes "bac".
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

std::string getCompressedGUID(std::string_view guid) {
  if (guid.size() < 2 || guid.front() != '{' || guid.back() != '}')
    throw ValueError("not a braced GUID: " + QuoteText(guid));
  std::string_view body = guid.substr(1, guid.size() - 2);
  std::vector<std::string> groups;
  std::size_t a = 0;
  // Splits at each hyphen and keeps empty groups, so a doubled hyphen is caught by the count or
  // width checks below.
  while (true) {
    std::size_t e = body.find('-', a);
    groups.emplace_back(body.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a));
    if (e == std::string_view::npos) break;
    a = e + 1;
  }
  static const std::size_t widths[] = {8, 4, 4, 4, 12};
  if (groups.size() != 5) throw ValueError("not a braced GUID: " + QuoteText(guid));
  // The count was checked first, so groups[i] exists. Only widths are compared; whether the
  // characters are hexadecimal digits is not tested.
  for (int i = 0; i < 5; ++i)
    if (groups[i].size() != widths[i]) throw ValueError("not a braced GUID: " + QuoteText(guid));
  std::string out;
  // The first three groups are reversed whole (9ABC gives CBA9), the last two only within pairs
  // (1234 gives 2143). Without braces and hyphens the result has 32 characters.
  for (int i = 0; i < 3; ++i) out.append(groups[i].rbegin(), groups[i].rend());
  out += swappairs(groups[3]) + swappairs(groups[4]);
  return out;
}

}  // namespace zyn
