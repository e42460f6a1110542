#include "xml/TN_XMLBinWriter.h"

#include <string>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSFlate.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"

using namespace TN_XMLBin;

TN_XMLBinWriter::TN_XMLBinWriter(TNPS_OutputStream& out, uint32_t mode)
    : TNPSBinDataWriter(out), out_(out), scan_(TN_XMLNameSpaceScan::Points::kBelowNone) {
  const bool compressed = (mode & SAVE_COMPRESSED) != 0;
  WriteHeader(compressed ? kCompressedMagic : kPlainMagic);
  if (compressed) {
    filter_ = std::make_unique<TNPS_Flate_EncodeFilter>(&out_, kCompressionLevel, false);
    SetStream(*filter_);
  }
}

TN_XMLBinWriter::~TN_XMLBinWriter() = default;

void TN_XMLBinWriter::Finish() {
  if (filter_) filter_->Flush();
}

void TN_XMLBinWriter::DefaultRecord(const TN_XMLNameSpaceEntry* entry) {
  Tag(XMLTAG_NAMESPACE);
  WriteAtom(TNPSAtom());
  WriteAtom(TNPSAtom("xmlns"));
  if (entry)
    entry->uri.WriteBinary(*this);
  else
    WriteUnicodeString(std::u16string_view());
}

void TN_XMLBinWriter::PrefixRecord(const TN_XMLNameSpaceEntry* entry) {
  Tag(XMLTAG_NAMESPACE);
  WriteAtom(TNPSAtom("xmlns"));
  const TNPSAtom prefix = namer_.PrefixOf(entry);
  WriteAtom(prefix);
  entry->uri.WriteBinary(*this);
  prefixed_.insert(entry);
  declaredPrefixes_.insert(prefix.Id());
}

// A prefix that no earlier record declared reads back as no namespace: the one form of an
// attribute without namespace on an element that has one, where the empty prefix would
// give it the element's namespace. Element names never need it: an element without
// namespace below a namespaced one ends the default namespace first.
TNPSAtom TN_XMLBinWriter::UndeclaredPrefix() {
  while (undeclared_.IsEmpty() || declaredPrefixes_.count(undeclared_.Id())) {
    std::string text = "none";
    if (undeclaredTries_ > 0) text += std::to_string(undeclaredTries_);
    ++undeclaredTries_;
    undeclared_ = TNPSAtom(text.c_str());
  }
  return undeclared_;
}

TNPSAtom TN_XMLBinWriter::PrefixFor(const TN_XMLQName& name) {
  if (name.ns == nullptr) return context_ == nullptr ? TNPSAtom() : UndeclaredPrefix();
  return name.ns == context_ ? TNPSAtom() : namer_.PrefixOf(name.ns);
}

// Once both atoms are defined the record's head is a few bytes, written at once: the
// stream's call would cost more than they do.
void TN_XMLBinWriter::NamedRecord(uint8_t tag, const TN_XMLQName& name) {
  static const unsigned char kNoPrefix = TNPSBinData::MakeTypeByte(TNPSBinData::BD_ATOMDEF, 0);
  const TNPSAtom prefix = PrefixFor(name);
  unsigned char head[11];
  head[0] = tag;
  size_t n = 1;
  if (prefix.IsEmpty()) {
    head[n++] = kNoPrefix;
  } else if (const size_t k = AtomReference(prefix, head + n)) {
    n += k;
  } else {
    n = 0;
  }
  if (n != 0) {
    if (const size_t k = AtomReference(name.local, head + n)) {
      Raw(std::string_view(reinterpret_cast<const char*>(head), n + k));
      return;
    }
  }
  Tag(tag);
  WriteAtom(prefix);
  WriteAtom(name.local);
}

void TN_XMLBinWriter::WriteStartElement(const TN_XMLBasedObject& element) {
  if (top_ == nullptr) top_ = &element;
  StartRecords(
      element.Name(),
      [&]() -> const auto& { return scan_.SubtreeNameSpaces(*top_, element, element.Name().ns); },
      [&]() -> const auto& {
        static const std::vector<const TN_XMLNameSpaceEntry*> kNone;
        return single_ ? kNone : scan_.AttributeNameSpaces(element);
      });
}

void TN_XMLBinWriter::WriteSubtree(TN_XMLBasedObject& element, const TN_XMLNameSpaceEntry* parent,
                                   const TN_XMLNameSpaceEntry* single) {
  scan_.Forget();
  top_ = &element;
  single_ = single;
  if (single) scan_.GatherSingle(element, single);
  element.xboWriteBinaryReleasing(*this);
  top_ = nullptr;
  single_ = nullptr;
  scan_.Forget();
  context_ = parent;
}

void TN_XMLBinWriter::WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) {
  NamedRecord(XMLTAG_ATTRIBUTE, name);
  value.WriteBinary(*this);
}

void TN_XMLBinWriter::WriteText(std::u16string_view text) {
  Tag(XMLTAG_TEXT);
  WriteUnicodeString(text);
}

void TN_XMLBinWriter::WriteEndElement(const TN_XMLBasedObject& element) {
  EndRecord(element.Parent() ? element.Parent()->Name().ns : element.Name().ns);
}
