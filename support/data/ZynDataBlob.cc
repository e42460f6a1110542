// The property-blob reader and writer and the struct language.
#include "support/data/ZynDataBlob.h"

#include <cstring>
#include <map>

#include "support/core/Logger.h"
#include "support/data/ZynDataKinds.h"

namespace zyn {

// --- reader ---

namespace {
// Read at the moment of each check, so it affects every parser running on this thread, including
// ones built earlier, and no other thread.
thread_local bool strictReading = false;
}  // namespace

// Remembers the previous state, so leaving an inner scope does not switch off strict reading for
// an outer one.
StrictBlobReading::StrictBlobReading() : before_(strictReading) { strictReading = true; }
StrictBlobReading::~StrictBlobReading() { strictReading = before_; }
bool StrictBlobReading::on() { return strictReading; }

std::string_view BlobParser::need(size_t n) {
  // pos_ can lie past the end after readBlobData, so it is tested first; otherwise the unsigned
  // subtraction would wrap to a huge number and let the read through. On failure the position does
  // not move.
  if (pos_ > data_.size() || data_.size() - pos_ < n) throw BlobFormatError("blob data too short");
  std::string_view s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

namespace {
// Builds the number from its lowest byte up, whatever the host's byte order or the data's
// alignment. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
// others. The bytes FE FF give 0xFFFE, which is -2 as a 16-bit signed integer.
template <class T>
T LE(std::string_view b) {
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(b[i])) << (8 * i);
  return static_cast<T>(v);
}

std::string DropInvalidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    int n = Utf8Decode(s, i, cp);
    // Skips a single byte and tries again from the next one, so the valid text after a bad byte
    // survives: 'a', FF, 'b' becomes "ab".
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<size_t>(n)));
    i += static_cast<size_t>(n);
  }
  return out;
}
}  // namespace

std::uint32_t BlobParser::unpackUInt32() { return LE<std::uint32_t>(need(4)); }

// Reads up to a zero byte and steps over it; a last string without one takes the rest of the data.
// The position moves by the raw length, before invalid bytes are dropped, so the next field starts
// in the right place. An empty string still needs its zero byte: starting at the end throws.
std::string BlobParser::unpackString() {
  if (pos_ >= data_.size()) throw BlobFormatError("blob string starts past the end");
  size_t end = data_.find('\0', pos_);
  std::string_view raw;
  if (end == std::string_view::npos) {
    raw = data_.substr(pos_);
    pos_ = data_.size();
  } else {
    raw = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
  }
  return DropInvalidUtf8(raw);
}

ValPtr BlobParser::readBoolean() { return std::make_shared<BlobValBoolean>(Value(need(1)[0] != 0)); }
ValPtr BlobParser::readSInt32() { return std::make_shared<BlobValInteger>(Value(LE<std::int32_t>(need(4)))); }
ValPtr BlobParser::readUInt32() { return std::make_shared<BlobValUInt32>(Value(LE<std::uint32_t>(need(4)))); }
ValPtr BlobParser::readSInt16() { return std::make_shared<BlobValSInt16>(Value(LE<std::int16_t>(need(2)))); }
ValPtr BlobParser::readUInt16() { return std::make_shared<BlobValUInt16>(Value(LE<std::uint16_t>(need(2)))); }
ValPtr BlobParser::readFloat() {
  std::uint32_t bits = LE<std::uint32_t>(need(4));
  float f;
  // Copies the bit pattern instead of converting the number; the widening to double that follows
  // is exact.
  std::memcpy(&f, &bits, 4);
  return std::make_shared<BlobValFloat>(Value(static_cast<double>(f)));
}
ValPtr BlobParser::readString() { return std::make_shared<BlobValString>(Value(unpackString())); }
ValPtr BlobParser::readUTFString() { return std::make_shared<BlobValUTFString>(Value(unpackString())); }
ValPtr BlobParser::readDateTime() {
  return std::make_shared<BlobValDateTime>(Value(propDateTime2PyDate(LE<std::uint32_t>(need(4)))));
}

std::string BlobParser::readBlobData() {
  std::uint32_t n = unpackUInt32();
  // A claimed length past the end gives the shorter remainder; the position still moves past
  // the end so that any later read fails.
  size_t avail = data_.size() - std::min(pos_, data_.size());
  // With a claimed length of 10 and 4 bytes left, strict reading throws here. Otherwise the 4
  // bytes are returned and pos_ ends 6 past the end, which goes unnoticed if nothing more is read.
  if (strictReading && n > avail)
    throw BlobLengthPastEnd("blob length runs past the end of the data");
  std::string bytes(data_.substr(std::min(pos_, data_.size()), std::min<size_t>(n, avail)));
  pos_ += n;
  return bytes;
}

NodePtr BlobParser::readBlob(TreeNode* parent, const std::string& key) {
  return ClassifyBlob(parent, key, readBlobData());
}

// The type id stands before the value and alone decides how many bytes follow. An unknown id must
// throw, since without a known width the next entry cannot be found.
TreeEntry BlobParser::readVal(TreeNode* parent, const std::string& key) {
  std::uint32_t type = unpackUInt32();
  switch (type) {
    case propTypeBoolean: return readBoolean();
    case propTypeInteger: return readSInt32();
    case propTypeFloat: return readFloat();
    case propTypeString: return readString();
    case propTypeUTFString: return readUTFString();
    case propTypeDateTime: return readDateTime();
    case propTypeBlob: return readBlob(parent, key);
    case propTypeStringList: return readStringListVal(parent, key);
    default: throw BlobFormatError("unknown blob type id " + std::to_string(type));
  }
}

// Layout: a 32-bit count, then for each entry a zero-terminated key, a type id and the value. The
// count is checked before the loop, so a corrupt one is refused at once. Entries are handed over
// in the order of the data, repeated keys included.
std::shared_ptr<DictWrapper> BlobParser::readDict(TreeNode* parent, const std::string& key) {
  std::uint32_t count = unpackUInt32();
  if (count > kMaxBlobCount) throw BlobFormatError("blob count " + std::to_string(count) + " above 65535");
  TreeItems items;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string k = unpackString();
    items.emplace_back(k, readVal(parent, k));
  }
  return std::make_shared<DictWrapper>(parent, key, std::move(items));
}

std::shared_ptr<ListWrapper> BlobParser::readStringListVal(TreeNode* parent, const std::string& key) {
  std::uint32_t count = unpackUInt32();
  std::vector<TreeEntry> values;
  // Each string needs at least one byte, so the count cannot outgrow the data.
  if (count > data_.size() - std::min(pos_, data_.size()))
    throw BlobFormatError("string list count past the data");
  for (std::uint32_t i = 0; i < count; ++i) {
    values.emplace_back(readString());
    // Invalid UTF-8 has already been dropped here, so an entry made up only of such bytes counts
    // as empty too.
    if (strictReading && values.back().val->value().asText().empty())
      throw BlobFormatError("empty string-list entry");
  }
  return std::make_shared<ListWrapper>(parent, key, std::move(values));
}

// Unlike readStringListVal, this form has no count and takes all remaining data. The loop ends
// because each string consumes at least one byte.
std::shared_ptr<ListWrapper> BlobParser::readStringList(TreeNode* parent, const std::string& key) {
  std::vector<TreeEntry> values;
  while (!EOF_()) values.emplace_back(readString());
  return std::make_shared<ListWrapper>(parent, key, std::move(values));
}

// Keep these letters in step with IsCode: SplitFormat silently skips a letter missing there, while
// one known only there ends in the exception below.
ValPtr BlobParser::readCode(char code) {
  switch (code) {
    case 't': return readBoolean();
    case 'l': return readSInt32();
    case 'L': return readUInt32();
    case 'h': return readSInt16();
    case 'H': return readUInt16();
    case 's': return readString();
    case 'w': return readUTFString();
    default: throw BlobFormatError(std::string("unknown struct code ") + code);
  }
}

namespace {
struct FormatItem {
  std::string codes;  // one code, or the group's codes
  bool group = false;
  bool repeated = false;
};

bool IsCode(char c) { return std::string_view("tlLhHsw").find(c) != std::string_view::npos; }

// Splits a format into the items that unpack pairs with field names. "(Ls)*sLLLww*" gives seven:
// the repeated group Ls, then s, L, L, L, w and a repeated w. Characters that are not codes are
// skipped. The group runs from the first opening to the last closing parenthesis, so a format can
// hold one group at most.
std::vector<FormatItem> SplitFormat(std::string_view format) {
  std::vector<FormatItem> items;
  size_t open = format.find('('), close = format.rfind(')');
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '(' && open != std::string_view::npos && close != std::string_view::npos && close > i) {
      FormatItem item;
      item.group = true;
      for (char g : format.substr(i + 1, close - i - 1))
        if (IsCode(g)) item.codes += g;
      // Jumps to the closing parenthesis, so that the group's codes are not read again as single
      // items.
      i = close;
      if (i + 1 < format.size() && format[i + 1] == '*') {
        item.repeated = true;
        ++i;
      }
      items.push_back(item);
    } else if (IsCode(c)) {
      FormatItem item;
      item.codes = std::string(1, c);
      if (i + 1 < format.size() && format[i + 1] == '*') {
        item.repeated = true;
        ++i;
      }
      items.push_back(item);
    }
  }
  return items;
}
}  // namespace

// Reads the fields in format order, pairing items and names by position, so their counts must
// agree before anything is read. A repeated item starts with a 32-bit count and becomes a list; a
// plain group becomes one dictionary. Bytes after the last field stay unread and raise no error.
std::shared_ptr<DictWrapper> BlobParser::unpack(std::string_view format, const std::vector<Field>& fields,
                                                TreeNode* parent, const std::string& key) {
  auto items = SplitFormat(format);
  if (items.empty()) throw BlobFormatError("struct format without items");
  if (items.size() != fields.size()) throw BlobFormatError("struct format and field names differ in count");
  auto readRecord = [&](const FormatItem& item, const Field& field, const std::string& recKey) {
    // Checked for each record, so a repeated group with a count of 0 does not reveal a mismatch.
    if (item.codes.size() != field.groupFields.size())
      throw BlobFormatError("struct group and its field names differ in count");
    TreeItems rec;
    std::vector<std::string> order;
    for (size_t j = 0; j < item.codes.size(); ++j) {
      rec.emplace_back(field.groupFields[j], readCode(item.codes[j]));
      order.push_back(field.groupFields[j]);
    }
    return std::make_shared<DictWrapper>(parent, recKey, std::move(rec), std::move(order));
  };
  TreeItems out;
  std::vector<std::string> order;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const auto& field = fields[i];
    if (item.group && item.repeated) {
      std::uint32_t n = unpackUInt32();
      // A coarse bound against the whole data, not the remainder. A count that passes but is still
      // too large fails in the reads, once the data runs out.
      if (n > data_.size()) throw BlobFormatError("struct record count past the data");
      std::vector<TreeEntry> recs;
      // Records have no names of their own, so their position serves as key: "0", "1" and so on.
      for (std::uint32_t r = 0; r < n; ++r) recs.emplace_back(readRecord(item, field, std::to_string(r)));
      out.emplace_back(field.name, std::make_shared<ListWrapper>(parent, field.name, std::move(recs)));
    } else if (item.group) {
      out.emplace_back(field.name, readRecord(item, field, field.name));
    } else if (item.repeated) {
      std::uint32_t n = unpackUInt32();
      if (n > data_.size()) throw BlobFormatError("struct value count past the data");
      std::vector<TreeEntry> vals;
      for (std::uint32_t r = 0; r < n; ++r) vals.emplace_back(readCode(item.codes[0]));
      out.emplace_back(field.name, std::make_shared<ListWrapper>(parent, field.name, std::move(vals)));
    } else {
      out.emplace_back(field.name, readCode(item.codes[0]));
    }
    order.push_back(field.name);
  }
  return std::make_shared<DictWrapper>(parent, key, std::move(out), std::move(order));
}

const std::vector<BlobStruct>& BlobStructs() {
  // Each row needs as many fields as its format has items, and each group as many names as codes,
  // or unpack throws. Field order is the order of the bytes: "HHHH" reads Major from the first two
  // of eight. A row without property keys does not appear in BlobStructMap and is found by name
  // only.
  static const std::vector<BlobStruct> table = {
      {"RIOColorData",
       "(Ls)*sLLLww*",
       {BlobParser::Field("Colors", {"i", "color"}), "NeutralDensity", "InkType", "ColorType",
        "Policy", "MapTo", "LinkWith"},
       {}},
      {"JOBScheduleDepencies",
       "(sts)*",
       {BlobParser::Field("Depencies", {"GroupID", "FixTP", "TPID"})},
       {"JB_SD"}},
      {"Framework_Version",
       "HHHH",
       {"Major", "Minor", "Patch", "Build"},
       {"_!_vnd_!_", "_!_vnv_!_", "!@#_data", "!@#_view", "PE_VCFG",
        "PE_SIGNATURE_PREFIX_image_ver", "PE_SIGNATURE_PREFIX_output_ver", "PR_R7"}},
  };
  return table;
}

// The reference points into the static table, so callers may keep it.
const BlobStruct& BlobStructNamed(std::string_view name) {
  for (const auto& s : BlobStructs())
    if (s.name == name) return s;
  throw KeyError("no blob layout " + std::string(name));
}

const std::map<std::string, std::string, std::less<>>& BlobStructMap() {
  static const auto map = [] {
    std::map<std::string, std::string, std::less<>> m;
    // Inverts the table, from property key to layout name. If two layouts listed the same key, the
    // later row would win.
    for (const auto& s : BlobStructs())
      for (const auto& k : s.propertyKeys) m[k] = s.name;
    return m;
  }();
  return map;
}

// --- writer ---

std::string blopper::packUInt32(std::uint32_t v) {
  std::string s(4, '\0');
  // Lowest byte first, the order LE reads: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The cast keeps the bit pattern, so -1 is written as FF FF FF FF and readSInt32 gives -1 again.
std::string blopper::packSInt32(std::int32_t v) { return packUInt32(static_cast<std::uint32_t>(v)); }
std::string blopper::packUInt16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string blopper::packSInt16(std::int16_t v) { return packUInt16(static_cast<std::uint16_t>(v)); }
// Appends a char, because the literal "\0" would count as an empty string and add no terminator.
std::string blopper::packString(std::string_view text) { return std::string(text) + '\0'; }

namespace {
std::string ClassName(const TreeVal& x) { return x.typeStr(); }

// Must run before the narrowing casts in blop, which would otherwise wrap silently: 70000 as an
// unsigned 16-bit value would be written as 4464. Booleans are converted separately because asInt
// accepts Int only.
std::int64_t CheckRange(const TreeVal& x, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = x.value().isBool() ? x.value().asBool() : x.value().asInt();
  if (v < lo || v > hi) throw BlobUnsupportedKind(x.typeStr() + " value out of its range: " + std::to_string(v));
  return v;
}
}  // namespace

// The first matching class decides the width, so a class derived from another one tested here must
// be tested before its base. The bytes carry no type id; blopDict adds that where it is needed.
std::string blopper::blop(const TreeVal& x) const {
  if (dynamic_cast<const BlobValBoolean*>(&x)) return std::string(1, x.value().truthy() ? '\x01' : '\x00');
  if (dynamic_cast<const BlobValInteger*>(&x))
    return packSInt32(static_cast<std::int32_t>(CheckRange(x, INT32_MIN, INT32_MAX)));
  if (dynamic_cast<const BlobValUInt32*>(&x))
    return packUInt32(static_cast<std::uint32_t>(CheckRange(x, 0, UINT32_MAX)));
  if (dynamic_cast<const BlobValUInt16*>(&x))
    return packUInt16(static_cast<std::uint16_t>(CheckRange(x, 0, UINT16_MAX)));
  if (dynamic_cast<const BlobValSInt16*>(&x))
    return packSInt16(static_cast<std::int16_t>(CheckRange(x, INT16_MIN, INT16_MAX)));
  if (dynamic_cast<const BlobValString*>(&x)) return packString(x.value().asText());
  throw BlobUnsupportedKind("cannot write a blob value of kind " + ClassName(x));
}

std::string blopper::blop(const TreeNode& x) const {
  // Lists (string lists, repeated struct fields) have no form the writer knows; writing them
  // as dictionaries would change their kind.
  if (dynamic_cast<const ListWrapper*>(&x)) throw BlobUnsupportedKind("cannot write a list blob value");
  if (auto d = dynamic_cast<const DictWrapper*>(&x)) return blopDict(*d);
  if (auto u = dynamic_cast<const Blob_Unknown*>(&x)) return u->bytes();
  // The cast is needed because getBlobVal is called on a non-const object.
  if (auto b = dynamic_cast<const Blob_XMLBin*>(&x)) return const_cast<Blob_XMLBin*>(b)->getBlobVal();
  throw BlobUnsupportedKind("cannot write a blob node of kind " + const_cast<TreeNode&>(x).getTreeIcon());
}

std::string blopper::blop(const TreeEntry& x) const {
  if (x.node) return blop(*x.node);
  if (x.val) return blop(*x.val);
  throw BlobUnsupportedKind("cannot write an empty blob entry");
}

// Writes the layout readDict reads. A single boolean entry "A" takes 11 bytes: 4 for the count, 2
// for the key with its terminator, 4 for the type id and 1 for the value.
std::string blopper::blopDict(const DictWrapper& x) const {
  auto items = x.getItems();
  // Sorting by key makes the output independent of the order in which the entries are held, so a
  // dictionary read in another order is not reproduced byte for byte.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The same limit as in readDict, which would refuse a larger count.
  if (items.size() > kMaxBlobCount) throw BlobUnsupportedKind("blob dictionary with more than 65535 entries");
  std::string out = packUInt32(static_cast<std::uint32_t>(items.size()));
  for (const auto& [k, v] : items) {
    std::uint32_t type;
    // Picks the id that readVal will switch on. A kind without a branch here must throw, because
    // the reader could not tell how to read its bytes.
    if (v.val && dynamic_cast<const BlobValBoolean*>(v.val.get())) type = propTypeBoolean;
    else if (v.val && dynamic_cast<const BlobValInteger*>(v.val.get())) type = propTypeInteger;
    else if (v.val && dynamic_cast<const BlobValString*>(v.val.get())) type = propTypeString;
    else if (v.node && ((dynamic_cast<const DictWrapper*>(v.node.get()) &&
                         !dynamic_cast<const ListWrapper*>(v.node.get())) ||
                        dynamic_cast<const Blob_XMLBin*>(v.node.get()) ||
                        dynamic_cast<const Blob_Unknown*>(v.node.get())))
      type = propTypeBlob;
    else
      throw BlobUnsupportedKind("cannot write the blob entry " + k + " of kind " +
                                (v.val ? v.val->typeStr() : v.node ? v.node->getTreeIcon() : "none"));
    out += packString(k);
    out += packUInt32(type);
    std::string payload = blop(v);
    // Only blobs get a length, which readBlobData expects; the other kinds end by their fixed
    // width or terminator. A nested empty dictionary is written as the length 4 followed by its
    // four-byte count of 0.
    if (type == propTypeBlob) {
      if (payload.size() > UINT32_MAX) throw BlobUnsupportedKind("nested blob too large");
      out += packUInt32(static_cast<std::uint32_t>(payload.size()));
    }
    out += payload;
  }
  return out;
}

std::string makeBlob(const TreeEntry& x) { return blopper().blop(x); }

// Joins the values without names, type ids or counts, so the caller must pass them in the order of
// the struct format. Four unsigned 16-bit values give the eight bytes of an "HHHH" layout.
std::string makeBlobStruct(const std::vector<TreeEntry>& values) {
  blopper b;
  std::string out;
  for (const auto& v : values) out += b.blop(v);
  return out;
}

}  // namespace zyn
