// The process-wide namespace registry and the per-document prefix map.
//
// An entry's address is its namespace's identity: entries are created once, never moved
// and never removed. A prefix keeps the first URI it was registered with, and a URI keeps
// the first prefix it got.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "psio/TNPSHashTable.h"
#include "xml/TN_XMLPrimitiveDatatypes.h"
#include "xml/TN_XMLQName.h"

struct TN_XMLNameSpaceEntry {
  TNPSAtom prefix;  // the empty atom for none
  XMLPD_URI uri;    // possibly unset (a name built before its family registered)
};

class TN_XMLNameSpaceMgr {
 public:
  // The registry, created on first use (which runs TNK::PlatformInit); lives until the
  // process ends.
  static TN_XMLNameSpaceMgr& instance();

  // The entry of `prefix`: the first entry with that prefix (its URI set when it had
  // none), else the first entry with an equal URI (its prefix set when it had none), else
  // a new entry. Never null.
  TN_XMLNameSpaceEntry* registerNameSpace(TNPSAtom prefix, const XMLPD_URI& uri);
  // The same with the URI given as text, parsed as a URL ("Fluid.xsd" is file:///Fluid.xsd).
  TN_XMLNameSpaceEntry* registerNameSpace(std::string_view prefix, std::u16string_view uri);

  // "prefix:local" or "local". A prefix not seen before gets a new entry with an unset URI.
  TN_XMLQName qualifiedName(std::string_view text);

  // The first entry whose URI equals `uri`, or null.
  TN_XMLNameSpaceEntry* findByURI(const XMLPD_URI& uri) const;
  // The first entry with that prefix, or null. The empty prefix finds nothing.
  TN_XMLNameSpaceEntry* findByPrefix(TNPSAtom prefix) const;

  // The entry for a default namespace: the first with an equal URI, else a new entry
  // without prefix.
  TN_XMLNameSpaceEntry* defaultFor(const XMLPD_URI& uri);

  size_t EntryCount() const;
  // Counts every change of an entry's prefix or URI and every new entry: a look-up whose
  // answer was taken at the same count would answer the same.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  TN_XMLNameSpaceMgr() = default;
  TN_XMLNameSpaceEntry* FindByPrefixLocked(TNPSAtom prefix) const;
  TN_XMLNameSpaceEntry* FindByURILocked(const XMLPD_URI& uri) const;
  TN_XMLNameSpaceEntry* AppendLocked(TNPSAtom prefix, const XMLPD_URI& uri);
  void SetURILocked(size_t index, const XMLPD_URI& uri);
  void SetPrefixLocked(size_t index, TNPSAtom prefix);
  size_t IndexOf(const TN_XMLNameSpaceEntry* entry) const;

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TN_XMLNameSpaceEntry>> entries_;  // in creation order
  // Indices into entries_. The first entry created wins every look-up; the registry grows
  // with every namespace met in documents, so look-ups must not scan it.
  std::unordered_map<int32_t, size_t> byPrefix_;   // prefix atom id -> first entry
  std::unordered_multimap<size_t, size_t> byURI_;  // URIHash -> entries with a set URI
  std::unordered_map<const TN_XMLNameSpaceEntry*, size_t> index_;
  std::atomic<uint64_t> changes_{0};
};

// The attribute names of a start tag as TN_XMLForEachAttribute resolves them, kept for
// the next tag with the same names: a document repeats a few lists of names many times.
struct TN_XMLAttributeShape {
  struct Item {
    TN_XMLQName name;
    uint32_t source;  // index in the tag's list
  };
  size_t names = 0;  // of the tag, declarations included; 0: nothing kept
  const TN_XMLNameSpaceEntry* own = nullptr;
  uint64_t mapChanges = 0;
  std::u16string key;  // each name of the tag followed by its 0
  std::vector<Item> items;
};

// Pairs of shapes chosen by the number of names, the first name's first units and the
// element's namespace; a new shape replaces the one of its pair not met last.
struct TN_XMLAttributeShapes {
  std::array<TN_XMLAttributeShape, 64> slots;
  std::array<uint8_t, 32> recent{};  // per pair, which one was met last
  uint32_t lookups = 0, found = 0;   // of tags looked for among the slots
};

// The prefixes one document declares, resolved against the registry. One per document,
// owned by the reader that parses it.
class TN_XMLDocNameSpaceMgr {
 public:
  // A document may add at most this many entries to the process-wide registry (entries
  // met in documents are never freed); asking for one more fails the parse, and nothing
  // is added then.
  static constexpr size_t kMaxNewEntriesPerDocument = 4096;

  TN_XMLDocNameSpaceMgr();
  TN_XMLDocNameSpaceMgr(const TN_XMLDocNameSpaceMgr&) = delete;
  TN_XMLDocNameSpaceMgr& operator=(const TN_XMLDocNameSpaceMgr&) = delete;

  // Registers the namespace and maps `prefix` to it in this document, replacing an earlier
  // mapping. Throws TNK::Exception when the document's budget of new entries is spent.
  TN_XMLNameSpaceEntry* addPrefix(TNPSAtom prefix, const XMLPD_URI& uri);
  // The entry that a default-namespace declaration stands for; the map is not changed.
  // Throws as addPrefix.
  TN_XMLNameSpaceEntry* setDefault(const XMLPD_URI& uri);

  // Empty prefix: {defaultEntry, local}. A prefix this document declared: {its entry,
  // local}. Any other prefix gives a name without namespace, even when the prefix is known
  // process-wide.
  TN_XMLQName getName(TNPSAtom prefix, TNPSAtom local,
                      const TN_XMLNameSpaceEntry* defaultEntry) const;
  // The text split at its first ":", then getName.
  TN_XMLQName getNameFromString(std::u16string_view text,
                                const TN_XMLNameSpaceEntry* defaultEntry) const;

  // A declaration as the text reader meets it: xmlns:prefix="uri" as addPrefix, xmlns="uri"
  // (uri not empty) as setDefault, the URI parsed as a URL. A document repeats a few
  // declarations many times: one that the registry answered since its last change is not
  // parsed and looked up again.
  TN_XMLNameSpaceEntry* declarePrefix(std::u16string_view prefix, std::u16string_view uri);
  TN_XMLNameSpaceEntry* declareDefault(std::u16string_view uri);

  // Counts the changes of the prefix map: getName answers the same while it stays.
  uint64_t MapChanges() const { return mapChanges_; }

  // The shapes of this document's start tags, for TN_XMLForEachAttribute.
  TN_XMLAttributeShapes& AttributeShapes() const {
    if (!attributeShapes_) attributeShapes_ = std::make_unique<TN_XMLAttributeShapes>();
    return *attributeShapes_;
  }

 private:
  // Throws when `wouldAdd` and the budget is spent.
  void CheckBudget(bool wouldAdd) const;
  void Map(TNPSAtom prefix, TN_XMLNameSpaceEntry* entry);

  TNPSHashMap<int64_t, TN_XMLNameSpaceEntry*, TNPSIntHasher> map_;
  // What map_ holds for the prefixes asked for last, by atom id: every declaration and
  // every prefixed name asks, and a probe of map_ divides.
  struct Mapped {
    int32_t id = 0;
    TN_XMLNameSpaceEntry* entry = nullptr;  // null: nothing known
  };
  mutable std::array<Mapped, 32> mapped_{};
  Mapped& MappedSlot(TNPSAtom prefix) const {
    return mapped_[static_cast<uint32_t>(prefix.Id()) % mapped_.size()];
  }
  uint64_t mapChanges_ = 0;
  size_t newEntries_ = 0;
  // Name texts already split into prefix and local atoms: open addressing over the texts'
  // hashes, as every name of a document goes through it.
  struct Split {
    uint64_t hash;
    std::u16string text;
    TNPSAtom prefix, local;
  };
  mutable std::vector<Split> split_;
  mutable std::vector<uint32_t> splitSlots_;  // index + 1 into split_, 0 for free
  // Declarations answered: the key is the prefix, then the URI text.
  struct Declared {
    uint64_t hash;
    std::u16string key;
    size_t prefixLength;
    bool isDefault;
    TN_XMLNameSpaceEntry* entry;
    uint64_t changes;  // the registry's count when it answered
    TNPSAtom prefix;
  };
  Declared& FindDeclared(std::u16string_view prefix, std::u16string_view uri, bool isDefault);
  std::vector<Declared> declared_;
  std::vector<uint32_t> declaredSlots_;  // index + 1 into declared_, 0 for free
  // The declaration last found by the ends of its texts, index + 1: tags repeat the
  // declarations of the tags before them, and a guess checked costs less than hashing.
  // Room for a few hundred, so that the few a document repeats seldom share a place.
  std::array<uint32_t, 256> lastDeclared_{};
  mutable std::unique_ptr<TN_XMLAttributeShapes> attributeShapes_;  // made at the first use
};
