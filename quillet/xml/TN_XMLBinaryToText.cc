/*
 * Turns binary XML into text in two passes. Read packs elements without a registered class into
 * byte records; an element with a class becomes an object tree together with everything below it,
 * and its record holds only an index. The list is needed because a start tag is written with the
 * namespaces gathered up to its end record, so Read reserves a point at the start and fills it at
 * the end. Write replays the records and frees blocks and objects on the way, so one successful
 * Read serves one Write.
 */
#include "xml/TN_XMLBinaryToText.h"

#include <algorithm>
#include <cstring>

#include "psio/TNPSCopy.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBinFormat.h"
#include "xml/TN_XMLBinParser.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLTextWriter.h"

using namespace TN_XMLBin;

namespace {

// Record types of the list.
constexpr unsigned char kStart = 'S';  // name, point + 1 (0: none), attribute count, (name, value) each
constexpr unsigned char kText = 'T';   // escaped text
constexpr unsigned char kEnd = 'E';
constexpr unsigned char kObject = 'O';  // index into objects_

constexpr size_t kBlockSize = 64 * 1024;

// Seven bits a byte, lowest first; a byte of 0x80 or more says that another follows. The bytes AC
// 02 give 44 + (2 << 7) = 300. p is left just behind the number.
uint64_t GetNumber(const unsigned char*& p) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

std::string_view GetText(const unsigned char*& p) {
  const uint64_t n = GetNumber(p);
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  p += n;
  return text;
}

// Mixed whole: the names of one namespace have neighbouring atom ids, which a plain sum
// would put in one run of slots, and the runs of several namespaces overlap.
size_t NameHash(const TN_XMLQName& name) {
  uint64_t h = reinterpret_cast<uintptr_t>(name.ns) * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(name.local.Id());
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

TN_XMLBinaryToText::TN_XMLBinaryToText()
    : scan_(TN_XMLNameSpaceScan::Points::kChanges) {}

TN_XMLBinaryToText::~TN_XMLBinaryToText() { Clear(); }

// A typed tree hangs either on typedRoot_ or in objects_, never on both, so none is deleted twice.
// With end_ and limit_ equal, the next Room starts a new block.
void TN_XMLBinaryToText::Clear() {
  TN_XMLBasedObject::DeleteTree(typedRoot_);
  typedRoot_ = typedCurrent_ = nullptr;
  for (TN_XMLBasedObject* object : objects_) TN_XMLBasedObject::DeleteTree(object);
  objects_.clear();
  singles_.clear();
  open_.clear();
  blocks_.clear();
  end_ = limit_ = nullptr;
  lists_.Release();
  points_.Clear();
  names_.clear();
  nameSlots_.clear();
  rooted_ = false;
}

void TN_XMLBinaryToText::PutText(std::string_view escaped) {
  PutNumber(escaped.size());
  TNPSCopyPiece(end_, escaped.data(), escaped.size());
  end_ += escaped.size();
}

void TN_XMLBinaryToText::PutName(const TN_XMLQName& name) {
  // nameSlots_ is an open-addressing table of index + 1, with 0 for a free slot. At most half of
  // it is filled, so a probe always ends, and its size stays a power of two for the mask: with 32
  // names in 64 slots the next call grows it to 128.
  if (names_.size() * 2 >= nameSlots_.size()) {
    nameSlots_.assign(std::max<size_t>(64, nameSlots_.size() * 2), 0);
    const size_t mask = nameSlots_.size() - 1;
    for (size_t i = 0; i < names_.size(); ++i) {
      size_t at = NameHash(names_[i]) & mask;
      while (nameSlots_[at] != 0) at = (at + 1) & mask;
      nameSlots_[at] = static_cast<uint32_t>(i + 1);
    }
  }
  const size_t mask = nameSlots_.size() - 1;
  size_t at = NameHash(name) & mask;
  for (; nameSlots_[at] != 0; at = (at + 1) & mask) {
    if (names_[nameSlots_[at] - 1] == name) {
      PutNumber(nameSlots_[at] - 1);
      return;
    }
  }
  nameSlots_[at] = static_cast<uint32_t>(names_.size() + 1);
  PutNumber(names_.size());
  names_.push_back(name);
}

void TN_XMLBinaryToText::Room(size_t most) {
  if (static_cast<size_t>(limit_ - end_) >= most) return;
  if (!blocks_.empty()) blocks_.back().used = static_cast<size_t>(end_ - blocks_.back().bytes.get());
  const size_t size = std::max(kBlockSize, most);
  blocks_.push_back({std::make_unique_for_overwrite<unsigned char[]>(size), 0});
  end_ = blocks_.back().bytes.get();
  limit_ = end_ + size;
}

// ---- reading ----------------------------------------------------------------------------

bool TN_XMLBinaryToText::Read(TNPS_InputStream& stream) {
  Clear();
  TN_XMLDocNameSpaceMgr nameSpaces;
  TN_XMLBinParser parser(stream, nameSpaces);
  TN_XMLClassRegistry& registry = TN_XMLClassRegistry::Instance();
  const TN_XMLNameSpaceEntry* defaultNs = nullptr;
  uint32_t depth = 0;
  // After a start or end record an empty prefix stands for the namespace of the innermost open
  // element, as context_ does in TN_XMLBinWriter. A typed element is asked first because it lies
  // below every open generic one.
  auto innermostNs = [&]() -> const TN_XMLNameSpaceEntry* {
    if (typedCurrent_) return typedCurrent_->Name().ns;
    return open_.empty() ? nullptr : open_.back().name.ns;
  };

  while (!parser.AtEnd()) {
    switch (parser.PeekUChar()) {
      case XMLTAG_START_ELEMENT: {
        parser.ReadUChar();
        TNPSAtom prefix = parser.ReadAtom();
        TNPSAtom local = parser.ReadAtom();
        if (depth >= kXMLMaxDepth) TN_XMLBinParser::FormatError("Document nested too deeply");
        TN_XMLQName name = nameSpaces.getName(prefix, local, defaultNs);
        TN_XMLClassListener* listener = registry.Listener();
        TN_XMLBinFactory factory = registry.FindBinaryFactory(name);
        const bool top = typedCurrent_ == nullptr && open_.empty();
        if (factory) {
          if (listener) listener->KnownElement(true, name);
        } else {
          if (listener) listener->UnknownElement(true, name);
          TN_XMLBinParser::TraceUnknownElement(name);
        }
        // A second top-level element takes the place of the first.
        if (top && rooted_) Clear();
        rooted_ = true;
        // Below a typed element even a name without a class must become an object, since
        // xboAddChild takes nothing else.
        if (typedCurrent_ == nullptr && factory == nullptr) {
          StartGeneric(parser, name);
        } else {
          // Whoever builds the element must take its attribute records from the parser: this loop
          // has no case for them, and one left over would reach the default branch and drop the
          // document.
          TN_XMLBasedObject* added =
              factory ? factory(name, parser) : new TN_XMLBasedObject_DOM(name, parser);
          if (typedCurrent_) {
            // Until the parent has accepted the new element nothing else owns it, so a throw must
            // delete it here.
            try {
              typedCurrent_->xboAddChild(added);
            } catch (...) {
              TN_XMLBasedObject::DeleteTree(added);
              throw;
            }
            single_.Add(*added);
          } else {
            typedRoot_ = added;
            single_.Root(*added);
          }
          typedCurrent_ = added;
        }
        defaultNs = innermostNs();
        ++depth;
        break;
      }
      case XMLTAG_END_ELEMENT:
        parser.ReadUChar();
        if (typedCurrent_) {
          typedCurrent_->xboEndElement();
          if (typedCurrent_ == typedRoot_)
            EndTyped();
          else
            typedCurrent_ = typedCurrent_->Parent();
        } else if (!open_.empty()) {
          EndGeneric();
        } else {
          TN_XMLBinParser::FormatError("End record without open element");
        }
        defaultNs = innermostNs();
        --depth;
        break;
      case XMLTAG_NAMESPACE:
        parser.ReadUChar();
        defaultNs = parser.ReadNameSpaceRecord(defaultNs);
        break;
      case XMLTAG_TEXT:
        parser.ReadUChar();
        if (typedCurrent_) {
          parser.GetUnicodeString(typedCurrent_->Text().value);
        } else if (!open_.empty()) {
          // Held aside until EndGeneric, so the text comes after the child elements wherever its
          // record stood, and a later text record replaces an earlier one.
          std::string& escaped = texts_[open_.size() - 1];
          escaped.clear();
          parser.GetEscapedUnicodeString(escaped);
        } else
          TN_XMLBinParser::FormatError("Text record without open element");
        break;
      default:
        TN_XMLBinParser::TraceIncorrectTag();
        Clear();
        return false;
    }
  }
  if (!rooted_) return false;
  // Elements still open at the end are written closed; their end is not announced.
  if (typedRoot_) EndTyped();
  while (!open_.empty()) EndGeneric();
  return true;
}

void TN_XMLBinaryToText::StartGeneric(TN_XMLBinParser& parser, const TN_XMLQName& name) {
  // What a generic element object keeps of its attributes, and in which order it writes
  // them: the slot order of its map, each name once with its last value.
  TN_XMLClassListener* listener = TN_XMLClassRegistry::Instance().Listener();
  attributeMap_.Clear();
  valueBytes_.clear();
  uint32_t count = 0;
  while (parser.PeekUChar() == XMLTAG_ATTRIBUTE) {
    parser.ReadUChar();
    TNPSAtom prefix = parser.ReadAtom();
    TNPSAtom local = parser.ReadAtom();
    // An empty prefix gives an attribute the element's own namespace.
    const TN_XMLQName attribute = parser.NameSpaces().getName(prefix, local, name.ns);
    if (listener) listener->UnknownAttribute(true, name, attribute);
    // A value replaced or dropped keeps its bytes: they go with the tag.
    const size_t at = valueBytes_.size();
    if (!parser.GetEscapedXMLString(valueBytes_)) continue;
    const Value value{at, valueBytes_.size() - at};
    // A repeated name takes the new value but keeps its index, so count grows with distinct names
    // only. A repeat without a text form was skipped above and leaves the earlier value standing.
    if (uint32_t* present = attributeMap_.Find(attribute)) {
      values_[*present] = value;
      continue;
    }
    if (!attributeMap_.InsertAbsent(attribute, count)) continue;
    if (values_.size() <= count) values_.resize(count + 1);
    values_[count] = value;
    ++count;
  }

  // A point is taken where the namespace differs from the enclosing element's. With elements of A,
  // A, B, A nested in that order, all but the second take one; an element without namespace takes
  // none.
  const bool point = name.ns != nullptr && (open_.empty() || open_.back().name.ns != name.ns);
  const uint32_t pointIndex = point ? points_.Take() : TN_XMLPointLists::kNone;
  // Upper bound of the record: type byte, then name, point and count, then two numbers and the
  // text per attribute. Two values of 5 and 9 bytes give 1 + 7 * kNumberMost + 14.
  size_t most = 1 + 3 * kNumberMost;
  for (uint32_t i = 0; i < count; ++i) most += 2 * kNumberMost + values_[i].size;
  Room(most);
  PutByte(kStart);
  PutName(name);
  PutNumber(point ? uint64_t{pointIndex} + 1 : 0);
  PutNumber(count);
  TN_XMLEntryList& own = lists_.Own();
  if (name.ns) own.Add(name.ns);
  attributeMap_.ForEach([&](const TN_XMLQName& attribute, uint32_t index) {
    PutName(attribute);
    PutText(std::string_view(valueBytes_).substr(values_[index].at, values_[index].size));
    if (attribute.ns) own.Add(attribute.ns);
  });
  if (texts_.size() <= open_.size()) texts_.resize(open_.size() + 1);
  texts_[open_.size()].clear();
  open_.push_back({name, pointIndex, lists_.Begin()});
}

void TN_XMLBinaryToText::EndGeneric() {
  // A copy, because it is still used after pop_back.
  const Open open = open_.back();
  const std::string& text = texts_[open_.size() - 1];
  Room(text.size() + 2 + kNumberMost);
  if (!text.empty()) {
    PutByte(kText);
    PutText(text);
  }
  PutByte(kEnd);
  // The namespaces gathered since Begin go into the point that the start record already names, so
  // the record itself needs no change.
  const auto [list, n] = lists_.End(open.list);
  points_.Fill(open.point, list, n);
  open_.pop_back();
  lists_.Close(open.list, open_.empty());
}

void TN_XMLBinaryToText::EndTyped() {
  // Kept in step with objects_: one index serves both in Write.
  singles_.push_back(single_.Only());
  objects_.push_back(typedRoot_);
  TN_XMLBasedObject* object = typedRoot_;
  typedRoot_ = typedCurrent_ = nullptr;
  Room(1 + kNumberMost);
  PutByte(kObject);
  PutNumber(objects_.size() - 1);
  // The enclosing generic element must also learn the namespaces used inside the object, as its
  // start tag is written before it.
  if (!open_.empty()) lists_.AddChild(scan_.FirstMet(*object, singles_.back()));
}

// ---- writing ----------------------------------------------------------------------------

void TN_XMLBinaryToText::Write(TN_XMLTextWriter& writer) {
  if (!blocks_.empty()) blocks_.back().used = static_cast<size_t>(end_ - blocks_.back().bytes.get());
  std::vector<TN_XMLQName> open;
  // No record lies across two blocks. A block is freed once the next but one is reached:
  // the attributes of a start record are read again after a look at the next block.
  size_t block = 0;
  const unsigned char* p = nullptr;
  const unsigned char* end = nullptr;
  auto next = [&]() -> bool {
    while (p == end) {
      if (block > 1) blocks_[block - 2].bytes.reset();
      if (block == blocks_.size()) return false;
      p = blocks_[block].bytes.get();
      end = p + blocks_[block].used;
      ++block;
    }
    return true;
  };
  while (next()) {
    switch (*p++) {
      case kStart: {
        const TN_XMLQName name = names_[GetNumber(p)];
        const uint64_t pointPlus = GetNumber(p);
        const uint32_t point = pointPlus == 0 ? TN_XMLPointLists::kNone : static_cast<uint32_t>(pointPlus - 1);
        const uint64_t count = GetNumber(p);
        attributeNames_.clear();
        // The attributes are passed over twice: the start tag takes all names before the first
        // value is written, so this marks where q starts again.
        const unsigned char* const first = p;
        for (uint64_t i = 0; i < count; ++i) {
          attributeNames_.push_back(names_[GetNumber(p)]);
          GetText(p);
        }
        // Every start record has its end record in the list, maybe in the next block.
        next();
        // An element with neither text nor children gets no end tag of its own: its end record is
        // skipped below and its name never enters open.
        const bool empty = *p == kEnd;
        const auto [list, n] = points_.Of(point);
        writer.WriteRecordStartTag(name, attributeNames_, list, n);
        const unsigned char* q = first;
        for (uint64_t i = 0; i < count; ++i) {
          const TN_XMLQName attribute = names_[GetNumber(q)];
          writer.WriteRecordAttribute(attribute, GetText(q));
        }
        writer.EndRecordStartTag(empty ? 0 : 1);
        if (empty)
          ++p;
        else
          open.push_back(name);
        break;
      }
      case kText:
        // Escaped already while reading; a second escaping would change the ampersands that the
        // first one put in.
        writer.WriteRaw(GetText(p));
        break;
      case kEnd:
        writer.WriteRecordEndTag(open.back(), 1);
        open.pop_back();
        break;
      default: {
        const size_t index = static_cast<size_t>(GetNumber(p));
        TN_XMLBasedObject* object = objects_[index];
        writer.WriteSubtree(*object, singles_[index]);
        // Emptied before the delete so that a later Clear does not free the tree again. If
        // WriteSubtree throws, the slot still holds the object for Clear.
        objects_[index] = nullptr;
        TN_XMLBasedObject::DeleteTree(object);
      }
    }
  }
}
