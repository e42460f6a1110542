// Blob kinds and ClassifyBlob.
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/data/ZynDataGraph.h"
#include "support/data/ZynDataKinds.h"
#include "support/data/ZynDataPS.h"
#include "support/xml/ZynXML.h"
#include "platform/WinError.h"
#include "platform/ZynITF.h"

namespace zyn {

namespace fs = std::filesystem;

// --- seams ---

namespace {
// The function-local static is built on first use, so a setter called during another file's static
// initialization still finds it ready.
TranslatedStringRenderer& Renderer() {
  static TranslatedStringRenderer r;
  return r;
}
// The entries are lower case with the leading dot, because ClassifyFile lowers a file's extension
// and compares it dot included.
std::vector<std::string>& TicketExts() {
  static std::vector<std::string> e = {".jdf", ".xjdf"};
  return e;
}
}  // namespace

void SetTrStrSubstitute(TranslatedStringRenderer renderer) { Renderer() = std::move(renderer); }

// SetTrStrSubstitute has to run first. Reading a button blob with at least one button comes
// through here, so it fails with UsageError until a renderer is set.
std::string TrStrSubstitute(std::string_view data) {
  if (!Renderer()) throw UsageError("TrStrSubstitute: the library is not loaded");
  return Renderer()(data);
}

// This replaces the whole list, defaults included. An entry with capitals or without its dot would
// match no file.
void SetJobTicketExtensions(std::vector<std::string> extensions) { TicketExts() = std::move(extensions); }
const std::vector<std::string>& JobTicketExtensions() { return TicketExts(); }

// --- base ---

BlobBase::BlobBase(TreeNode* parent, std::string key, std::string bytes)
    : TreeNode(parent, std::move(key)), bytes_(std::move(bytes)) {}

// The type comes from the subclass, so a 12-byte graph under the key K reads "K (Graph / 12
// bytes)". The size is that of the held bytes, not of an edited value.
std::string BlobBase::getTreeLabel() {
  return key() + " (" + getType() + " / " + std::to_string(bytes_.size()) + " bytes)";
}

// The extension is ignored here and the held bytes are written as they are; a kind that can
// convert, such as Blob_XMLBin, overrides this.
void BlobBase::saveAs(const std::string& fileName, const std::string&) { WriteBinaryFile(fileName, bytes_); }

Value Blob_Unknown::asPy() { return Value("<" + std::to_string(bytes_.size()) + " bytes>"); }

// --- XML ---

std::vector<NodePtr> Blob_XML::getTreeChildren() {
  // The document is parsed on first demand and kept, so later calls return the same nodes and
  // edits to them last. getXMLData lets a subclass decode its bytes first. If parsing throws,
  // children_ stays unset and the next call tries again.
  if (!children_) children_ = std::vector<NodePtr>{ClassifyXML(this, ParseBytes(getXMLData()))};
  return *children_;
}

// Remembering the child switches getBlobVal from the stored bytes to the child's own output; the
// base call then does the usual handling.
void Blob_XML::setDirtyChild(TreeNode* child) {
  changed_ = child;
  TreeNode::setDirtyChild(child);
}

// An unedited document returns its original bytes unchanged, so reading and writing back alters
// nothing. bytes_ is not updated by an edit.
std::string Blob_XML::getBlobVal() { return changed_ ? changed_->getBlobVal() : bytes_; }

std::string Blob_XMLBin::getXMLData() { return FromBinaryXML(bytes_); }

// Just the exact extension ".xml" asks for the text form; anything else, including ".XML", writes
// the binary bytes.
void Blob_XMLBin::saveAs(const std::string& fileName, const std::string& ext) {
  if (ext == ".xml") WriteBinaryFile(fileName, getXMLData());
  else WriteBinaryFile(fileName, bytes_);
}

// Decoding happens before the base class gets the data, so the node holds XML text and its size is
// the decoded one, not that of the file.
Blob_JobTicket::Blob_JobTicket(TreeNode* parent, std::string key, std::string bytes)
    : Blob_XML(parent, std::move(key), XMLDataFromData(bytes)) {}

// The type is the key's extension in capitals without the dot: "job.xjdf" gives "XJDF", and a key
// without an extension gives an empty text.
std::string Blob_JobTicket::getType() const {
  std::string ext = fs::path(key()).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The cast is needed because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// Throwing here, before any child is recorded, stops an edit from being taken up; getBlobVal
// refuses to write for the same reason.
void Blob_JobTicket::setDirtyChild(TreeNode*) {
  throw UnsupportedOperation("job tickets are read-only");
}

std::string Blob_JobTicket::getBlobVal() { throw UnsupportedOperation("job tickets are read-only"); }

// --- MIME and ZIP ---

std::vector<NodePtr> Blob_MIME::getTreeChildren() {
  // The parts are read once. Later calls return a new list of pointers to the same nodes, so edits
  // made through them are kept.
  if (children_) return *children_;
  std::istringstream in(bytes_, std::ios::binary);
  // The parser reports each part as an offset and a size. They are used on bytes_ below, so the
  // stream has to start at the first byte of bytes_.
  ZynMimeParser parser(in);
  auto [parts, footers] = parser.parse();
  std::vector<NodePtr> kids;
  std::map<std::string, std::string> types;
  // Counts every part, named or not, so a nameless third part becomes part-003 even when the first
  // two have names.
  int counter = 0;
  for (const auto& p : parts) {
    ++counter;
    std::string name = p.headers.get("Content-ID");
    std::string type = p.headers.get("Content-Type");
    if (name.empty()) {
      // A file name in Content-Disposition or in the type's name parameter.
      for (const char* h : {"Content-Disposition", "Content-Type"}) {
        std::string v = p.headers.get(h);
        for (const char* param : {"filename=", "name="}) {
          auto at = v.find(param);
          // The first hit wins: Content-Disposition before Content-Type, and "filename=" before
          // "name=". The order of the two parameters matters because "name=" is also found inside
          // "filename=".
          if (at == std::string::npos || !name.empty()) continue;
          std::string rest = v.substr(at + std::string_view(param).size());
          // The value ends at the next semicolon and loses its quotes: attachment;
          // filename="a.pdf"; size=3 gives a.pdf.
          rest = rest.substr(0, rest.find(';'));
          rest.erase(std::remove(rest.begin(), rest.end(), '"'), rest.end());
          name = rest;
        }
      }
    }
    if (name.empty()) {
      std::string ext = ExtensionForContentType(type);
      char buf[32];
      std::snprintf(buf, sizeof buf, "part-%03d", counter);
      name = buf + (ext.empty() ? std::string(".bin") : ext);
    }
    // The transfer encoding is undone first, since ClassifyBlob judges the leading bytes and would
    // not recognize an encoded payload.
    std::string payload =
        DecodeTransferEncoding(p.headers.get("Content-Transfer-Encoding"), std::string_view(bytes_).substr(p.start, p.size));
    kids.push_back(ClassifyBlob(this, name, std::move(payload)));
    types[name] = type;
  }
  // Both members are set after the last part succeeded, so an error in any part leaves the node
  // unread and not half filled.
  types_ = std::move(types);
  children_ = std::move(kids);
  return *children_;
}

// The message is rebuilt from the children, so their edits are included. getTreeChildren must run
// before types_ is used, because it fills that map; the loop's range expression sees to it.
std::string Blob_MIME::getBlobVal() {
  Multipart mp;
  for (const auto& child : getTreeChildren())
    mp.attach(std::make_shared<SubPart>(child->getBlobVal(), child->key(), types_[child->key()]));
  return mp.asData();
}

namespace {
// Closes the archive on every way out, exceptions included. zip_discard drops it without writing
// anything back.
struct ZipArchive {
  zip_t* z = nullptr;
  ~ZipArchive() {
    if (z) zip_discard(z);
  }
};
}  // namespace

std::vector<NodePtr> Blob_Zip::getTreeChildren() {
  if (children_) return *children_;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with bytes_: libzip reads it in place and does not free it, so bytes_
  // must not change while the archive is open.
  zip_source_t* src = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &err);
  if (!src) throw BlobFormatError("cannot open the ZIP blob");
  ZipArchive a;
  a.z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!a.z) {
    // A successful open hands the source to the archive, so it is freed here only because the open
    // failed. The message is copied before zip_error_fini, which releases its text.
    zip_source_free(src);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw BlobFormatError("ZIP blob is not a valid archive: " + msg);
  }
  zip_error_fini(&err);
  std::vector<NodePtr> kids;
  zip_int64_t n = zip_get_num_entries(a.z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(a.z, static_cast<zip_uint64_t>(i), 0, &st) != 0) throw BlobFormatError("bad ZIP entry");
    // The claimed size is checked while reading; it never sizes a buffer on its own.
    zip_file_t* f = zip_fopen_index(a.z, static_cast<zip_uint64_t>(i), 0);
    if (!f) throw BlobFormatError(std::string("cannot read the ZIP member ") + st.name);
    std::string data;
    char buf[65536];
    zip_int64_t got;
    // 1 GiB of unpacked data per member. The check follows each append of at most 64 KiB, so a
    // member that unpacks far beyond its stored size is stopped soon after the limit.
    constexpr size_t kMaxMember = size_t(1) << 30;
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
      data.append(buf, static_cast<size_t>(got));
      if (data.size() > kMaxMember) {
        zip_fclose(f);
        throw BlobFormatError("ZIP member too large");
      }
    }
    zip_fclose(f);
    // zip_fread returns 0 at the end and a negative value on failure, and both end the loop.
    // Without this check a damaged member would pass as a shorter one.
    if (got < 0) throw BlobFormatError(std::string("cannot read the ZIP member ") + st.name);
    kids.push_back(ClassifyBlob(this, st.name, std::move(data)));
  }
  // Stored after all members were read, so a failure leaves the node unread.
  children_ = std::move(kids);
  return *children_;
}

void Blob_Zip::setDirtyChild(TreeNode*) { throw UnsupportedOperation("ZIP blobs are read-only"); }

// --- string lists ---

Blob_StringList::Blob_StringList(TreeNode* parent, std::string key, std::string bytes, bool isPG)
    : BlobBase(parent, std::move(key), std::move(bytes)), isPG_(isPG) {
  // The two forms differ in whether a count stands before the strings. isPG_ is kept because
  // getBlobVal has to write the same form again.
  BlobParser p(bytes_);
  list_ = isPG_ ? p.readStringListVal(this, this->key()) : p.readStringList(this, this->key());
}

// Entries without a single value are refused too, so callers may use the result without a null
// check.
ValPtr Blob_StringList::at(const std::string& index) const {
  const TreeEntry* e = list_->find(index);
  if (!e || !e->val) throw IndexError("no string at index " + index);
  return e->val;
}

Value Blob_StringList::getPropertyValue(const std::string& index) { return at(index)->value(); }

// The value is turned into text first, so a number is stored as its digits. The node is marked
// dirty after the update, so a refused one leaves it unmarked.
std::string Blob_StringList::updatePropertyValue(const std::string& index, const Value& value) {
  at(index)->update(Value(value.str()));
  markDirty();
  return value.str();
}

// Items are packed again in list order. An empty list gives four zero bytes with isPG_ and no
// bytes without it.
std::string Blob_StringList::getBlobVal() {
  auto items = list_->getItems();
  std::string out = isPG_ ? blopper::packUInt32(static_cast<std::uint32_t>(items.size())) : std::string();
  for (const auto& [k, v] : items) out += blopper::packString(v.val->value().asText());
  return out;
}

// --- dictionaries and records ---

Blob_Dict::Blob_Dict(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  // Parsing belongs to construction: bytes that are no dictionary make the constructor throw, and
  // ClassifyBlob relies on that when it tries this kind first.
  BlobParser p(bytes_);
  dict_ = p.readDict(this, "");
}

Blob_Struct::Blob_Struct(TreeNode* parent, std::string key, std::string bytes, const BlobStruct& layout)
    : BlobBase(parent, std::move(key), std::move(bytes)), layout_(layout) {
  // A record that does not fit the layout throws from here, which ClassifyNotDict uses as its
  // test.
  BlobParser p(bytes_);
  record_ = p.unpack(layout_.format, layout_.fields, this->parent(), this->key());
}

// An entry holds either a single value or a node, so a group or list field is returned as its
// node's whole value.
Value Blob_Struct::getPropertyValue(const std::string& field) {
  const TreeEntry* e = record_->find(field);
  if (!e) throw KeyError("no field " + field);
  if (e->val) return e->val->value();
  return e->node->asPy();
}

// Only single values can be replaced; groups and lists are refused. The result is the text of the
// stored value, which can differ in form from the one passed in.
std::string Blob_Struct::updatePropertyValue(const std::string& field, const Value& value) {
  const TreeEntry* e = record_->find(field);
  if (!e) throw KeyError("no field " + field);
  if (!e->val) throw UnsupportedOperation("field " + field + " is not a single value");
  e->val->update(value);
  markDirty();
  return e->val->valStr();
}

// Fields are written in the order of the layout, not of the record, because the format has no
// names and position alone tells the fields apart.
std::string Blob_Struct::getBlobVal() {
  std::vector<TreeEntry> values;
  for (const auto& f : layout_.fields) {
    const TreeEntry* e = record_->find(f.name);
    if (!e) throw KeyError("missing field " + f.name);
    values.push_back(*e);
  }
  return makeBlobStruct(values);
}

// --- buttons ---

Blob_Buttons::Blob_Buttons(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  BlobParser p(bytes_);
  std::uint32_t count = p.unpackUInt32();
  // Each button has at least its 4-byte length, so a count above the blob's size cannot be met and
  // is refused at once.
  if (count > bytes_.size()) throw BlobFormatError("button count past the data");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string b = p.readBlobData();
    // Outside strict reading a length past the end is tolerated and the shorter remainder
    // returned; the position shows this, so such a button is an error in both modes.
    if (p.position() > bytes_.size()) throw BlobFormatError("button data past the end");
    if (b.size() < 4) throw BlobFormatError("button text too short");
    // The first four bytes are not part of the text, but they stay in the stored bytes, which asPy
    // hands out whole.
    std::string text = TrStrSubstitute(std::string_view(b).substr(4));
    // Texts act as unique keys in order of first appearance: a repeated text keeps its place and
    // takes the later bytes.
    auto it = std::find_if(buttons_.begin(), buttons_.end(), [&](const auto& e) { return e.first == text; });
    if (it != buttons_.end()) it->second = b;
    else buttons_.emplace_back(text, b);
  }
}

std::vector<NodeProperty> Blob_Buttons::getNodeProperties() {
  std::vector<NodeProperty> props;
  for (const auto& [text, b] : buttons_) props.emplace_back(text, std::make_shared<BlobValString>(Value(text)));
  return props;
}

Value Blob_Buttons::asPy() {
  Dict d;
  for (const auto& [text, b] : buttons_) d.set(Value(text), Value(Bytes(b)));
  return Value(std::move(d));
}

Blob_DifferentProcessing::Blob_DifferentProcessing(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  // The blob is a zero-terminated string followed by a length and that many bytes, so the two
  // reads must stay in this order.
  BlobParser p(bytes_);
  tpGroupID_ = p.unpackString();
  std::string inner = p.readBlobData();
  if (p.position() > bytes_.size()) throw BlobFormatError("different-processing blob too short");
  // The inner blob is classified under the same key with this node as its parent, and it counts as
  // one more level of nesting.
  inner_ = ClassifyBlob(this, this->key(), std::move(inner));
}

// The cast also accepts subclasses, so a binary XML inside is decoded by its own getXMLData.
std::string Blob_DifferentProcessing::getXMLData() {
  if (auto x = std::dynamic_pointer_cast<Blob_XML>(inner_)) return x->getXMLData();
  throw UnsupportedOperation("different processing without XML");
}

// --- classification ---

namespace {
// Consulted after the leading bytes and the layout names, so a listed key whose data starts with
// "<?xml" still becomes XML.
const std::map<std::string, std::string, std::less<>>& BlobClassMap() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"PE_P5", "Blob_Dict"},         {"ThirdPartyVersionInfoKey", "Blob_Dict"},
      {"JB_DKRN", "Blob_Dict"},       {"JB_DRN", "Blob_Dict"},
      {"OPER_DPD", "Blob_Dict"},      {"OPER_NST", "Blob_Dict"},
      {"W_PS", "Blob_Dict"},          {"OPER_PD", "Blob_Dict"},
      {"PE_GROUP_GRAPH", "Blob_Graph"}, {"OPER_GRAPH", "Blob_Graph"},
      {"Not_Btns2", "Blob_Buttons"}};
  return m;
}

NodePtr MakeByClass(const std::string& cls, TreeNode* parent, const std::string& key, std::string bytes) {
  if (cls == "Blob_Dict") return std::make_shared<Blob_Dict>(parent, key, std::move(bytes));
  if (cls == "Blob_Graph") return std::make_shared<Blob_Graph>(parent, key, std::move(bytes));
  if (cls == "Blob_Buttons") return std::make_shared<Blob_Buttons>(parent, key, std::move(bytes));
  return std::make_shared<Blob_DifferentProcessing>(parent, key, std::move(bytes));
}

// Rules decided by the leading bytes alone, in order; `blobOnly` ones do not apply to files.
struct MagicRule {
  std::string_view prefix;
  bool blobOnly;
  NodePtr (*make)(TreeNode* parent, const std::string& key, std::string&& bytes);
};
template <class Kind>
NodePtr Make(TreeNode* parent, const std::string& key, std::string&& bytes) {
  return std::make_shared<Kind>(parent, key, std::move(bytes));
}
// The first match wins. No prefix here begins another one, so the order has no effect yet; a new
// longer prefix that starts with an existing one has to stand before it.
constexpr MagicRule kMagicRules[] = {
    {"TARNXMLBIN", false, Make<Blob_XMLBin>},
    {"<?xml", false, Make<Blob_XML>},
    {"MIME", false, Make<Blob_MIME>},
    {"A_LAUNCH::", true, Make<Blob_String>},
    {"C_LAUNCH::", true, Make<Blob_String>},
    {"LAUNCH::", true, Make<Blob_String>},
    {"PK", false, Make<Blob_Zip>},
    {"\t<<", false, Make<Blob_PSDict>},
    {"\x89PNG", false, Make<Blob_PNG>},
};

const MagicRule* MagicOf(std::string_view bytes, bool forFile) {
  for (const MagicRule& r : kMagicRules)
    if ((!forFile || !r.blobOnly) && StartsWith(bytes, r.prefix)) return &r;
  return nullptr;
}

// Null when no rule matches.
NodePtr ByMagic(TreeNode* parent, const std::string& key, std::string& bytes, bool forFile) {
  // The bytes are moved out only when a rule matches. On null they are untouched, and the callers
  // go on using them.
  const MagicRule* r = MagicOf(bytes, forFile);
  return r ? r->make(parent, key, std::move(bytes)) : nullptr;
}
}  // namespace

namespace {
// Nested blobs classify recursively; a bound keeps hostile nesting from exhausting the stack.
constexpr int kMaxBlobNesting = 100;
// One count per thread, so blobs read in parallel do not use up each other's depth.
thread_local int blobNesting = 0;
// The check comes before the increment, and a throwing constructor runs no destructor, so the
// count stays balanced. One hundred levels pass and the next one throws.
struct NestingGuard {
  NestingGuard() {
    if (blobNesting >= kMaxBlobNesting) throw BlobFormatError("blobs nested too deeply");
    ++blobNesting;
  }
  ~NestingGuard() { --blobNesting; }
};
}  // namespace

// Tells ClassifyBlob whether to try a dictionary: not at all, as the sole choice, or first with a
// fallback. Known leading bytes and layout names outrank the key's class, so a "PE_P5" blob
// starting with "MIME" is not read as a dictionary.
BlobDictRule DictRuleOf(const TreeNode* parent, const std::string& key, std::string_view bytes) {
  if (bytes.empty() || MagicOf(bytes, false) || BlobStructMap().count(key))
    return BlobDictRule::Never;
  if (auto it = BlobClassMap().find(key); it != BlobClassMap().end())
    return it->second == "Blob_Dict" ? BlobDictRule::Only : BlobDictRule::Never;
  if (parent && parent->key() == "OPER_DPD") return BlobDictRule::Never;
  // Below 10 bytes not even one entry fits: 4 for the count, 1 for an empty key's terminator, 4
  // for the type id and at least 1 of payload.
  return bytes.size() < 10 ? BlobDictRule::Never : BlobDictRule::First;
}

// The last attempt once the dictionary reading has failed. A format or text error just means the
// layout does not fit and leads to Blob_Unknown, while other errors are logged and passed on.
NodePtr ClassifyNotDict(TreeNode* parent, const std::string& key, std::string bytes) {
  try {
    // A copy is passed because the bytes are needed again if this attempt throws.
    return std::make_shared<Blob_Struct>(parent, key, bytes, BlobStructNamed("RIOColorData"));
  } catch (const BlobFormatError&) {
  } catch (const TextDecodeError&) {
  } catch (const std::exception& e) {
    Print(std::string("ClassifyBlob ") + key + ": " + e.what());
    throw;
  }
  return std::make_shared<Blob_Unknown>(parent, key, std::move(bytes));
}

// The tests run from the surest to the weakest: type id, dictionary rule, leading bytes, key,
// parent, size. Moving one changes the kind of blobs that meet several. A kind chosen by type id
// or key has no fallback, so its format error reaches the caller.
NodePtr ClassifyBlob(TreeNode* parent, const std::string& key, std::string bytes,
                     std::optional<std::uint32_t> typeID, bool isPG) {
  NestingGuard guard;
  if (typeID && *typeID == propTypeStringList)
    return std::make_shared<Blob_StringList>(parent, key, std::move(bytes), isPG);
  switch (DictRuleOf(parent, key, bytes)) {
    case BlobDictRule::Only:
      return std::make_shared<Blob_Dict>(parent, key, std::move(bytes));
    case BlobDictRule::First:
      try {
        // The bytes are copied, not moved, since ClassifyNotDict needs them after a failed
        // attempt.
        return std::make_shared<Blob_Dict>(parent, key, bytes);
      } catch (const BlobLengthPastEnd&) {
        throw;  // strict reading: fails the whole blob, at every level
      } catch (const BlobFormatError&) {
      } catch (const std::exception& e) {
        Print(std::string("ClassifyBlob ") + key + ": " + e.what());
        throw;
      }
      return ClassifyNotDict(parent, key, std::move(bytes));
    case BlobDictRule::Never:
      break;
  }
  // Only blobs with the rule Never get this far; the other two have returned or thrown.
  if (bytes.empty()) return std::make_shared<Blob_Empty>(parent, key, std::move(bytes));
  if (NodePtr n = ByMagic(parent, key, bytes, false)) return n;
  const auto& structs = BlobStructMap();
  if (auto it = structs.find(key); it != structs.end())
    return std::make_shared<Blob_Struct>(parent, key, std::move(bytes), BlobStructNamed(it->second));
  if (auto it = BlobClassMap().find(key); it != BlobClassMap().end())
    return MakeByClass(it->second, parent, key, std::move(bytes));
  if (parent && parent->key() == "OPER_DPD")
    return std::make_shared<Blob_DifferentProcessing>(parent, key, std::move(bytes));
  // With no other hint, exactly 8 bytes are read as this layout. DictRuleOf sends such short data
  // here without trying a dictionary.
  if (bytes.size() == 8)
    return std::make_shared<Blob_Struct>(parent, key, std::move(bytes),
                                         BlobStructNamed("Framework_Version"));
  return std::make_shared<Blob_Unknown>(parent, key, std::move(bytes));
}

// Leading bytes decide before the extension: a .jdf file that starts with "<?xml" becomes a plain
// Blob_XML, and one without known leading bytes becomes a job ticket.
NodePtr ClassifyFile(TreeNode* parent, const std::string& fileName) {
  fs::path p(fileName);
  std::string key = p.filename().string();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw OSError("cannot open " + fileName);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (NodePtr n = ByMagic(parent, key, bytes, true)) return n;
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto& tickets = JobTicketExtensions();
  if (!ext.empty() && std::find(tickets.begin(), tickets.end(), ext) != tickets.end())
    return std::make_shared<Blob_JobTicket>(parent, key, std::move(bytes));
  // The wrapper gets a text with name and size; the content read here is dropped.
  return std::make_shared<UnknownFileWrapper>(parent, key,
                                              key + " (" + std::to_string(bytes.size()) + " bytes)");
}

// Turns any of three forms into XML text: plain XML passes through, binary XML is converted, and
// everything else is decoded first.
std::string XMLDataFromData(std::string_view data) {
  std::string d(data);
  if (!StartsWith(d, "<?xml") && !StartsWith(d, "TARNXMLBIN")) {
    try {
      d = platform::ZynITF::RDDecode(d);
    } catch (const platform::WinError& e) {
      // Callers then deal with the library's own error type and need not know the platform's.
      throw OSError(e.what());
    }
    // Zero bytes at both ends are cut and inner ones kept: two zeros, <a/> and one more zero give
    // <a/>. Data of nothing but zeros becomes empty.
    size_t a = d.find_first_not_of('\0');
    if (a == std::string::npos) d.clear();
    else d = d.substr(a, d.find_last_not_of('\0') - a + 1);
  }
  // Tested after the decoding, because decoded data may itself be binary XML. The zeros had to go
  // first, or the prefix would not stand at the start.
  if (StartsWith(d, "TARNXMLBIN")) d = FromBinaryXML(d);
  return d;
}

Element XMLFromData(std::string_view data) { return ParseBytes(XMLDataFromData(data)); }

void DecodeRijndaelData(std::string_view data) { Print(QuoteBytes(data)); }

}  // namespace zyn
