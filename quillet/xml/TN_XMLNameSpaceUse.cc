#include "xml/TN_XMLNameSpaceUse.h"

#include <algorithm>
#include <cstdint>

#include "psio/TNPSHashTable.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace {

struct EntryHasher {
  static uint32_t Hash(const TN_XMLNameSpaceEntry* entry) {
    const uint64_t address = reinterpret_cast<uintptr_t>(entry);
    uint32_t h = static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32);
    return h ^ (h >> 3);
  }
};

using EntrySet = TNPSHashMap<const TN_XMLNameSpaceEntry*, char, EntryHasher>;

std::vector<const TN_XMLNameSpaceEntry*> InSlotOrder(const EntrySet& set) {
  std::vector<const TN_XMLNameSpaceEntry*> out;
  out.reserve(set.Count());
  set.ForEach([&](const TN_XMLNameSpaceEntry* entry, char) { out.push_back(entry); });
  return out;
}

void AddAttributeNameSpaces(const TN_XMLBasedObject& e, const TN_XMLNameSpaceEntry* own,
                            EntrySet& set, std::vector<TN_XMLQName>& scratch) {
  scratch.clear();
  e.xboGetAttributeNames(scratch);
  for (const TN_XMLQName& name : scratch)
    if (name.ns != nullptr && name.ns != own && !set.Find(name.ns)) set.Insert(name.ns, 0);
}

}  // namespace

std::vector<const TN_XMLNameSpaceEntry*> TN_XMLSubtreeNameSpaces(const TN_XMLBasedObject& root,
                                                                 const TN_XMLNameSpaceEntry* own) {
  EntrySet set(10);
  std::vector<TN_XMLQName> names;
  std::vector<const TN_XMLBasedObject*> pending{&root};
  while (!pending.empty()) {
    const TN_XMLBasedObject* e = pending.back();
    pending.pop_back();
    const TN_XMLNameSpaceEntry* ns = e->Name().ns;
    if (ns != nullptr && ns != own && !set.Find(ns)) set.Insert(ns, 0);
    AddAttributeNameSpaces(*e, own, set, names);
    for (uint32_t i = 0, n = e->xboGetChildCount(); i < n; ++i) pending.push_back(e->xboGetChild(i));
  }
  return InSlotOrder(set);
}

std::vector<const TN_XMLNameSpaceEntry*> TN_XMLAttributeNameSpaces(
    const TN_XMLBasedObject& e, std::vector<TN_XMLQName>* names) {
  EntrySet set(10);
  std::vector<TN_XMLQName> scratch;
  AddAttributeNameSpaces(e, nullptr, set, names ? *names : scratch);
  return InSlotOrder(set);
}

void TN_XMLOwnNameSpaceClashes(const TN_XMLNameSpaceEntry* own,
                               const std::vector<TN_XMLQName>& names,
                               std::vector<TNPSAtom>& clashes) {
  clashes.clear();
  auto none = [](const TN_XMLQName& n) { return n.ns == nullptr; };
  if (own == nullptr || std::none_of(names.begin(), names.end(), none)) return;
  std::vector<int32_t> plain;
  for (const TN_XMLQName& name : names)
    if (name.ns == nullptr) plain.push_back(name.local.Id());
  std::sort(plain.begin(), plain.end());
  for (const TN_XMLQName& name : names)
    if (name.ns == own && std::binary_search(plain.begin(), plain.end(), name.local.Id()))
      clashes.push_back(name.local);
  std::sort(clashes.begin(), clashes.end(), TN_XMLAtomIdLess());
  clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
}

TNPSAtom TN_XMLPrefixNamer::PrefixOf(const TN_XMLNameSpaceEntry* entry) {
  if (!entry->prefix.IsEmpty()) return entry->prefix;
  auto found = generated_.find(entry);
  if (found != generated_.end()) return found->second;
  // A registered prefix would make the reader map the name to that prefix's namespace.
  auto& registry = TN_XMLNameSpaceMgr::instance();
  for (;;) {
    std::string text = "ns" + std::to_string(next_++);
    TNPSAtom atom(text.c_str());
    if (registry.findByPrefix(atom) != nullptr) continue;
    generated_.emplace(entry, atom);
    return atom;
  }
}
