// The attribute names of a start tag as the element model reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>
#include <xercesc/sax/AttributeList.hpp>

#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace TN_XMLAttributeNames {

// Namespace declarations never reach the attribute map: "xmlns" and longer names
// starting with it.
inline bool IsNameSpaceDeclaration(const char16_t* name) {
  static constexpr char16_t kXmlns[] = u"xmlns";
  for (int i = 0; i < 5; ++i)
    if (name[i] != kXmlns[i]) return false;
  return true;
}

inline bool HasPrefix(const char16_t* name) {
  for (; *name; ++name)
    if (*name == u':') return true;
  return false;
}

}  // namespace TN_XMLAttributeNames

// Calls f(name, value) for each attribute of a start tag but the namespace declarations.
// An unprefixed name takes the element's namespace `own`, except a local name that the tag
// also carries prefixed with `own`: that one stays without namespace, so that the pair
// the writers keep apart reads back apart.
template <class F>
void TN_XMLForEachAttribute(const TN_XMLSAXAttributes& attributes, const TN_XMLNameSpaceEntry* own,
                      F&& f) {
  enum Kind : uint8_t { kDeclaration, kOther, kUnprefixedOwn };
  struct Item {
    TN_XMLQName name;
    Kind kind;
  };
  // Each name is read and resolved once; most tags have few attributes.
  constexpr XMLSize_t kInline = 8;
  const XMLSize_t n = attributes.list.getLength();
  Item inlineItems[kInline];
  std::vector<Item> heapItems;
  Item* items = inlineItems;
  if (n > kInline) {
    heapItems.resize(n);
    items = heapItems.data();
  }
  std::vector<int32_t> prefixedOwn;
  for (XMLSize_t i = 0; i < n; ++i) {
    const char16_t* text = attributes.list.getName(i);
    if (TN_XMLAttributeNames::IsNameSpaceDeclaration(text)) {
      items[i].kind = kDeclaration;
      continue;
    }
    items[i] = {attributes.nameSpaces.getNameFromString(text, own), kOther};
    if (own == nullptr || items[i].name.ns != own) continue;
    if (TN_XMLAttributeNames::HasPrefix(text))
      prefixedOwn.push_back(items[i].name.local.Id());
    else
      items[i].kind = kUnprefixedOwn;
  }
  std::sort(prefixedOwn.begin(), prefixedOwn.end());
  for (XMLSize_t i = 0; i < n; ++i) {
    Item& item = items[i];
    if (item.kind == kDeclaration) continue;
    if (item.kind == kUnprefixedOwn && !prefixedOwn.empty() &&
        std::binary_search(prefixedOwn.begin(), prefixedOwn.end(), item.name.local.Id()))
      item.name.ns = nullptr;
    f(item.name, attributes.list.getValue(i));
  }
}

