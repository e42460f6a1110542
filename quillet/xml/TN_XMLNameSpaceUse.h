// What both writers need to place namespace declarations: the namespaces a subtree uses,
// and the prefix one output gives each namespace.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "psio/TNPSKeyMgr.h"

class TN_XMLBasedObject;
struct TN_XMLNameSpaceEntry;
struct TN_XMLQName;

// The namespaces of every element of the subtree and of every attribute name the elements
// report, each once, without `own` and without the absent entry; in the order of a hash of
// the entries' identities. Walks with an explicit stack.
std::vector<const TN_XMLNameSpaceEntry*> TN_XMLSubtreeNameSpaces(const TN_XMLBasedObject& root,
                                                                 const TN_XMLNameSpaceEntry* own);

// The namespaces of the element's own attribute names, each once, without the absent entry.
// With `names`, the attribute names read are left there too.
std::vector<const TN_XMLNameSpaceEntry*> TN_XMLAttributeNameSpaces(
    const TN_XMLBasedObject& e, std::vector<TN_XMLQName>* names = nullptr);

// Orders atoms by id.
struct TN_XMLAtomIdLess {
  bool operator()(TNPSAtom a, TNPSAtom b) const { return a.Id() < b.Id(); }
};

// Sets `clashes` to the local names that an element of namespace `own` with the attribute
// `names` carries both in `own` and without namespace, each once, in TN_XMLAtomIdLess
// order; empty when `own` is absent. Written unprefixed, the two would be one attribute
// repeated in XML text.
void TN_XMLOwnNameSpaceClashes(const TN_XMLNameSpaceEntry* own,
                               const std::vector<TN_XMLQName>& names,
                               std::vector<TNPSAtom>& clashes);

// Prefixes for one output document: the registry's prefix, or for an entry without one a
// generated "nsN" that no registered namespace uses, the same for the whole document.
class TN_XMLPrefixNamer {
 public:
  TNPSAtom PrefixOf(const TN_XMLNameSpaceEntry* entry);

 private:
  std::unordered_map<const TN_XMLNameSpaceEntry*, TNPSAtom> generated_;
  unsigned next_ = 1;
};
