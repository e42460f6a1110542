/*
 * Turns XML text into binary XML in two passes. Read feeds the parser's events to startElement,
 * characters and endElement, which append byte records to a list of blocks, or build an object
 * tree for a tag that has a factory and record only its index. Write walks the list in the same
 * order with a cursor and hands start, text, end and object records to a TN_XMLBinWriter, freeing
 * blocks and objects on the way. names_, points_, objects_ and singles_ carry over from the first
 * pass to the second, so Write needs a finished Read before it and consumes what that left.
 */
#include "xml/TN_XMLTextToBinary.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <xercesc/sax/SAXParseException.hpp>

#include "psio/TNPSBinDataIO.h"
#include "psio/TNPSBinDataWriter.h"
#include "psio/TNPSCopy.h"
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
// Shapes of start tags: few, small, and looked for while at least half of the tags after
// the first ones have a known one.
constexpr uint32_t kMaxShapes = 1024;
// Counted in UTF-16 units over the keys of all shapes together, not per shape.
constexpr size_t kMaxShapeKeys = 64 * 1024;
constexpr uint32_t kShapeTrial = 256;
// The most a record name's atoms take of a piece, the last reference copied whole.
constexpr size_t kNameRoom = 16;

size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

// The tables take a slot from the low bits of a hash, so the shifts bring the high bits down into
// them.
uint64_t Mix(uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Hashes the entry's address and the atom id, the same identities that operator== compares, so
// equal names hash alike and no text is read.
uint64_t NameHash(const TN_XMLQName& name) {
  return Mix(reinterpret_cast<uintptr_t>(name.ns) * 0x9E3779B97F4A7C15ull ^
             static_cast<uint32_t>(name.local.Id()));
}

}  // namespace

TN_XMLTextToBinary::TN_XMLTextToBinary() : scan_(TN_XMLNameSpaceScan::Points::kBelowNone) {}

TN_XMLTextToBinary::~TN_XMLTextToBinary() { ClearAll(); }

void TN_XMLTextToBinary::ClearAll() {
  typed_.Reset();
  run_.clear();
  for (TN_XMLBasedObject* object : objects_) TN_XMLBasedObject::DeleteTree(object);
  objects_.clear();
  singles_.clear();
  open_.clear();
  blocks_.clear();
  // With both pointers null there is no room left, so the next Room call opens a new block instead
  // of writing into a freed one.
  end_ = limit_ = nullptr;
  names_.clear();
  references_.clear();
  nameSlots_.clear();
  lists_.Release();
  points_.Clear();
  ClearShapes();
}

// Shapes point into shapeKeys_ and shapeAttributes_ by offset, and shapeSlots_ and lastShapes_
// point into shapes_ by index + 1, so all of them have to be emptied together.
void TN_XMLTextToBinary::ClearShapes() {
  shapes_.clear();
  shapeSlots_.clear();
  shapeKeys_.clear();
  shapeAttributes_.clear();
  shapeLookups_ = shapeHits_ = 0;
  keyed_ = false;
  lastShapes_.fill(0);
}

void TN_XMLTextToBinary::resetDocument() { ClearAll(); }

// Swapping with an empty container gives the storage back, which clear() would keep. Left alone
// are the blocks, names_, points_, objects_ and singles_, which Write still reads.
void TN_XMLTextToBinary::EndReading() {
  parser_.reset();
  nameSpaces_.reset();
  std::vector<std::u16string>().swap(texts_);
  std::u16string().swap(run_);
  std::vector<Attribute>().swap(attributes_);
  std::vector<const XMLCh*>().swap(tagNames_);
  lists_.Release();
  std::vector<uint32_t>().swap(nameSlots_);
  ClearShapes();
  std::vector<Shape>().swap(shapes_);
  std::vector<uint32_t>().swap(shapeSlots_);
  std::u16string().swap(shapeKeys_);
  std::u16string().swap(key_);
  std::vector<ShapeAttribute>().swap(shapeAttributes_);
}

bool TN_XMLTextToBinary::Read(TNPS_InputStream& stream) {
  ClearAll();
  nameSpaces_ = std::make_unique<TN_XMLDocNameSpaceMgr>();
  parser_ = std::make_unique<TN_XMLTextParser>();
  if (parser_->Parse(stream, *this)) {
    // The last block has no successor whose NewBlock would record its used size, and without that
    // size the cursor would skip it as empty.
    EndBlock();
    EndReading();
    return true;
  }
  // Malformed text may leave records, open elements and half-built objects behind; none of them
  // may reach Write.
  ClearAll();
  return false;
}

// ---- the record list --------------------------------------------------------------------

void TN_XMLTextToBinary::EndBlock() {
  if (!blocks_.empty()) blocks_.back().used = static_cast<size_t>(end_ - blocks_.back().bytes.get());
}

// A piece that does not fit leaves the rest of the current block unused and starts a new one. A
// piece above 64 KB gets a block of exactly its own size, so no piece is ever split.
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
  // Ten bytes hold the longest 64-bit number at 7 bits each. Number and string share one Room
  // call, so GetBytes can read both without looking for a block change in between.
  unsigned char* at = Room(10 + TNPSBinDataWriter::UnicodeStringRoom(n));
  const uint64_t length = TNPSBinDataWriter::EncodeUnicodeString(units, n, at + 1);
  if (length < 0x80) {
    *at = static_cast<unsigned char>(length);
    end_ = at + 1 + length;
    return;
  }
  // A length of 300 needs width 2: the string moves up by one byte and the number becomes 0xAC
  // 0x02. The ranges overlap, hence memmove.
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
  // At the end of the list the cursor stays as it is, so asking again gives true again.
  while (c.next < blocks_.size()) {
    const Block& block = blocks_[c.next++];
    if (block.used == 0) continue;
    c.base = block.bytes.get();
    c.at = 0;
    c.used = block.used;
    return false;
  }
  return true;
}

// Low 7-bit groups come first: 0xAC 0x02 gives 44 + (2 << 7) = 300. No block check is needed
// inside the loop, since PutNumber and PutString keep a number whole in one block.
uint64_t TN_XMLTextToBinary::GetLongNumber(Cursor& c) {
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

// The view points into the block itself and holds only until Write frees that block.
std::string_view TN_XMLTextToBinary::GetBytes(Cursor& c) const {
  const size_t n = static_cast<size_t>(GetNumber(c));
  const unsigned char* p = Here(c);
  c.at += n;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Finds a name's index or appends the name, by linear probing in a table whose size is a power of
// two. It doubles before it is more than half full (at 32 names, 64 slots become 128), so a probe
// always meets a free slot. Indexes never change, and the records rely on that.
uint32_t TN_XMLTextToBinary::NameIndex(const TN_XMLQName& name) {
  if (names_.size() * 2 >= nameSlots_.size()) {
    nameSlots_.assign(nameSlots_.empty() ? 64 : nameSlots_.size() * 2, 0);
    const size_t mask = nameSlots_.size() - 1;
    for (uint32_t i = 0; i < names_.size(); ++i) {
      // The names in names_ are distinct, so putting them back needs a free slot but no
      // comparison.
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
  // Depth counts open generic elements plus the open objects below them, so switching from records
  // to objects does not restart the limit.
  if (open_.size() + typed_.Depth() >= kXMLMaxDepth)
    throw xercesc::SAXParseException(u"Document nested too deeply", nullptr, nullptr, 0, 0);
  TN_XMLDocNameSpaceMgr& nameSpaces = *nameSpaces_;
  const TN_XMLBasedObject* current = typed_.Current();
  // A tag ends the run of character data of the generic element around it.
  if (!current && !open_.empty()) TN_XMLTreeBuilder::EndRun(run_, texts_[open_.size() - 1]);
  const TN_XMLNameSpaceEntry* inherited =
      current ? current->Name().ns : open_.empty() ? nullptr : open_.back().ns;
  // This call also fills tagNames_, which FindShape and ReadAttributes read for the same tag.
  const TN_XMLStartTag tag = TN_XMLReadStartTag(name, attributes, nameSpaces, inherited, &tagNames_);
  // Once an object is open, each tag inside it becomes an object too, with or without a factory. A
  // generic element can therefore contain objects, but an object never contains generic records.
  if (current || tag.factory) {
    TN_XMLBasedObject* element =
        TN_XMLNewElement(tag, TN_XMLSAXAttributes{attributes, nameSpaces, tagNames_.data()});
    typed_.Open(element);
    if (current)
      single_.Add(*element);
    else
      single_.Root(*element);
  } else {
    StartGeneric(tag, attributes);
  }
}

// Puts the start record and opens the element. The attributes come from a known shape's range in
// shapeAttributes_, or ReadAttributes appends them there first; either way the loop below reads
// them from that one range.
void TN_XMLTextToBinary::StartGeneric(const TN_XMLStartTag& tag,
                                      const xercesc::AttributeList& attributes) {
  const TN_XMLQName& name = tag.name;
  // A listener hears of every attribute: no shapes then.
  keyed_ = false;
  const Shape* shape = tag.listener ? nullptr : FindShape(name, attributes);
  size_t first = shapeAttributes_.size();
  bool shapes = false;
  if (shape)
    first = shape->first;
  else
    shapes = ReadAttributes(tag, attributes);
  const size_t count = shape ? shape->count : shapeAttributes_.size() - first;
  const uint32_t nameIndex = shape ? shape->nameIndex : NameIndex(name);

  // A point is an element with a namespace at the root or directly inside a generic element
  // without one. Its subtree's namespace list is kept for Write. The record holds index + 1, so
  // that 0 can mean none.
  const bool point = name.ns != nullptr && (open_.empty() || open_.back().ns == nullptr);
  const uint32_t pointIndex = point ? points_.Take() : TN_XMLPointLists::kNone;
  PutByte(kStart);
  PutNumber(nameIndex);
  PutNumber(point ? pointIndex + 1 : 0);
  PutNumber(count);
  TN_XMLEntryList& own = lists_.Own();
  if (name.ns) own.Add(name.ns);
  // Most attributes share the namespace of the one before: the list has it already.
  const TN_XMLNameSpaceEntry* added = name.ns;
  for (size_t i = first; i < first + count; ++i) {
    const ShapeAttribute& a = shapeAttributes_[i];
    // The value is read from this tag by position, since a shape keeps names and places but no
    // values.
    const char16_t* value = attributes.getValue(a.source);
    PutNumber(a.nameIndex);
    PutString(value, Length(value));
    if (a.ns && a.ns != added) {
      own.Add(a.ns);
      added = a.ns;
    }
  }
  // Attributes just read stay in shapeAttributes_ only if a new shape takes them; otherwise they
  // are cut off again so that the array does not grow with each tag. A known shape's range is left
  // untouched.
  if (shapes)
    AddShape(name, nameIndex, first);
  else if (!shape)
    shapeAttributes_.resize(first);
  const Open open{name.ns, pointIndex, lists_.Begin()};
  // texts_ grows with the depth and does not shrink here, so later elements at this depth reuse
  // the string's storage. Clearing it removes the text of an earlier sibling.
  if (texts_.size() <= open_.size()) texts_.resize(open_.size() + 1);
  texts_[open_.size()].clear();
  open_.push_back(open);
}

// Resolves the names, drops repeats through attributeMap_, and appends the rest to
// shapeAttributes_ in the map's order. The result starts from keyed_, because AddShape can only
// store a tag whose key FindShape has built.
bool TN_XMLTextToBinary::ReadAttributes(const TN_XMLStartTag& tag,
                                        const xercesc::AttributeList& attributes) {
  const TN_XMLQName& name = tag.name;
  // What a generic element object keeps of its attributes, and in which order it writes
  // them: the slot order of its map, each name once with its last value.
  TN_XMLClassListener* listener = tag.listener;
  attributes_.clear();
  attributeMap_.Clear();
  // A prefix the map does not know gives a trace each time: no shape then.
  bool shapes = keyed_;
  // The names as TN_XMLForEachAttribute gives them, walked here for their places in the
  // list: only those are kept, the values are read when the records are put.
  if (attributes.getLength() != 0) {
    const TN_XMLAttributeShape& resolved = TN_XMLAttributeNames::ShapeOf(
        TN_XMLSAXAttributes{attributes, *nameSpaces_, tagNames_.data()}, name.ns);
    for (const TN_XMLAttributeShape::Item& item : resolved.items) {
      const TN_XMLQName& attribute = item.name;
      if (listener) listener->UnknownAttribute(false, name, attribute);
      if (shapes && attribute.ns == nullptr &&
          TN_XMLAttributeNames::HasPrefix(tagNames_[item.source]))
        shapes = false;
      // A repeated name keeps its first entry but takes the later position: at places 0 and 2 it
      // is written once, with the value from place 2.
      if (uint32_t* present = attributeMap_.Find(attribute)) {
        attributes_[*present].source = item.source;
        continue;
      }
      // attributes_ grows only when the map took the name, which keeps the map's indexes in step
      // with it.
      if (attributeMap_.InsertAbsent(attribute, static_cast<uint32_t>(attributes_.size())))
        attributes_.push_back({attribute, item.source});
    }
  }
  attributeMap_.ForEach([&](const TN_XMLQName&, uint32_t index) {
    const Attribute& a = attributes_[index];
    shapeAttributes_.push_back({a.source, NameIndex(a.name), a.name.ns});
  });
  return shapes;
}

// ---- shapes of start tags

const TN_XMLTextToBinary::Shape* TN_XMLTextToBinary::FindShape(
    const TN_XMLQName& name, const xercesc::AttributeList& attributes) {
  // After 256 lookups the hit rate decides: 128 hits go on, 127 stop. The counters then stand
  // still, so the search stays off until ClearShapes. keyed_ is still false here, so no shape is
  // added either.
  if (shapeLookups_ >= kShapeTrial && shapeHits_ * 2 < shapeLookups_) return nullptr;
  ++shapeLookups_;
  const uint64_t changes = nameSpaces_->MapChanges();
  const uint64_t nameHash = NameHash(name);
  // Most tags have the shape of the last one of their name: it is compared in place.
  uint32_t& last = lastShapes_[nameHash % lastShapes_.size()];
  // Different names can share one of the 256 entries, so the shape is compared in full before use.
  if (last != 0 && SameShape(shapes_[last - 1], name, changes, attributes)) {
    ++shapeHits_;
    return &shapes_[last - 1];
  }
  key_.clear();
  keyNames_ = attributes.getLength();
  // The terminating 0 goes into the key as well, so the names ab, c and a, bc give different keys.
  for (XMLSize_t i = 0; i < keyNames_; ++i) {
    const char16_t* text = tagNames_[i];
    key_.append(text, Length(text) + 1);
  }
  // The value of MapChanges is part of the key, because the same prefix may stand for another
  // namespace once the map has changed.
  keyHash_ = Mix(nameHash ^ changes ^ std::hash<std::u16string_view>{}(key_));
  keyed_ = true;
  if (shapeSlots_.empty()) return nullptr;
  const size_t mask = shapeSlots_.size() - 1;
  // The table is at most half full, so the probe ends at a free slot.
  for (size_t at = keyHash_ & mask; shapeSlots_[at] != 0; at = (at + 1) & mask) {
    const Shape& known = shapes_[shapeSlots_[at] - 1];
    // The hash only sorts out most candidates; name, map state and key text decide, so a collision
    // cannot give a tag another tag's attributes.
    if (known.hash == keyHash_ && known.name == name && known.mapChanges == changes &&
        known.keyLength == key_.size() &&
        std::memcmp(shapeKeys_.data() + known.keyAt, key_.data(), key_.size() * sizeof(char16_t)) == 0) {
      ++shapeHits_;
      last = shapeSlots_[at];
      return &known;
    }
  }
  return nullptr;
}

bool TN_XMLTextToBinary::SameShape(const Shape& shape, const TN_XMLQName& name, uint64_t changes,
                                   const xercesc::AttributeList& attributes) const {
  const XMLSize_t n = attributes.getLength();
  if (shape.name != name || shape.mapChanges != changes || shape.names != n) return false;
  return TN_XMLAttributeNames::SameNames(TN_XMLSAXAttributes{attributes, *nameSpaces_, tagNames_.data()}, n,
                                         shapeKeys_.data() + shape.keyAt);
}

// Takes over the attributes from first on, together with the key that FindShape left in key_. When
// either limit is reached they are cut off instead, and the shapes already known stay in use.
void TN_XMLTextToBinary::AddShape(const TN_XMLQName& name, uint32_t nameIndex, size_t first) {
  if (shapes_.size() >= kMaxShapes || shapeKeys_.size() + key_.size() > kMaxShapeKeys) {
    shapeAttributes_.resize(first);
    return;
  }
  // The key's offset is the size of shapeKeys_ now, so this must come before key_ is appended.
  shapes_.push_back({keyHash_, name, nameSpaces_->MapChanges(),
                     static_cast<uint32_t>(shapeKeys_.size()), static_cast<uint32_t>(key_.size()),
                     static_cast<uint32_t>(first),
                     static_cast<uint32_t>(shapeAttributes_.size() - first), nameIndex,
                     static_cast<uint32_t>(keyNames_)});
  lastShapes_[NameHash(name) % lastShapes_.size()] = static_cast<uint32_t>(shapes_.size());
  shapeKeys_ += key_;
  // The 33rd shape takes the table from 64 to 128 slots and all shapes are put in again; otherwise
  // only the new one is.
  const bool grow = shapes_.size() * 2 > shapeSlots_.size();
  if (grow) shapeSlots_.assign(shapeSlots_.empty() ? 64 : shapeSlots_.size() * 2, 0);
  const size_t mask = shapeSlots_.size() - 1;
  for (uint32_t i = grow ? 0 : static_cast<uint32_t>(shapes_.size() - 1); i < shapes_.size(); ++i) {
    size_t at = shapes_[i].hash & mask;
    while (shapeSlots_[at] != 0) at = (at + 1) & mask;
    shapeSlots_[at] = i + 1;
  }
}

// Text can arrive in several calls, so a generic element's text gathers in run_ until the next
// tag. Text outside any element is dropped.
void TN_XMLTextToBinary::characters(const XMLCh* const chars, const XMLSize_t length) {
  if (typed_.Current())
    typed_.Characters(chars, length);
  else if (!open_.empty())
    TN_XMLTreeBuilder::AppendText(run_, chars, length);
}

void TN_XMLTextToBinary::endElement(const XMLCh* const) {
  if (typed_.Current()) {
    typed_.Close();
    // No current object after Close means the outermost one is complete, and it becomes a single
    // record.
    if (!typed_.Current()) EndTyped();
  } else if (!open_.empty()) {
    EndGeneric();
  }
}

// An element's text is put once, after the records of all its children and just before its end
// record, with the runs between the children joined.
void TN_XMLTextToBinary::EndGeneric() {
  const Open open = open_.back();
  std::u16string& text = texts_[open_.size() - 1];
  TN_XMLTreeBuilder::EndRun(run_, text);
  if (!text.empty()) {
    PutByte(kText);
    PutString(text.data(), text.size());
  }
  PutByte(kEnd);
  const auto [list, n] = lists_.End(open.list);
  points_.Fill(open.point, list, n);
  open_.pop_back();
  // Close is told whether any generic element is still open, so the pop has to come first.
  lists_.Close(open.list, open_.empty());
}

// The empty slot is added before TakeRoot, so no allocation can fail between taking the tree and
// storing it, which would leave it without an owner.
void TN_XMLTextToBinary::EndTyped() {
  objects_.push_back(nullptr);
  singles_.push_back(single_.Only());
  TN_XMLBasedObject* object = typed_.TakeRoot();
  objects_.back() = object;
  PutByte(kObject);
  PutNumber(objects_.size() - 1);
  // The namespaces met in the object join the list of the generic element around it; an object at
  // the root has no such list.
  if (!open_.empty()) lists_.AddChild(scan_.FirstMet(*object, singles_.back()));
}

// ---- writing ----------------------------------------------------------------------------

void TN_XMLTextToBinary::Write(TNPS_OutputStream& out, uint32_t mode) {
  TN_XMLBinWriter writer(out, mode);
  std::vector<const TN_XMLNameSpaceEntry*> open;
  Cursor at;
  size_t freed = 0;
  // Each name starts with empty references, so its atoms go through the writer at their first use.
  references_.resize(names_.size());
  // The block being read is at.next - 1, and only those before it are freed: with at.next at 3,
  // blocks 0 and 1 go. This happens between records, so the value views of a start record that
  // spans two blocks stay valid while it is written.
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
        // The end record takes the parent's namespace, or the element's own when it was the root.
        const TN_XMLNameSpaceEntry* own = open.back();
        open.pop_back();
        writer.EndRecord(open.empty() ? own : open.back());
        break;
      }
      default: {
        const size_t index = static_cast<size_t>(GetNumber(at));
        TN_XMLBasedObject* object = objects_[index];
        writer.WriteSubtree(*object, open.empty() ? object->Name().ns : open.back(), singles_[index]);
        // The object stays in its slot until it is written, so ClearAll still frees it if the
        // writer throws. The slot is emptied before the delete so that it is not freed twice.
        objects_[index] = nullptr;
        TN_XMLBasedObject::DeleteTree(object);
      }
    }
  }
  writer.Finish();
  out.Flush();
}

// Reads the whole start record before writing anything, because the namespace records that depend
// on its attributes go out in front of the start tag.
void TN_XMLTextToBinary::WriteGeneric(TN_XMLBinWriter& writer, Cursor& at,
                                      std::vector<const TN_XMLNameSpaceEntry*>& open) {
  const size_t nameIndex = static_cast<size_t>(GetNumber(at));
  const TN_XMLQName name = names_[nameIndex];
  const uint64_t point = GetNumber(at);
  const uint64_t count = GetNumber(at);
  std::vector<WrittenAttribute>& attributes = writtenAttributes_;
  attributes.clear();
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t index = static_cast<uint32_t>(GetNumber(at));
    attributes.push_back({index, GetBytes(at)});
  }
  TN_XMLNameSpaceScan& scan = writer.Scan();
  // Both namespace lists are passed as functions, so the work of ordering them is done only when
  // the writer calls for it.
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
        for (const WrittenAttribute& a : attributes) {
          const TN_XMLNameSpaceEntry* ns = names_[a.nameIndex].ns;
          if (ns == nullptr) continue;
          attributeNs.push_back(ns);
          // Attributes that need the same namespace one after another count once; a second,
          // different one sets several. With none or one the list can be built here without
          // SlotOrder.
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
  size_t room = 1 + kNameRoom;
  // One attribute with a 10-byte value gives 17 + 17 + 10 = 44 bytes. The full size is reserved up
  // front because p points into pieces_, and a resize halfway would leave it dangling.
  for (const WrittenAttribute& a : attributes) room += 1 + kNameRoom + a.value.size();
  if (pieces_.size() < room) pieces_.resize(std::max(room, 2 * pieces_.size()));
  unsigned char* p = pieces_.data();
  *p++ = TN_XMLBin::XMLTAG_START_ELEMENT;
  p = PutName(writer, name, references_[nameIndex], p);
  writer.Started(name.ns);
  for (const WrittenAttribute& a : attributes) {
    *p++ = TN_XMLBin::XMLTAG_ATTRIBUTE;
    p = PutName(writer, names_[a.nameIndex], references_[a.nameIndex], p);
    TNPSCopyPiece(p, a.value.data(), a.value.size());
    p += a.value.size();
  }
  // Writes what has gathered since the last atom that went to the writer directly, which may be
  // less than the whole tag.
  WritePieces(writer, p);
  open.push_back(name.ns);
}

// Returns the new end of the piece. Callers must go on from that pointer, because PutAtom may have
// written the piece out and started again at the front of pieces_.
unsigned char* TN_XMLTextToBinary::PutName(TN_XMLBinWriter& writer, const TN_XMLQName& name,
                                           NameReferences& references, unsigned char* p) {
  static const unsigned char kNoPrefix = TNPSBinData::MakeTypeByte(TNPSBinData::BD_ATOMDEF, 0);
  const TNPSAtom prefix = writer.PrefixFor(name);
  if (prefix.IsEmpty()) {
    *p++ = kNoPrefix;
  } else {
    // The cached reference belongs to one prefix atom. If the name now gets another prefix, a
    // length of 0 makes PutAtom ask the writer again.
    if (references.prefixId != prefix.Id()) {
      references.prefixId = prefix.Id();
      references.prefix[0] = 0;
    }
    p = PutAtom(writer, prefix, references.prefix, p);
  }
  return PutAtom(writer, name.local, references.local, p);
}

// A defined atom's reference stays the same to the end of the output.
unsigned char* TN_XMLTextToBinary::PutAtom(TN_XMLBinWriter& writer, TNPSAtom atom,
                                           std::array<unsigned char, 6>& reference, unsigned char* p) {
  if (reference[0] != 0) {
    // Copying a fixed 5 bytes is enough for any reference; only reference[0] of them count, and
    // the next piece overwrites the rest.
    std::memcpy(p, reference.data() + 1, 5);  // kNameRoom has room for the whole array
    return p + reference[0];
  }
  // The bytes gathered so far must go out first, or the atom would land in front of them in the
  // output.
  WritePieces(writer, p);
  writer.WriteAtom(atom);
  reference[0] = static_cast<unsigned char>(writer.AtomReference(atom, reference.data() + 1));
  // The piece is empty again, so writing goes on at its start.
  return pieces_.data();
}

void TN_XMLTextToBinary::WritePieces(TN_XMLBinWriter& writer, const unsigned char* end) {
  writer.Raw(std::string_view(reinterpret_cast<const char*>(pieces_.data()),
                              static_cast<size_t>(end - pieces_.data())));
}
