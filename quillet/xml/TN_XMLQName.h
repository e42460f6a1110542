// Qualified names: a namespace entry of the process-wide registry (or none) and a
// local-name atom. Names compare by the two identities, never by text.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "psio/TNPSKeyMgr.h"

struct TN_XMLNameSpaceEntry;
class TN_XMLTextOutput;
class TNPSBinDataWriter;

struct TN_XMLQName {
  // Not owned; entries live as long as the process (TN_XMLNameSpaceMgr). Null: no namespace.
  const TN_XMLNameSpaceEntry* ns = nullptr;
  TNPSAtom local;

  TN_XMLQName() = default;
  TN_XMLQName(const TN_XMLNameSpaceEntry* nameSpace, TNPSAtom localName)
      : ns(nameSpace), local(localName) {}

  // Atoms are interned, one record per id: the records compare without being read.
  bool operator==(const TN_XMLQName& other) const {
    return ns == other.ns && local.Record() == other.local.Record();
  }
  bool operator!=(const TN_XMLQName& other) const { return !(*this == other); }

  // Prefix, ":" and local text when the name's entry differs from `context`, else the
  // local text alone. A name without namespace is always its local text.
  std::string GetText(const TN_XMLNameSpaceEntry* context) const;
  // That text, unescaped.
  void WriteXML(TN_XMLTextOutput& out, const TN_XMLNameSpaceEntry* context) const;
  // The prefix atom (empty when the entry is `context` or absent), then the local atom.
  void WriteBinary(TNPSBinDataWriter& out, const TN_XMLNameSpaceEntry* context) const;
};

// Hash for the tables keyed by qualified names: the local name's atom id.
struct TN_XMLQNameHasher {
  static uint32_t Hash(const TN_XMLQName& name) { return static_cast<uint32_t>(name.local.Id()); }
};

// Ordered by entry address, then atom id.
struct TN_XMLQNameLess {
  bool operator()(const TN_XMLQName& a, const TN_XMLQName& b) const {
    if (a.ns != b.ns) return std::less<const void*>()(a.ns, b.ns);
    return a.local.Id() < b.local.Id();
  }
};

// Class names to leave out of a filtered clone.
class TN_XMLQNameSet {
 public:
  TN_XMLQNameSet() = default;
  TN_XMLQNameSet(std::initializer_list<TN_XMLQName> names) : names_(names) {}
  void Insert(const TN_XMLQName& name) { names_.insert(name); }
  bool Contains(const TN_XMLQName& name) const { return names_.count(name) != 0; }
  bool Empty() const { return names_.empty(); }

 private:
  std::set<TN_XMLQName, TN_XMLQNameLess> names_;
};

// Splits at the first ":" into prefix and local atoms; without ":" the prefix is the
// empty atom and the whole text is the local name.
std::pair<TNPSAtom, TNPSAtom> SplitQName(std::string_view text);
std::pair<TNPSAtom, TNPSAtom> SplitQName(std::u16string_view text);

// Copies each byte to one UTF-16 unit. Returns n.
size_t WidenBytes(const char* bytes, size_t n, char16_t* units);
std::u16string WidenBytes(std::string_view bytes);
