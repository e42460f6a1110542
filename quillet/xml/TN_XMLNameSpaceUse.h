// What both writers need to place namespace declarations: the namespaces a subtree uses,
// and the prefix one output gives each namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "psio/TNPSHashTable.h"
#include "psio/TNPSKeyMgr.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
struct TN_XMLNameSpaceEntry;
struct TN_XMLQName;

// The namespaces that declarations must cover, each once and without the absent entry, in
// the order of a hash of the entries' identities:
// - of a subtree: those of every element and of every attribute name the elements report,
//   without the subtree root's own;
// - of an element: those of its own attribute names.
// Storage is kept between calls. The sets of the subtrees that begin a namespace are
// gathered in one walk over the whole output the first time one is asked for, instead of
// one walk per subtree. Each result is valid until the next call.
class TN_XMLNameSpaceScan {
 public:
  // Which subtrees are gathered: those of elements whose namespace differs from their
  // parent's (the text writer), or only those of elements whose parent has none (the
  // binary writer). Other elements are walked when asked for.
  enum class Points { kChanges, kBelowNone };
  explicit TN_XMLNameSpaceScan(Points points);
  ~TN_XMLNameSpaceScan();
  TN_XMLNameSpaceScan(const TN_XMLNameSpaceScan&) = delete;
  TN_XMLNameSpaceScan& operator=(const TN_XMLNameSpaceScan&) = delete;

  const std::vector<const TN_XMLNameSpaceEntry*>& AttributeNameSpaces(const TN_XMLBasedObject& e) {
    ReadAttributeNames(e);
    return NameSpacesOfNames();
  }
  // The attribute names that the last AttributeNameSpaces or ReadAttributeNames call read.
  const std::vector<TN_XMLQName>& AttributeNames() const { return names_; }
  // The first half of AttributeNameSpaces: the names alone.
  const std::vector<TN_XMLQName>& ReadAttributeNames(const TN_XMLBasedObject& e);
  // The second half: the namespaces of the names read.
  const std::vector<const TN_XMLNameSpaceEntry*>& NameSpacesOfNames();
  // `top` is the outermost element of the output, the same for every call.
  const std::vector<const TN_XMLNameSpaceEntry*>& SubtreeNameSpaces(const TN_XMLBasedObject& top,
                                                                    const TN_XMLBasedObject& root,
                                                                    const TN_XMLNameSpaceEntry* own);

  // Drops what was gathered: the next output begins with another tree.
  void Forget() {
    gathered_ = false;
    subtrees_.clear();
    pool_.clear();
  }
  // What Gather would find of `top`'s subtree when every element in it and every
  // attribute name of them with a namespace is in `ns` (not none): taken without a walk.
  void GatherSingle(const TN_XMLBasedObject& top, const TN_XMLNameSpaceEntry* ns);
  // For content without element objects. The namespaces of `root`'s subtree in the order
  // a walk meets them, repeats included.
  const std::vector<const TN_XMLNameSpaceEntry*>& FirstMet(const TN_XMLBasedObject& root) {
    Walk(root);
    return order_;
  }
  // The same without a walk for a subtree of one namespace as TN_XMLSingleNameSpace found
  // it (`single`; null: walked): that namespace once.
  const std::vector<const TN_XMLNameSpaceEntry*>& FirstMet(const TN_XMLBasedObject& root,
                                                           const TN_XMLNameSpaceEntry* single) {
    if (single == nullptr) return FirstMet(root);
    order_.assign(1, single);
    return order_;
  }
  // The entries (repeats and `leaveOut` dropped) in the order a set of them is written.
  const std::vector<const TN_XMLNameSpaceEntry*>& SlotOrder(const TN_XMLNameSpaceEntry* const* entries,
                                                            size_t n,
                                                            const TN_XMLNameSpaceEntry* leaveOut) {
    InSlotOrder(entries, n, leaveOut);
    return out_;
  }

 private:
  struct EntryOps {
    using Key = const TN_XMLNameSpaceEntry*;
    static uint32_t Hash(const TN_XMLNameSpaceEntry* entry);
    static bool Matches(const TN_XMLNameSpaceEntry& e, const TN_XMLNameSpaceEntry* key) {
      return &e == key;
    }
    static const TN_XMLNameSpaceEntry* KeyOf(const TN_XMLNameSpaceEntry& e) { return &e; }
  };
  // A fresh table of the set's size takes the entries in the order given; the result is
  // its slot order.
  void InSlotOrder(const TN_XMLNameSpaceEntry* const* entries, size_t n,
                   const TN_XMLNameSpaceEntry* leaveOut);
  // InSlotOrder for a few distinct entries; false when there are more.
  bool SmallSetOrder(const TN_XMLNameSpaceEntry* const* entries, size_t n,
                     const TN_XMLNameSpaceEntry* leaveOut);
  void Gather(const TN_XMLBasedObject& top);
  // The first-met order of the subtree's namespaces, by a walk of its own.
  void Walk(const TN_XMLBasedObject& root);
  void AddAttributeNameSpaces(const TN_XMLBasedObject& e, std::vector<const TN_XMLNameSpaceEntry*>& to);

  Points points_;
  bool gathered_ = false;
  TNPSHashTable<const TN_XMLNameSpaceEntry, EntryOps> table_;
  std::vector<TN_XMLQName> names_;
  std::vector<const TN_XMLNameSpaceEntry*> order_;
  std::vector<const TN_XMLNameSpaceEntry*> out_;
  // Of SmallSetOrder: the distinct entries in the order given; the last such set and its order.
  std::vector<const TN_XMLNameSpaceEntry*> distinct_, lastSet_, lastOrder_;
  // Each subtree's namespaces in the order a walk meets them first, for the subtrees that
  // begin a namespace: a range of pool_.
  std::unordered_map<const TN_XMLBasedObject*, std::pair<size_t, size_t>> subtrees_;
  std::vector<const TN_XMLNameSpaceEntry*> pool_;
};

// Whether a subtree, told its elements as they are built (each once it has read its
// attributes), is of one namespace as TN_XMLNameSpaceScan::GatherSingle takes it.
class TN_XMLSingleNameSpace {
 public:
  // Starts over with the subtree's root.
  void Root(const TN_XMLBasedObject& root);
  void Add(const TN_XMLBasedObject& e);
  // The one namespace, or null.
  const TN_XMLNameSpaceEntry* Only() const { return single_ ? ns_ : nullptr; }

 private:
  const TN_XMLNameSpaceEntry* ns_ = nullptr;
  bool single_ = false;
  std::vector<TN_XMLQName> names_;
};

// Namespace entries each once, in the order first added.
class TN_XMLEntryList {
 public:
  void Clear();
  void Add(const TN_XMLNameSpaceEntry* e) {
    // A short list is searched in place: elements mostly name a few namespaces, and this
    // runs for each one of every element.
    if (slots_.empty() && items_.size() < kSearched) {
      for (const TN_XMLNameSpaceEntry* i : items_)
        if (i == e) return;
      items_.push_back(e);
      return;
    }
    AddIndexed(e);
  }
  const std::vector<const TN_XMLNameSpaceEntry*>& Items() const { return items_; }

 private:
  // Longer lists are searched through slots_.
  static constexpr size_t kSearched = 32;
  void AddIndexed(const TN_XMLNameSpaceEntry* e);
  bool Contains(const TN_XMLNameSpaceEntry* e) const;
  void Place(const TN_XMLNameSpaceEntry* e);
  void Rebuild();
  std::vector<const TN_XMLNameSpaceEntry*> items_;
  std::vector<const TN_XMLNameSpaceEntry*> slots_;  // open addressing; empty while short
};

// The namespace lists of subtrees, for content read in document order without element
// objects: an element's list is its own part, then its children's lists from the last
// child to the first, each entry where it is first met (the order TN_XMLNameSpaceScan's
// walk gives). The lists of the open elements and their finished children lie on one
// work stack.
class TN_XMLSubtreeLists {
 public:
  struct Mark {
    size_t listStart;   // of the element's list on the work stack
    size_t firstChild;  // of its children's lists
  };
  // Cleared, for the own part of the element about to begin: its namespace, then its
  // attributes' namespaces.
  TN_XMLEntryList& Own() {
    merged_.Clear();
    return merged_;
  }
  // The element begins with the own part filled in.
  Mark Begin();
  // The element's whole list, once its content is read; valid until the next call.
  std::pair<const TN_XMLNameSpaceEntry* const*, size_t> End(const Mark& mark);
  // After End: the list becomes a child's list of the element still open; or, for the
  // outermost element, everything is dropped.
  void Close(const Mark& mark, bool outermost);
  // A whole subtree read otherwise, as the next child of the open element: its
  // namespaces in first-met order, repeats included.
  void AddChild(const std::vector<const TN_XMLNameSpaceEntry*>& firstMet);
  // Empty, with the storage freed.
  void Release();

 private:
  std::vector<const TN_XMLNameSpaceEntry*> work_;
  std::vector<size_t> childLists_;  // starts on work_
  TN_XMLEntryList merged_;
};

// The namespace lists of the elements that begin a namespace, kept from the reading pass
// for the writing pass: a point is taken at the start tag and filled at the end tag.
class TN_XMLPointLists {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t Take() {
    ranges_.push_back({0, 0});
    return static_cast<uint32_t>(ranges_.size() - 1);
  }
  void Fill(uint32_t point, const TN_XMLNameSpaceEntry* const* list, size_t n) {
    if (point == kNone) return;
    ranges_[point] = {pool_.size(), n};
    pool_.insert(pool_.end(), list, list + n);
  }
  // The list of a point; empty for kNone.
  std::pair<const TN_XMLNameSpaceEntry* const*, size_t> Of(uint32_t point) const {
    if (point == kNone) return {pool_.data(), 0};
    const Range& r = ranges_[point];
    return {pool_.data() + r.start, r.count};
  }
  void Clear() {
    ranges_.clear();
    pool_.clear();
  }

 private:
  struct Range {
    size_t start, count;
  };
  std::vector<Range> ranges_;
  std::vector<const TN_XMLNameSpaceEntry*> pool_;
};

// Orders atoms by id.
struct TN_XMLAtomIdLess {
  bool operator()(TNPSAtom a, TNPSAtom b) const { return a.Id() < b.Id(); }
};

// Sets `clashes` to the local names that an element of namespace `own` with the attribute
// `names` carries both in `own` and without namespace, each once, in TN_XMLAtomIdLess
// order, and the names in `own` that TN_XMLIsDeclarationName takes; empty when `own` is
// absent. Written unprefixed, the two would be one attribute repeated in XML text, and a
// declaration name a namespace declaration.
void TN_XMLOwnNameSpaceClashes(const TN_XMLNameSpaceEntry* own,
                               const std::vector<TN_XMLQName>& names,
                               std::vector<TNPSAtom>& clashes);

// An unprefixed attribute of this local name is a namespace declaration to a reader.
bool TN_XMLIsDeclarationName(std::string_view local);

// Prefixes for one output document: the registry's prefix, or for an entry without one a
// generated "nsN" that no registered namespace uses, the same for the whole document.
class TN_XMLPrefixNamer {
 public:
  TNPSAtom PrefixOf(const TN_XMLNameSpaceEntry* entry);

 private:
  std::unordered_map<const TN_XMLNameSpaceEntry*, TNPSAtom> generated_;
  unsigned next_ = 1;
};
