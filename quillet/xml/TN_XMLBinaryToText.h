// Binary XML to XML text without element objects for generic content: the records go into
// a compact list (attribute values and texts already escaped as the text writer writes
// them), which is written once the whole stream is read, since the declarations at an
// element cover its whole subtree. The list lies in blocks, freed as they are written. Elements of a registered class are built as objects,
// with everything inside them, as the tree reader builds them; the list holds the object,
// which is written in its place and freed. The bytes, failures and traces are those of
// TN_XMLBinParser::ParseXMLBin followed by TN_XMLTextWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "psio/TNPSHashTable.h"
#include "psio/TNPSStream.h"
#include "xml/TN_XMLNameSpaceUse.h"
#include "xml/TN_XMLQName.h"

class TN_XMLBasedObject;
class TN_XMLBinParser;
class TN_XMLTextWriter;
struct TN_XMLNameSpaceEntry;

class TN_XMLBinaryToText {
 public:
  TN_XMLBinaryToText();
  ~TN_XMLBinaryToText();
  TN_XMLBinaryToText(const TN_XMLBinaryToText&) = delete;
  TN_XMLBinaryToText& operator=(const TN_XMLBinaryToText&) = delete;

  // The record stream from the stream's position to its end, as ParseXMLBin reads it:
  // false where ParseXMLBin gives no root; its failures throw here too.
  bool Read(TNPS_InputStream& stream);
  // Writes what Read took through `writer`, as the tree's xboWriteXML would.
  void Write(TN_XMLTextWriter& writer);

 private:
  struct Open {
    TN_XMLQName name;
    uint32_t point;     // index into points_, or TN_XMLPointLists::kNone
    TN_XMLSubtreeLists::Mark list;
  };

  void StartGeneric(TN_XMLBinParser& parser, const TN_XMLQName& name);
  void EndGeneric();
  void EndTyped();
  void Clear();
  // A record goes straight to the end of the list, after Room for its largest size: no
  // record lies across two blocks. Numbers go seven bits a byte (kNumberMost bytes at
  // most), names as their index in names_.
  static constexpr size_t kNumberMost = 10;
  void Room(size_t most);
  void PutByte(unsigned char b) { *end_++ = b; }
  void PutNumber(uint64_t n) {
    for (; n >= 0x80; n >>= 7) PutByte(static_cast<unsigned char>(n | 0x80));
    PutByte(static_cast<unsigned char>(n));
  }
  void PutName(const TN_XMLQName& name);
  // An escaped text after its length.
  void PutText(std::string_view escaped);

  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t used;
  };
  std::vector<Block> blocks_;
  unsigned char* end_ = nullptr;    // where the next record goes, in the last block
  unsigned char* limit_ = nullptr;  // the last block's end
  std::vector<Open> open_;
  std::vector<std::string> texts_;  // escaped, per open generic element, storage kept
  std::vector<TN_XMLBasedObject*> objects_;  // owned; null once written
  std::vector<const TN_XMLNameSpaceEntry*> singles_;  // per object: its one namespace or null
  TN_XMLBasedObject* typedRoot_ = nullptr;   // owned while being built
  TN_XMLSingleNameSpace single_;             // of the object being built
  TN_XMLBasedObject* typedCurrent_ = nullptr;
  bool rooted_ = false;
  // The attributes of one start record, in the element model's order.
  TNPSSmallFlatMap<TN_XMLQName, uint32_t, TN_XMLQNameHasher, 10> attributeMap_;
  std::vector<TN_XMLQName> attributeNames_;
  // The names of one call, each once, and an open-addressing index of them (index + 1).
  std::vector<TN_XMLQName> names_;
  std::vector<uint32_t> nameSlots_;
  // The escaped values of one start record, one after another, and each kept one's place.
  struct Value {
    size_t at, size;
  };
  std::string valueBytes_;
  std::vector<Value> values_;
  TN_XMLSubtreeLists lists_;
  TN_XMLPointLists points_;  // lists of the elements that begin a namespace
  TN_XMLNameSpaceScan scan_;
};
