#include "xml/TN_XMLTextToBinary.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <xercesc/sax/SAXParseException.hpp>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSStream.h"
#include "xml/TN_XMLAttributeNames.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBinWriter.h"
#include "xml/TN_XMLClassRegistry.h"

namespace {

// Record types of the list.
constexpr char kStart = 'S';  // name, point + 1 (0: none), attribute count, attributes
constexpr char kText = 'T';   // the string
constexpr char kEnd = 'E';
constexpr char kObject = 'O';  // index into objects_

// Blocks of the record list: small enough that the last one's free room counts little
// beside the list.
constexpr size_t kBlockSize = 64 * 1024;
size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

uint64_t Mix(uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

uint64_t NameHash(const TN_XMLQName& name) {
  return Mix(reinterpret_cast<uintptr_t>(name.ns) * 0x9E3779B97F4A7C15ull ^
             static_cast<uint32_t>(name.local.Id()));
}

}  // namespace

TN_XMLTextToBinary::TN_XMLTextToBinary() : scan_(TN_XMLNameSpaceScan::Points::kBelowNone) {}

TN_XMLTextToBinary::~TN_XMLTextToBinary() { ClearAll(); }

void TN_XMLTextToBinary::ClearAll() {
  typed_.Reset();
  for (TN_XMLBasedObject* object : objects_) TN_XMLBasedObject::DeleteTree(object);
  objects_.clear();
  singles_.clear();
  open_.clear();
  blocks_.clear();
  end_ = limit_ = nullptr;
  names_.clear();
  references_.clear();
  nameSlots_.clear();
  lists_.Release();
  points_.Clear();
}

void TN_XMLTextToBinary::resetDocument() { ClearAll(); }

void TN_XMLTextToBinary::EndReading() {
  parser_.reset();
  nameSpaces_.reset();
  std::vector<std::u16string>().swap(texts_);
  std::vector<Attribute>().swap(attributes_);
  lists_.Release();
  std::vector<uint32_t>().swap(nameSlots_);
}

bool TN_XMLTextToBinary::Read(TNPS_InputStream& stream) {
  ClearAll();
  nameSpaces_ = std::make_unique<TN_XMLDocNameSpaceMgr>();
  parser_ = std::make_unique<TN_XMLTextParser>();
  if (parser_->Parse(stream, *this)) {
    EndBlock();
    EndReading();
    return true;
  }
  ClearAll();
  return false;
}

// ---- the record list --------------------------------------------------------------------

void TN_XMLTextToBinary::EndBlock() {
  if (!blocks_.empty()) blocks_.back().used = static_cast<size_t>(end_ - blocks_.back().bytes.get());
}

void TN_XMLTextToBinary::NewBlock(size_t n) {
  EndBlock();
  const size_t size = std::max(kBlockSize, n);
  blocks_.push_back({std::make_unique_for_overwrite<unsigned char[]>(size), 0});
  end_ = blocks_.back().bytes.get();
  limit_ = end_ + size;
}

// The length goes in front as a number; most values are short enough for one byte, and
// only longer ones move up behind a longer number.
void TN_XMLTextToBinary::PutString(const char16_t* units, size_t n) {
  unsigned char* at = Room(10 + TNPSBinDataWriter::UnicodeStringRoom(n));
  const uint64_t length = TNPSBinDataWriter::EncodeUnicodeString(units, n, at + 1);
  if (length < 0x80) {
    *at = static_cast<unsigned char>(length);
    end_ = at + 1 + length;
    return;
  }
  size_t width = 1;
  for (uint64_t rest = length >> 7; rest != 0; rest >>= 7) ++width;
  std::memmove(at + width, at + 1, length);
  unsigned char* p = at;
  for (uint64_t rest = length; rest >= 0x80; rest >>= 7)
    *p++ = static_cast<unsigned char>(rest | 0x80);
  *p = static_cast<unsigned char>(length >> (7 * (width - 1)));
  end_ = at + width + length;
}

// True at the end of the list; else the cursor moves to the next block with bytes.
bool TN_XMLTextToBinary::NextBlock(Cursor& c) const {
  while (c.next < blocks_.size()) {
    const Block& block = blocks_[c.next++];
    if (block.used == 0) continue;
    c.at = 0;
    c.used = block.used;
    return false;
  }
  return true;
}

char TN_XMLTextToBinary::GetByte(Cursor& c) const {
  AtEnd(c);
  const char b = static_cast<char>(*Here(c));
  ++c.at;
  return b;
}

uint64_t TN_XMLTextToBinary::GetNumber(Cursor& c) const {
  AtEnd(c);
  const unsigned char* p = Here(c);
  uint64_t n = 0;
  int k = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = p[k++];
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  c.at += static_cast<size_t>(k);
  return n;
}

std::string_view TN_XMLTextToBinary::GetBytes(Cursor& c) const {
  const size_t n = static_cast<size_t>(GetNumber(c));
  const unsigned char* p = Here(c);
  c.at += n;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

uint32_t TN_XMLTextToBinary::NameIndex(const TN_XMLQName& name) {
  if (names_.size() * 2 >= nameSlots_.size()) {
    nameSlots_.assign(nameSlots_.empty() ? 64 : nameSlots_.size() * 2, 0);
    const size_t mask = nameSlots_.size() - 1;
    for (uint32_t i = 0; i < names_.size(); ++i) {
      size_t at = NameHash(names_[i]) & mask;
      while (nameSlots_[at] != 0) at = (at + 1) & mask;
      nameSlots_[at] = i + 1;
    }
  }
  const size_t mask = nameSlots_.size() - 1;
  for (size_t at = NameHash(name) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = nameSlots_[at];
    if (slot == 0) {
      names_.push_back(name);
      nameSlots_[at] = static_cast<uint32_t>(names_.size());
      return static_cast<uint32_t>(names_.size() - 1);
    }
    if (names_[slot - 1] == name) return slot - 1;
  }
}

// ---- reading ----------------------------------------------------------------------------

void TN_XMLTextToBinary::startElement(const XMLCh* const name,
                                      xercesc::AttributeList& attributes) {
  if (open_.size() + typed_.Depth() >= kXMLMaxDepth)
    throw xercesc::SAXParseException(u"Document nested too deeply", nullptr, nullptr, 0, 0);
  TN_XMLDocNameSpaceMgr& nameSpaces = *nameSpaces_;
  const TN_XMLBasedObject* current = typed_.Current();
  const TN_XMLNameSpaceEntry* inherited =
      current ? current->Name().ns : open_.empty() ? nullptr : open_.back().ns;
  const TN_XMLStartTag tag = TN_XMLReadStartTag(name, attributes, nameSpaces, inherited);
  if (current || tag.factory) {
    TN_XMLBasedObject* element = TN_XMLNewElement(tag, TN_XMLSAXAttributes{attributes, nameSpaces});
    typed_.Open(element);
    if (current)
      single_.Add(*element);
    else
      single_.Root(*element);
  } else {
    StartGeneric(tag, attributes);
  }
}

void TN_XMLTextToBinary::StartGeneric(const TN_XMLStartTag& tag,
                                      const xercesc::AttributeList& attributes) {
  const TN_XMLQName& name = tag.name;
  // What a generic element object keeps of its attributes, and in which order it writes
  // them: the slot order of its map, each name once with its last value.
  TN_XMLClassListener* listener = tag.listener;
  attributes_.clear();
  attributeMap_.Clear();
  TN_XMLForEachAttribute(
      TN_XMLSAXAttributes{attributes, *nameSpaces_}, name.ns,
      [&](const TN_XMLQName& attribute, const char16_t* value) {
        if (listener) listener->UnknownAttribute(false, name, attribute);
        if (uint32_t* present = attributeMap_.Find(attribute)) {
          attributes_[*present].value = value;
          return;
        }
        if (attributeMap_.Insert(attribute, static_cast<uint32_t>(attributes_.size())))
          attributes_.push_back({attribute, value});
      });

  const bool point = name.ns != nullptr && (open_.empty() || open_.back().ns == nullptr);
  const uint32_t pointIndex = point ? points_.Take() : TN_XMLPointLists::kNone;
  PutByte(kStart);
  PutNumber(NameIndex(name));
  PutNumber(point ? pointIndex + 1 : 0);
  PutNumber(attributes_.size());
  TN_XMLEntryList& own = lists_.Own();
  if (name.ns) own.Add(name.ns);
  // Most attributes share the namespace of the one before: the list has it already.
  const TN_XMLNameSpaceEntry* added = name.ns;
  attributeMap_.ForEach([&](const TN_XMLQName&, uint32_t index) {
    const Attribute& a = attributes_[index];
    PutNumber(NameIndex(a.name));
    PutString(a.value, Length(a.value));
    if (a.name.ns && a.name.ns != added) {
      own.Add(a.name.ns);
      added = a.name.ns;
    }
  });
  const Open open{name.ns, pointIndex, lists_.Begin()};
  if (texts_.size() <= open_.size()) texts_.resize(open_.size() + 1);
  texts_[open_.size()].clear();
  open_.push_back(open);
}

void TN_XMLTextToBinary::characters(const XMLCh* const chars, const XMLSize_t length) {
  if (typed_.Current())
    typed_.Characters(chars, length);
  else if (!open_.empty())
    TN_XMLTreeBuilder::AppendText(texts_[open_.size() - 1], chars, length);
}

void TN_XMLTextToBinary::endElement(const XMLCh* const) {
  if (typed_.Current()) {
    typed_.Close();
    if (!typed_.Current()) EndTyped();
  } else if (!open_.empty()) {
    EndGeneric();
  }
}

void TN_XMLTextToBinary::EndGeneric() {
  const Open open = open_.back();
  const std::u16string_view text = TN_XMLTreeBuilder::Trimmed(texts_[open_.size() - 1]);
  if (!text.empty()) {
    PutByte(kText);
    PutString(text.data(), text.size());
  }
  PutByte(kEnd);
  const auto [list, n] = lists_.End(open.list);
  points_.Fill(open.point, list, n);
  open_.pop_back();
  lists_.Close(open.list, open_.empty());
}

void TN_XMLTextToBinary::EndTyped() {
  objects_.push_back(nullptr);
  singles_.push_back(single_.Only());
  TN_XMLBasedObject* object = typed_.TakeRoot();
  objects_.back() = object;
  PutByte(kObject);
  PutNumber(objects_.size() - 1);
  if (!open_.empty()) lists_.AddChild(scan_.FirstMet(*object, singles_.back()));
}

// ---- writing ----------------------------------------------------------------------------

void TN_XMLTextToBinary::Write(TNPS_OutputStream& out, uint32_t mode) {
  TN_XMLBinWriter writer(out, mode);
  std::vector<const TN_XMLNameSpaceEntry*> open;
  Cursor at;
  size_t freed = 0;
  while (!AtEnd(at)) {
    // What is written is not needed again.
    for (; freed + 1 < at.next; ++freed) blocks_[freed].bytes.reset();
    switch (GetByte(at)) {
      case kStart:
        WriteGeneric(writer, at, open);
        break;
      case kText:
        writer.TextRecord(GetBytes(at));
        break;
      case kEnd: {
        const TN_XMLNameSpaceEntry* own = open.back();
        open.pop_back();
        writer.EndRecord(open.empty() ? own : open.back());
        break;
      }
      default: {
        const size_t index = static_cast<size_t>(GetNumber(at));
        TN_XMLBasedObject* object = objects_[index];
        writer.WriteSubtree(*object, open.empty() ? object->Name().ns : open.back(), singles_[index]);
        objects_[index] = nullptr;
        TN_XMLBasedObject::DeleteTree(object);
      }
    }
  }
  writer.Finish();
  out.Flush();
}

void TN_XMLTextToBinary::WriteGeneric(TN_XMLBinWriter& writer, Cursor& at,
                                      std::vector<const TN_XMLNameSpaceEntry*>& open) {
  const size_t nameIndex = static_cast<size_t>(GetNumber(at));
  const TN_XMLQName name = names_[nameIndex];
  const uint64_t point = GetNumber(at);
  const uint64_t count = GetNumber(at);
  const Cursor first = at;
  TN_XMLNameSpaceScan& scan = writer.Scan();
  writer.NameSpaceRecords(
      name,
      [&]() -> const auto& {
        const auto [list, n] = points_.Of(point ? static_cast<uint32_t>(point - 1) : TN_XMLPointLists::kNone);
        return scan.SlotOrder(list, n, name.ns);
      },
      [&]() -> const auto& {
        // The order matters only when two or more of them get a record.
        std::vector<const TN_XMLNameSpaceEntry*>& attributeNs = attributeNs_;
        attributeNs.clear();
        const TN_XMLNameSpaceEntry* needing = nullptr;
        bool several = false;
        for (uint64_t i = 0; i < count; ++i) {
          const TN_XMLNameSpaceEntry* ns = names_[GetNumber(at)].ns;
          GetBytes(at);
          if (ns == nullptr) continue;
          attributeNs.push_back(ns);
          if (writer.NeedsPrefixRecord(ns, name.ns) && ns != needing) {
            several |= needing != nullptr;
            needing = ns;
          }
        }
        if (several) return scan.SlotOrder(attributeNs.data(), attributeNs.size(), nullptr);
        attributeNs.clear();
        if (needing) attributeNs.push_back(needing);
        return std::as_const(attributeNs);
      });
  // The start record and the attribute records gather in one piece; only an atom's first
  // use goes to the writer.
  references_.resize(names_.size());
  pieces_.clear();
  pieces_ += static_cast<char>(TN_XMLBin::XMLTAG_START_ELEMENT);
  PutName(writer, name, references_[nameIndex]);
  writer.Started(name.ns);
  at = first;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t index = static_cast<size_t>(GetNumber(at));
    pieces_ += static_cast<char>(TN_XMLBin::XMLTAG_ATTRIBUTE);
    PutName(writer, names_[index], references_[index]);
    pieces_.append(GetBytes(at));
  }
  writer.Raw(pieces_);
  open.push_back(name.ns);
}

void TN_XMLTextToBinary::PutName(TN_XMLBinWriter& writer, const TN_XMLQName& name,
                                 NameReferences& references) {
  static const unsigned char kNoPrefix = TNPSBinData::MakeTypeByte(TNPSBinData::BD_ATOMDEF, 0);
  const TNPSAtom prefix = writer.PrefixFor(name);
  if (prefix.IsEmpty()) {
    pieces_ += static_cast<char>(kNoPrefix);
  } else {
    if (references.prefixId != prefix.Id()) {
      references.prefixId = prefix.Id();
      references.prefix[0] = 0;
    }
    PutAtom(writer, prefix, references.prefix);
  }
  PutAtom(writer, name.local, references.local);
}

// A defined atom's reference stays the same to the end of the output.
void TN_XMLTextToBinary::PutAtom(TN_XMLBinWriter& writer, TNPSAtom atom,
                                 std::array<unsigned char, 6>& reference) {
  if (reference[0] != 0) {
    pieces_.append(reinterpret_cast<const char*>(reference.data() + 1), reference[0]);
    return;
  }
  writer.Raw(pieces_);
  pieces_.clear();
  writer.WriteAtom(atom);
  reference[0] = static_cast<unsigned char>(writer.AtomReference(atom, reference.data() + 1));
}
