// Indented XML text: a declaration, one tag per line, TAB indentation, CR LF line ends.
// Element names never carry a prefix: an element's namespace is declared as the default
// namespace where it begins, and the other namespaces of that subtree get prefixed
// declarations there. Attributes in the element's own namespace go without prefix, unless
// the element also carries the same local name without namespace: then the own-namespace
// one is prefixed. The output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "psio/TNPSCopy.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLNameSpaceUse.h"
#include "xml/TN_XMLOutput.h"
#include "xml/TN_XMLQName.h"

class TNPS_OutputWriter;
class TNPS_StringOutputStream;

class TN_XMLTextWriter final : public TN_XMLTextOutput {
 public:
  // With `ownsWriter` the character writer is deleted with this writer. `mode` is a save
  // mode (SAVE_TEN_DECIMALS: reals with 10 decimals, else 6). With `declaration` the XML
  // declaration is written at once.
  TN_XMLTextWriter(TNPS_OutputWriter& writer, bool ownsWriter, uint32_t mode, bool declaration);
  ~TN_XMLTextWriter() override;
  TN_XMLTextWriter(const TN_XMLTextWriter&) = delete;
  TN_XMLTextWriter& operator=(const TN_XMLTextWriter&) = delete;

  void WriteStartTag(const TN_XMLBasedObject& element) override;
  void WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) override;
  void EndStartTag(const TN_XMLBasedObject& element, uint32_t contentCount) override;
  void WriteEndTag(const TN_XMLBasedObject& element, uint32_t contentCount) override;
  void WriteText(std::u16string_view text) override;
  void WriteCDATA(std::u16string_view text) override;
  void WriteRaw(std::string_view narrow) override;
  void WriteEscaped(std::string_view narrow) override;
  void WriteEscaped(std::u16string_view text) override;
  void WriteDouble(double value, bool leadingBlank) override;
  void WriteBinaryValue(const uint8_t* bytes, size_t count) override;
  void WriteEscapedToken(TNPSAtom token) override;

  int Precision() const { return precision_; }

  // Over a UTF-8 writer: bytes are gathered here and passed on in blocks, and Flush passes
  // on the rest; the stream sees the same bytes, later. Without it every piece goes to the
  // character writer at once.
  void Gather();
  void Flush();

  // Attribute-value escaping as WriteEscaped gives it over UTF-8, appended to `out`.
  static void AppendEscaped(std::string& out, std::u16string_view text);
  static void AppendEscaped(std::string& out, std::string_view narrow);
  // The same for the value stream's UTF-8 of a text that claims `units` UTF-16 units
  // (TNPSUTF8), where those bytes are what the UTF-16 form gives: false, with `out` as it
  // was, for any other bytes (malformed, overlong or surrogate sequences, U+FFFE, U+FFFF)
  // or another unit count.
  static bool AppendEscapedUTF8(std::string& out, std::string_view utf8, uint64_t units);

  // For content without element objects, in the same state as the calls above. The start
  // tag of an element of `name` with the attribute names `attributes` (in the order they
  // follow), whose subtree's namespaces a walk meets in the order of `subtree` (n entries,
  // repeats dropped); an attribute whose value is already escaped UTF-8; the tag's end and
  // the end tag as EndStartTag and WriteEndTag.
  void WriteRecordStartTag(const TN_XMLQName& name, const std::vector<TN_XMLQName>& attributes,
                           const TN_XMLNameSpaceEntry* const* subtree, size_t n);
  void WriteRecordAttribute(const TN_XMLQName& name, std::string_view escaped);
  void EndRecordStartTag(uint32_t contentCount);
  void WriteRecordEndTag(const TN_XMLQName& name, uint32_t contentCount);
  // An element object with its subtree inside such content; its children may be freed as
  // they are written (xboWriteXMLReleasing). `single`: the subtree's one namespace as
  // TN_XMLSingleNameSpace found it, or null.
  void WriteSubtree(TN_XMLBasedObject& root, const TN_XMLNameSpaceEntry* single);

 private:
  enum class Escape { kContent, kAttribute, kNone };
  void Units(std::u16string_view text, Escape escape);
  // The indentation of the current depth, then `then` ("<" or "</").
  void Indent(std::string_view then);
  void Declare(const TN_XMLNameSpaceEntry* entry);
  // The atom's text, checked to be an XML name the first time this output meets it.
  const std::string& Named(const TNPSAtom& name);
  void WriteURI(const TN_XMLNameSpaceEntry* entry);
  // "<" and the name; true when the other namespaces of the subtree are declared here.
  bool OpenTag(const TN_XMLQName& name);
  void DeclareMissingAttributeNameSpaces(const TN_XMLNameSpaceEntry* own,
                                         const std::vector<const TN_XMLNameSpaceEntry*>& used,
                                         const std::vector<TN_XMLQName>& names);
  void AttributeName(const TN_XMLQName& name);
  bool Clashes(TNPSAtom local) const;
  const TN_XMLNameSpaceEntry* Declared(const TN_XMLNameSpaceEntry* entry, TNPSAtom& prefix) const;
  void Pop();

  void Bytes(const char* bytes, size_t n) {
    if (gathered_ != nullptr && n <= kGather - used_) {
      TNPSCopyPiece(gathered_.get() + used_, bytes, n);
      used_ += n;
    } else {
      Spill(bytes, n);
    }
  }
  // What does not fit the gathered block, or every piece without one.
  void Spill(const char* bytes, size_t n);
  // Gathered bytes on to the character writer.
  void Pass(const char* bytes, size_t n);

  static constexpr size_t kGather = 64 * 1024;
  TNPS_OutputWriter& writer_;
  bool ownsWriter_;
  bool utf8_;
  std::unique_ptr<char[]> gathered_;  // of Gather; used_ bytes pending
  TNPS_StringOutputStream* sink_ = nullptr;  // the stream under the writer, when in memory
  size_t used_ = 0;
  uint32_t depth_ = 0;
  std::vector<const TN_XMLNameSpaceEntry*> elements_;  // namespaces of the open elements
  std::vector<const TN_XMLNameSpaceEntry*> contexts_;  // default namespace in force
  uint32_t mode_;
  int precision_;
  // Prefixed declarations in scope, innermost last; marks_ holds each open element's start.
  std::vector<std::pair<const TN_XMLNameSpaceEntry*, TNPSAtom>> declared_;
  std::vector<size_t> marks_;
  // Of the start tag being written: local names whose own-namespace attribute is prefixed.
  std::vector<TNPSAtom> clashes_;
  TN_XMLPrefixNamer namer_;
  TN_XMLNameSpaceScan scan_;
  const TN_XMLBasedObject* top_ = nullptr;  // the first element written
  std::unordered_map<const TN_XMLNameSpaceEntry*, std::string> uris_;  // escaped UTF-8
  std::vector<const TN_XMLNameSpaceEntry*> attributeNs_;  // of one record start tag
  std::vector<bool> named_;  // by atom id: checked by Named
  std::vector<bool> plainTokens_;  // by atom id: tokens that escaping leaves as they are
  // The text ` name="` of each local name already written as an unprefixed attribute, by
  // atom id in an open-addressed table: the same few names come on every element.
  struct PlainName {
    int32_t id = -1;  // -1: free
    uint32_t at = 0;  // into plainText_
    uint32_t size = 0;
  };
  const PlainName* FindPlainName(int32_t id) const;
  void AddPlainName(int32_t id, std::string_view name);
  std::vector<PlainName> plainNames_;
  size_t plainCount_ = 0;
  std::string plainText_;
};
