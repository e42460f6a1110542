// XML text to binary XML without element objects for generic content: the reader's events
// go into a compact list of records, which is written once the whole text is read (the
// namespace records in front of an element cover its whole subtree). Elements of a
// registered class are built as objects, with everything inside them, as the tree reader
// builds them; the list holds the object, which is written in its place and freed.
// The bytes, failures and traces are those of the text reader followed by TN_XMLBinWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <xercesc/sax/DocumentHandler.hpp>

#include "psio/TNPSHashTable.h"
#include "xml/TN_XMLBasedObjectParser.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLNameSpaceUse.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
class TN_XMLBinWriter;
class TNPS_InputStream;
class TNPS_OutputStream;

class TN_XMLTextToBinary : public xercesc::DocumentHandler {
 public:
  TN_XMLTextToBinary();
  ~TN_XMLTextToBinary() override;
  TN_XMLTextToBinary(const TN_XMLTextToBinary&) = delete;
  TN_XMLTextToBinary& operator=(const TN_XMLTextToBinary&) = delete;

  // Reads the whole stream (from its first byte) as XML text, once. False when the text is
  // malformed; other failures throw as the tree reader's do.
  bool Read(TNPS_InputStream& stream);
  // Writes what Read took as binary XML in `mode` (SAVE_COMPRESSED or not), then flushes
  // `out`. Failures throw as TN_XMLBinWriter's do.
  void Write(TNPS_OutputStream& out, uint32_t mode);

  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void endDocument() override {}
  void endElement(const XMLCh* const name) override;
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
  void resetDocument() override;
  void setDocumentLocator(const xercesc::Locator* const) override {}
  void startDocument() override {}
  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;

 private:
  struct Open {
    const TN_XMLNameSpaceEntry* ns;
    uint32_t point;       // index into points_, or TN_XMLPointLists::kNone
    TN_XMLSubtreeLists::Mark list;
  };

  void StartGeneric(const TN_XMLStartTag& tag, const xercesc::AttributeList& attributes);
  // The attributes of a start tag without a known shape, onto the end of shapeAttributes_
  // in writing order. True when the tag may give a shape.
  bool ReadAttributes(const TN_XMLStartTag& tag, const xercesc::AttributeList& attributes);
  void EndGeneric();
  void EndTyped();
  uint32_t NameIndex(const TN_XMLQName& name);
  // The namespace lists of subtrees, in the order a walk of the tree meets them.
  void AddToList(size_t start, const TN_XMLNameSpaceEntry* ns);
  void ClearAll();
  void ClearShapes();
  // Frees what only reading needs.
  void EndReading();

  // The record list: one type byte per record, then numbers (7 bits a byte) and strings
  // (their length as a number, then their value form). It lies in blocks that are
  // freed as they are written, and each piece lies whole in one block.
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t used;
  };
  struct Cursor {
    size_t next = 0;          // the block after the one read
    const unsigned char* base = nullptr;  // of the block read
    size_t at = 0, used = 0;  // in the block read
  };
  // Room for n more bytes at the end of the list.
  unsigned char* Room(size_t n) {
    if (static_cast<size_t>(limit_ - end_) < n) NewBlock(n);
    return end_;
  }
  void NewBlock(size_t n);
  void EndBlock();
  void PutByte(char b) {
    *Room(1) = static_cast<unsigned char>(b);
    ++end_;
  }
  void PutNumber(uint64_t n) {
    unsigned char* p = Room(10);
    for (; n >= 0x80; n >>= 7) *p++ = static_cast<unsigned char>(n | 0x80);
    *p++ = static_cast<unsigned char>(n);
    end_ = p;
  }
  void PutString(const char16_t* units, size_t n);
  // The next piece, the cursor past it; false at the end of the list.
  bool AtEnd(Cursor& c) const { return c.at == c.used && NextBlock(c); }
  bool NextBlock(Cursor& c) const;
  static const unsigned char* Here(const Cursor& c) { return c.base + c.at; }
  char GetByte(Cursor& c) const {
    AtEnd(c);
    return static_cast<char>(c.base[c.at++]);
  }
  // Most numbers take one byte.
  uint64_t GetNumber(Cursor& c) const {
    AtEnd(c);
    const unsigned char b = c.base[c.at];
    if (b >= 0x80) return GetLongNumber(c);
    ++c.at;
    return b;
  }
  static uint64_t GetLongNumber(Cursor& c);
  std::string_view GetBytes(Cursor& c) const;
  void WriteGeneric(TN_XMLBinWriter& writer, Cursor& at, std::vector<const TN_XMLNameSpaceEntry*>& open);
  struct NameReferences;
  // The prefix and local atoms of a record's name into pieces_ at `p`; returns where the
  // piece goes on (an atom defined writes the piece before it first).
  unsigned char* PutName(TN_XMLBinWriter& writer, const TN_XMLQName& name,
                         NameReferences& references, unsigned char* p);
  unsigned char* PutAtom(TN_XMLBinWriter& writer, TNPSAtom atom,
                         std::array<unsigned char, 6>& reference, unsigned char* p);
  // The piece up to `end`.
  void WritePieces(TN_XMLBinWriter& writer, const unsigned char* end);

  std::unique_ptr<TN_XMLDocNameSpaceMgr> nameSpaces_;
  TN_XMLTreeBuilder typed_;  // the element object being built, with its content
  std::vector<Open> open_;   // open generic elements
  std::vector<std::u16string> texts_;  // per open generic element, storage kept
  std::u16string run_;  // character data since the last tag of the open generic element
  std::vector<Block> blocks_;
  unsigned char* end_ = nullptr;    // where the next byte goes, in the last block
  unsigned char* limit_ = nullptr;  // the last block's end
  std::vector<TN_XMLBasedObject*> objects_;  // owned; null once written
  std::vector<const TN_XMLNameSpaceEntry*> singles_;  // per object: its one namespace or null
  TN_XMLSingleNameSpace single_;  // of the object being built
  // Names of the records: an index into names_, through a table of (namespace, atom).
  std::vector<TN_XMLQName> names_;
  std::vector<uint32_t> nameSlots_;  // index + 1, 0 for a free slot
  // The attributes of one start tag, in the element model's order.
  struct Attribute {
    TN_XMLQName name;
    uint32_t source;  // in the tag's attribute list
  };
  std::vector<Attribute> attributes_;
  std::vector<const XMLCh*> tagNames_;  // the names of the start tag's attribute list
  // A document repeats a few start tags: the same name, the same attribute names in the
  // same order, the same prefix map give the same records but for the values. A shape
  // keeps what they give.
  struct ShapeAttribute {
    uint32_t source;     // in the tag's attribute list
    uint32_t nameIndex;  // into names_
    const TN_XMLNameSpaceEntry* ns;
  };
  struct Shape {
    uint64_t hash;
    TN_XMLQName name;
    uint64_t mapChanges;
    uint32_t keyAt, keyLength;   // the attribute names in shapeKeys_
    uint32_t first, count;       // in shapeAttributes_, in writing order
    uint32_t nameIndex;
    uint32_t names;              // attribute names in the key
  };
  // Null when the tag's shape is not known; else for AddShape the tag's key.
  const Shape* FindShape(const TN_XMLQName& name, const xercesc::AttributeList& attributes);
  // The shape of the tag FindShape did not know: its attributes from `first` on.
  void AddShape(const TN_XMLQName& name, uint32_t nameIndex, size_t first);
  bool SameShape(const Shape& shape, const TN_XMLQName& name, uint64_t changes,
                 const xercesc::AttributeList& attributes) const;
  std::u16string key_;  // the attribute names of the start tag read, each with its 0
  uint64_t keyHash_ = 0;
  bool keyed_ = false;  // key_ and keyHash_ are the tag's
  size_t keyNames_ = 0;
  // Per hash of an element name: the last shape found or added for it, index + 1.
  std::array<uint32_t, 256> lastShapes_{};
  std::vector<Shape> shapes_;
  std::vector<uint32_t> shapeSlots_;  // index + 1, 0 for a free slot
  std::u16string shapeKeys_;
  std::vector<ShapeAttribute> shapeAttributes_;
  // Documents whose tags seldom repeat stop looking.
  uint32_t shapeLookups_ = 0, shapeHits_ = 0;
  // Attribute name -> index into attributes_, ordered as the element's own map.
  TNPSSmallFlatMap<TN_XMLQName, uint32_t, TN_XMLQNameHasher, 10> attributeMap_;
  // Writing: per name, the references to its atoms once defined (length first), the
  // prefix's for the prefix atom last written with it.
  struct NameReferences {
    std::array<unsigned char, 6> local{};
    std::array<unsigned char, 6> prefix{};
    int32_t prefixId = -1;
  };
  std::vector<NameReferences> references_;
  // The start record and attribute records of one tag, written at once.
  std::vector<unsigned char> pieces_;
  struct WrittenAttribute {
    uint32_t nameIndex;
    std::string_view value;  // in the record list
  };
  std::vector<WrittenAttribute> writtenAttributes_;  // of one start record written
  // Namespace lists: each open element's own part, then its finished children's lists.
  TN_XMLSubtreeLists lists_;
  std::vector<const TN_XMLNameSpaceEntry*> attributeNs_;  // of one start record written
  TN_XMLPointLists points_;  // lists of the elements that begin a namespace below none
  TN_XMLNameSpaceScan scan_;
  std::unique_ptr<TN_XMLTextParser> parser_;  // only while reading
};
