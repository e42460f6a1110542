// Writer of binary XML (TN_XMLBinFormat.h), driven by the element objects. What it writes
// reads back through TN_XMLBinParser into an equal tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "psio/TNPSBinDataWriter.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLNameSpaceUse.h"
#include "xml/TN_XMLOutput.h"

class TNPS_Flate_EncodeFilter;

class TN_XMLBinWriter : public TNPSBinDataWriter, public TN_XMLBinOutput {
 public:
  // Writes the header onto `out` at once (not owned). With SAVE_COMPRESSED in `mode`
  // everything after the header goes through a level-5 zlib stream.
  TN_XMLBinWriter(TNPS_OutputStream& out, uint32_t mode);
  // Finishes the zlib stream if Finish did not; a failure then is lost.
  ~TN_XMLBinWriter() override;
  TN_XMLBinWriter(const TN_XMLBinWriter&) = delete;
  TN_XMLBinWriter& operator=(const TN_XMLBinWriter&) = delete;

  // Finishes the compressed data onto the output stream; compression errors throw here.
  // Nothing may be written afterwards. Does not flush the output stream.
  void Finish();

  TNPSBinDataWriter& Values() override { return *this; }
  void WriteStartElement(const TN_XMLBasedObject& element) override;
  void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) override;
  void WriteText(std::u16string_view text) override;
  void WriteEndElement(const TN_XMLBasedObject& element) override;

  // The same records for content without element objects. StartRecords writes the
  // namespace records an element of `name` needs, then its start record: `subtree()` gives
  // the namespaces of its subtree (asked for only when it begins a namespace below none),
  // `attributes()` those of its attribute names, each in TN_XMLNameSpaceScan's order.
  template <class Subtree, class Attributes>
  void StartRecords(const TN_XMLQName& name, Subtree&& subtree, Attributes&& attributes);
  // StartRecords in two steps, for a caller that writes the start record's bytes itself:
  // the namespace records, then (after the name's prefix is taken) Started.
  template <class Subtree, class Attributes>
  void NameSpaceRecords(const TN_XMLQName& name, Subtree&& subtree, Attributes&& attributes);
  void Started(const TN_XMLNameSpaceEntry* ns) { context_ = ns; }
  // Whether NameSpaceRecords writes a record for an attribute namespace of an element of
  // namespace `own` when it comes to the attributes.
  bool NeedsPrefixRecord(const TN_XMLNameSpaceEntry* attribute,
                         const TN_XMLNameSpaceEntry* own) const {
    return attribute != own && !prefixed_.count(attribute);
  }
  // The prefix atom that the name of a record written now carries.
  TNPSAtom PrefixFor(const TN_XMLQName& name);
  // The end record of an element whose parent is of namespace `parent` (for the outermost
  // element: its own).
  void EndRecord(const TN_XMLNameSpaceEntry* parent) {
    context_ = parent;
    Tag(TN_XMLBin::XMLTAG_END_ELEMENT);
  }
  // A text record whose string is already in the value stream's form.
  void TextRecord(std::string_view value) {
    Tag(TN_XMLBin::XMLTAG_TEXT);
    Raw(value);
  }
  // Bytes already in the value stream's form.
  void Raw(std::string_view bytes) { Stream().Write(bytes.data(), bytes.size()); }
  // An element object whose parent is none (though the records around it may be), after
  // which records go on in namespace `parent`. Its children may be freed as they are
  // written (xboWriteBinaryReleasing); the object is left to be deleted. `single`: the
  // subtree's one namespace as TN_XMLSingleNameSpace found it, or null.
  void WriteSubtree(TN_XMLBasedObject& element, const TN_XMLNameSpaceEntry* parent,
                    const TN_XMLNameSpaceEntry* single);
  TN_XMLNameSpaceScan& Scan() { return scan_; }

 private:
  void DefaultRecord(const TN_XMLNameSpaceEntry* entry);
  void PrefixRecord(const TN_XMLNameSpaceEntry* entry);
  // The record's type byte, then the prefix and local atoms of its name.
  void NamedRecord(uint8_t tag, const TN_XMLQName& name);
  TNPSAtom UndeclaredPrefix();
  // A record type byte: plain, not a typed value.
  void Tag(uint8_t tag) { Stream().Put(tag); }

  const TN_XMLNameSpaceEntry* context_ = nullptr;
  TNPS_OutputStream& out_;
  std::unique_ptr<TNPS_Flate_EncodeFilter> filter_;
  // The reader's prefix map holds to the end of the document: one record per prefix.
  std::unordered_set<const TN_XMLNameSpaceEntry*> prefixed_;
  std::unordered_set<int32_t> declaredPrefixes_;  // atom ids of the prefixes of prefixed_
  // The prefix for attributes without namespace: "none", else "none1", "none2", ...
  TNPSAtom undeclared_;
  unsigned undeclaredTries_ = 0;
  TN_XMLPrefixNamer namer_;
  TN_XMLNameSpaceScan scan_;
  const TN_XMLBasedObject* top_ = nullptr;  // the first element object written
  // Of the subtree written: its one namespace, which no attribute needs a record for.
  const TN_XMLNameSpaceEntry* single_ = nullptr;
};

template <class Subtree, class Attributes>
void TN_XMLBinWriter::StartRecords(const TN_XMLQName& name, Subtree&& subtree,
                                   Attributes&& attributes) {
  NameSpaceRecords(name, subtree, attributes);
  NamedRecord(TN_XMLBin::XMLTAG_START_ELEMENT, name);
  context_ = name.ns;
}

template <class Subtree, class Attributes>
void TN_XMLBinWriter::NameSpaceRecords(const TN_XMLQName& name, Subtree&& subtree,
                                       Attributes&& attributes) {
  const TN_XMLNameSpaceEntry* ns = name.ns;
  if (context_ == nullptr && ns != nullptr) {
    context_ = ns;
    DefaultRecord(ns);
    for (const TN_XMLNameSpaceEntry* other : subtree())
      if (!prefixed_.count(other)) PrefixRecord(other);
  } else if (context_ != nullptr && ns == nullptr) {
    // An empty prefix would give the element the namespace in force.
    DefaultRecord(nullptr);
    context_ = nullptr;
  } else if (ns != context_ && !prefixed_.count(ns)) {
    PrefixRecord(ns);
  }
  for (const TN_XMLNameSpaceEntry* attr : attributes())
    if (NeedsPrefixRecord(attr, ns)) PrefixRecord(attr);
}
