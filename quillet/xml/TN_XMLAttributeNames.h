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

// Whether the names of the first n attributes are those of `key`, each followed by its 0
// there.
inline bool SameNames(const TN_XMLSAXAttributes& attributes, XMLSize_t n, const char16_t* key) {
  for (XMLSize_t i = 0; i < n; ++i) {
    const char16_t* text = attributes.NameAt(i);
    while (*text == *key && *text != 0) {
      ++text;
      ++key;
    }
    if (*text != *key) return false;
    ++key;
  }
  return true;
}

// The names of the tag resolved as TN_XMLForEachAttribute gives them, from the shape of an
// earlier tag with the same names where there is one. The shape stays valid until the next
// call for the same document.
const TN_XMLAttributeShape& ShapeOf(const TN_XMLSAXAttributes& attributes,
                                    const TN_XMLNameSpaceEntry* own);

}  // namespace TN_XMLAttributeNames

// Calls f(name, value) for each attribute of a start tag but the namespace declarations.
// An unprefixed name takes the element's namespace `own`, except a local name that the tag
// also carries prefixed with `own`: that one stays without namespace, so that the pair
// the writers keep apart reads back apart. `f` must not read another start tag of the
// same document.
template <class F>
void TN_XMLForEachAttribute(const TN_XMLSAXAttributes& attributes, const TN_XMLNameSpaceEntry* own,
                      F&& f) {
  const xercesc::AttributeList& list = attributes.list;
  const XMLSize_t n = list.getLength();
  if (n == 0) return;
  const TN_XMLAttributeShape& shape = TN_XMLAttributeNames::ShapeOf(attributes, own);
  for (const TN_XMLAttributeShape::Item& item : shape.items) f(item.name, list.getValue(item.source));
}
