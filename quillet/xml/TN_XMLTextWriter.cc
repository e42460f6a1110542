#include "xml/TN_XMLTextWriter.h"

#include <xercesc/util/XMLChar.hpp>

#include <algorithm>
#include <cstdio>

#include "psio/TNPSException.h"
#include "psio/TNPSStream.h"
#include "psio/TNPSUTF8.h"
#include "xml/TN_Base64.h"
#include "xml/TN_NumberText.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLNameSpaceMgr.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kBase64Buffer = 4096;
constexpr size_t kPlainNamesMost = 1024;
constexpr size_t kPlainNameLongest = 64;

// An atom may hold any bytes (binary XML carries them as they are), but a name in XML text
// must be an XML name without colon, or the text does not parse, or parses as another
// document. ASCII names are checked here; others by the XML parser's own table.
bool IsNCName(const std::string& bytes) {
  if (bytes.empty()) return false;
  bool ascii = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      ascii = false;
      continue;
    }
    bool start = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    bool inner = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!start && !(inner && i > 0)) return false;
  }
  if (ascii) return true;
  try {
    TNK::WString wide =
        TNPSUTF8::FromUTF8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return xercesc::XMLChar1_0::isValidNCName(wide.data(), wide.size());
  } catch (const TNK::Throwable&) {
    return false;
  }
}

const std::string& RequireName(const TNPSAtom& name) {
  if (!IsNCName(name.Text()))
    throw TNPSException(TNPSException::kMalformed, "TN_XMLTextWriter", "not an XML name");
  return name.Text();
}

bool IsMarkedControl(char16_t u) {
  return u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0xFFFE ||
         u == 0xFFFF;
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// What an ASCII unit becomes in each escaping (content, attribute, none), as the
// character-writer path gives it; an empty entry is the unit itself.
struct AsciiEscapes {
  std::string_view of[3][128];
  char marks[32][8];
  AsciiEscapes() {
    for (unsigned c = 0; c < 32; ++c) {
      const int n = std::snprintf(marks[c], sizeof marks[c], "[0x%x]", c);
      if (IsMarkedControl(static_cast<char16_t>(c)))
        of[0][c] = of[1][c] = std::string_view(marks[c], static_cast<size_t>(n));
    }
    const auto at = [](char c) { return static_cast<unsigned char>(c); };
    for (int e = 0; e < 2; ++e) {
      of[e][at('"')] = "&quot;";
      of[e][at('&')] = "&amp;";
      of[e][at('<')] = "&lt;";
      of[e][at('>')] = "&gt;";
    }
    of[0][at('\n')] = "\r\n";
    of[1][at('\n')] = "&#xA;";
    of[1][at('\t')] = "&#x9;";
    of[1][at('\r')] = "&#xD;";
  }
};
const AsciiEscapes kAscii;

// Bytes that attribute escaping leaves as they are.
const struct PlainBytes {
  bool of[256] = {};
  PlainBytes() {
    for (unsigned c = 0; c < 0x80; ++c) of[c] = kAscii.of[1][c].empty();
  }
} kPlain;

// At most this many bytes come of one unit ("[0xfffe]", or a pair's four).
constexpr size_t kMostPerUnit = 8;

char* Put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// Attribute-value escaping of bytes, in runs to `put`: bytes from 0x80 on are taken as
// U+0080..U+00FF, so the output stays valid UTF-8, and control bytes are marked as in the
// UTF-16 form: XML text cannot carry them.
template <class Put>
void EscapeBytes(std::string_view narrow, Put&& put) {
  const std::string_view* table = kAscii.of[1];
  size_t run = 0;
  for (size_t i = 0; i < narrow.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(narrow[i]);
    if (b < 0x80 && table[b].empty()) continue;
    put(narrow.data() + run, i - run);
    run = i + 1;
    if (b < 0x80) {
      put(table[b].data(), table[b].size());
    } else {
      const char wide[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
      put(wide, 2);
    }
  }
  put(narrow.data() + run, narrow.size() - run);
}

// Units [0, n) escaped and encoded into `out`, which has room for kMostPerUnit bytes per
// unit; a high surrogate at the end counts as unpaired. Returns the bytes written.
size_t EscapeUnits(const char16_t* text, size_t n, int escape, char* out) {
  char* const start = out;
  const std::string_view* table = kAscii.of[escape];
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = text[i];
    if (u < 0x80) {
      if (table[u].empty())
        *out++ = static_cast<char>(u);
      else
        out = Put(out, table[u]);
    } else if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | (u >> 6));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (IsHigh(static_cast<char16_t>(u)) && i + 1 < n && IsLow(text[i + 1])) {
      const uint32_t c = u * 1024 + text[++i] - 0x35FDC00;
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (IsHigh(static_cast<char16_t>(u)) || IsLow(static_cast<char16_t>(u))) {
      out = Put(out, "\xEF\xBF\xBD");
    } else if (u >= 0xFFFE && escape != 2) {
      out = Put(out, u == 0xFFFE ? "[0xfffe]" : "[0xffff]");
    } else {
      *out++ = static_cast<char>(0xE0 | (u >> 12));
      *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return static_cast<size_t>(out - start);
}

}  // namespace

TN_XMLTextWriter::TN_XMLTextWriter(TNPS_OutputWriter& writer, bool ownsWriter, uint32_t mode,
                                   bool declaration)
    : writer_(writer),
      ownsWriter_(ownsWriter),
      utf8_(dynamic_cast<TNPS_UTF8OutputWriter*>(&writer) != nullptr),
      mode_(mode),
      precision_((mode & SAVE_TEN_DECIMALS) ? 10 : 6),
      scan_(TN_XMLNameSpaceScan::Points::kChanges) {
  if (!declaration) return;
  WriteRaw("<?xml version=\"1.0\" encoding=\"");
  WriteRaw(writer_.EncodingName());
  WriteRaw("\"?>");
  WriteRaw(kLineEnd);
}

TN_XMLTextWriter::~TN_XMLTextWriter() {
  if (ownsWriter_) delete &writer_;
}

void TN_XMLTextWriter::Indent(std::string_view then) {
  // The tabs and what follows them in one piece while the depth is short.
  static constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t</";
  constexpr uint32_t kMost = 16;
  if (depth_ <= kMost && kTabs.substr(kMost).starts_with(then)) {
    WriteRaw(kTabs.substr(kMost - depth_, depth_ + then.size()));
    return;
  }
  for (uint32_t left = depth_; left > 0;) {
    uint32_t n = left < kMost ? left : kMost;
    Bytes(kTabs.data(), n);
    left -= n;
  }
  WriteRaw(then);
}

const TN_XMLNameSpaceEntry* TN_XMLTextWriter::Declared(const TN_XMLNameSpaceEntry* entry,
                                                       TNPSAtom& prefix) const {
  for (auto it = declared_.rbegin(); it != declared_.rend(); ++it)
    if (it->first == entry) {
      prefix = it->second;
      return entry;
    }
  return nullptr;
}

// Subtrees that begin a namespace declare the same URIs again and again: over UTF-8 each
// is rendered once per output, by a writer of its own, and then copied.
void TN_XMLTextWriter::WriteURI(const TN_XMLNameSpaceEntry* entry) {
  if (!utf8_) {
    entry->uri.WriteXML(*this);
    return;
  }
  auto found = uris_.find(entry);
  if (found == uris_.end()) {
    TNPS_StringOutputStream stream(256, 256);
    {
      TNPS_UTF8OutputWriter chars(&stream, false);
      TN_XMLTextWriter text(chars, false, mode_, false);
      entry->uri.WriteXML(text);
    }
    found = uris_.emplace(entry, std::string(stream.View())).first;
  }
  WriteRaw(found->second);
}

const std::string& TN_XMLTextWriter::Named(const TNPSAtom& name) {
  const int32_t id = name.Id();
  if (id >= 0 && static_cast<size_t>(id) < named_.size() && named_[static_cast<size_t>(id)])
    return name.Text();
  RequireName(name);
  if (id >= 0) {
    if (static_cast<size_t>(id) >= named_.size()) named_.resize(static_cast<size_t>(id) + 1);
    named_[static_cast<size_t>(id)] = true;
  }
  return name.Text();
}

void TN_XMLTextWriter::Declare(const TN_XMLNameSpaceEntry* entry) {
  TNPSAtom prefix = namer_.PrefixOf(entry);
  WriteRaw(" xmlns:");
  WriteRaw(Named(prefix));
  WriteRaw("=\"");
  WriteURI(entry);
  WriteRaw("\"");
  declared_.emplace_back(entry, prefix);
}

namespace {
size_t PlainNameSlot(int32_t id, size_t mask) {
  return (static_cast<uint32_t>(id) * 0x9E3779B1u) & mask;
}
}  // namespace

// Asked for twice per attribute of every start tag: inline.
inline const TN_XMLTextWriter::PlainName* TN_XMLTextWriter::FindPlainName(int32_t id) const {
  // Free slots hold -1, which no lookup may find.
  if (id < 0 || plainNames_.empty()) return nullptr;
  const size_t mask = plainNames_.size() - 1;
  for (size_t at = PlainNameSlot(id, mask);; at = (at + 1) & mask) {
    const PlainName& slot = plainNames_[at];
    if (slot.id == id) return &slot;
    if (slot.id < 0) return nullptr;
  }
}

// Attribute namespaces that no declaration in scope covers (an element outside any
// namespace, or a subtree declared by a namespace that did not see them) would read back
// without namespace. An own-namespace attribute beside a same-named one without namespace
// is written with a prefix, which needs a declaration of the element's own namespace too.
void TN_XMLTextWriter::DeclareMissingAttributeNameSpaces(
    const TN_XMLNameSpaceEntry* own, const std::vector<const TN_XMLNameSpaceEntry*>& used,
    const std::vector<TN_XMLQName>& names) {
  TNPSAtom prefix;
  for (const TN_XMLNameSpaceEntry* ns : used)
    if (ns != own && !Declared(ns, prefix)) Declare(ns);
  // A name already written unprefixed is no declaration name, so own-namespace names all
  // met before clash with nothing unless some name is outside any namespace.
  bool clashFree = true;
  if (own != nullptr)
    for (const TN_XMLQName& name : names)
      if (name.ns == nullptr || (name.ns == own && FindPlainName(name.local.Id()) == nullptr)) {
        clashFree = false;
        break;
      }
  if (clashFree)
    clashes_.clear();
  else
    TN_XMLOwnNameSpaceClashes(own, names, clashes_);
  if (!clashes_.empty() && !Declared(own, prefix)) Declare(own);
}

bool TN_XMLTextWriter::Clashes(TNPSAtom local) const {
  return std::binary_search(clashes_.begin(), clashes_.end(), local, TN_XMLAtomIdLess());
}

bool TN_XMLTextWriter::OpenTag(const TN_XMLQName& name) {
  const TN_XMLNameSpaceEntry* ns = name.ns;
  Indent("<");
  WriteRaw(Named(name.local));
  marks_.push_back(declared_.size());
  if (!contexts_.empty() && contexts_.back() == ns) {
    contexts_.push_back(ns);
  } else if (ns == nullptr) {
    // Below a default namespace an unprefixed name would take that namespace.
    if (!contexts_.empty()) WriteRaw(" xmlns=\"\"");
    contexts_.push_back(nullptr);
  } else {
    WriteRaw(" xmlns=\"");
    WriteURI(ns);
    WriteRaw("\"");
    contexts_.push_back(ns);
    return true;
  }
  return false;
}

void TN_XMLTextWriter::WriteStartTag(const TN_XMLBasedObject& element) {
  const TN_XMLNameSpaceEntry* ns = element.Name().ns;
  const bool begins = OpenTag(element.Name());
  if (top_ == nullptr) top_ = &element;
  if (begins)
    for (const TN_XMLNameSpaceEntry* other : scan_.SubtreeNameSpaces(*top_, element, ns))
      Declare(other);
  // Names in the element's own namespace or in none need no declaration of theirs.
  static const std::vector<const TN_XMLNameSpaceEntry*> kNone;
  const std::vector<TN_XMLQName>& names = scan_.ReadAttributeNames(element);
  const bool others = std::any_of(names.begin(), names.end(), [&](const TN_XMLQName& name) {
    return name.ns != nullptr && name.ns != ns;
  });
  DeclareMissingAttributeNameSpaces(ns, others ? scan_.NameSpacesOfNames() : kNone, names);
  elements_.push_back(ns);
}

void TN_XMLTextWriter::WriteRecordStartTag(const TN_XMLQName& name,
                                           const std::vector<TN_XMLQName>& attributes,
                                           const TN_XMLNameSpaceEntry* const* subtree, size_t n) {
  if (OpenTag(name))
    for (const TN_XMLNameSpaceEntry* other : scan_.SlotOrder(subtree, n, name.ns)) Declare(other);
  attributeNs_.clear();
  for (const TN_XMLQName& a : attributes)
    if (a.ns != nullptr) attributeNs_.push_back(a.ns);
  DeclareMissingAttributeNameSpaces(
      name.ns, scan_.SlotOrder(attributeNs_.data(), attributeNs_.size(), nullptr), attributes);
  elements_.push_back(name.ns);
}

void TN_XMLTextWriter::AddPlainName(int32_t id, std::string_view name) {
  if ((plainCount_ + 1) * 2 > plainNames_.size()) {
    std::vector<PlainName> old(std::max<size_t>(64, plainNames_.size() * 2));
    old.swap(plainNames_);
    const size_t mask = plainNames_.size() - 1;
    for (const PlainName& entry : old) {
      if (entry.id < 0) continue;
      size_t at = PlainNameSlot(entry.id, mask);
      while (plainNames_[at].id >= 0) at = (at + 1) & mask;
      plainNames_[at] = entry;
    }
  }
  const size_t mask = plainNames_.size() - 1;
  size_t at = PlainNameSlot(id, mask);
  while (plainNames_[at].id >= 0) at = (at + 1) & mask;
  plainNames_[at] = {id, static_cast<uint32_t>(plainText_.size()), static_cast<uint32_t>(name.size() + 3)};
  plainText_ += ' ';
  plainText_ += name;
  plainText_ += "=\"";
  ++plainCount_;
}

void TN_XMLTextWriter::AttributeName(const TN_XMLQName& name) {
  const TN_XMLNameSpaceEntry* own = elements_.empty() ? nullptr : elements_.back();
  if (name.ns != nullptr && (name.ns != own || (!clashes_.empty() && Clashes(name.local)))) {
    WriteRaw(" ");
    TNPSAtom prefix;
    if (!Declared(name.ns, prefix)) prefix = namer_.PrefixOf(name.ns);
    WriteRaw(Named(prefix));
    WriteRaw(":");
    WriteRaw(Named(name.local));
    WriteRaw("=\"");
    return;
  }
  // Whether an unprefixed name may be written depends on its text alone.
  const int32_t id = name.local.Id();
  if (const PlainName* known = FindPlainName(id)) {
    WriteRaw(std::string_view(plainText_.data() + known->at, known->size));
    return;
  }
  WriteRaw(" ");
  if (TN_XMLIsDeclarationName(name.local.Text()))
    throw TNPSException(TNPSException::kMalformed, "TN_XMLTextWriter",
                        "attribute without namespace named as a namespace declaration");
  WriteRaw(Named(name.local));
  WriteRaw("=\"");
  // Bounded, so that a document of many or long names does not double them in memory.
  if (id >= 0 && plainCount_ < kPlainNamesMost && name.local.Text().size() <= kPlainNameLongest)
    AddPlainName(id, name.local.Text());
}

void TN_XMLTextWriter::WriteAttribute(const TN_XMLQName& name, const XMLPD_Base& value) {
  AttributeName(name);
  value.WriteXML(*this);
  WriteRaw("\"");
}

void TN_XMLTextWriter::WriteRecordAttribute(const TN_XMLQName& name, std::string_view escaped) {
  AttributeName(name);
  WriteRaw(escaped);
  WriteRaw("\"");
}

void TN_XMLTextWriter::WriteSubtree(TN_XMLBasedObject& root, const TN_XMLNameSpaceEntry* single) {
  // The subtree is an output of its own to the namespace scan, which gathers the subtrees'
  // namespaces here, before any element is freed.
  scan_.Forget();
  top_ = &root;
  if (single) scan_.GatherSingle(root, single);
  scan_.SubtreeNameSpaces(root, root, root.Name().ns);
  root.xboWriteXMLReleasing(*this);
  scan_.Forget();
  top_ = nullptr;
}

void TN_XMLTextWriter::Pop() {
  if (!elements_.empty()) elements_.pop_back();
  if (!contexts_.empty()) contexts_.pop_back();
  if (!marks_.empty()) {
    declared_.resize(marks_.back());
    marks_.pop_back();
  }
}

void TN_XMLTextWriter::EndStartTag(const TN_XMLBasedObject&, uint32_t contentCount) {
  EndRecordStartTag(contentCount);
}

void TN_XMLTextWriter::EndRecordStartTag(uint32_t contentCount) {
  if (contentCount == 0) {
    WriteRaw("/>\r\n");
    Pop();
    return;
  }
  WriteRaw(">\r\n");
  ++depth_;
}

void TN_XMLTextWriter::WriteEndTag(const TN_XMLBasedObject& element, uint32_t contentCount) {
  WriteRecordEndTag(element.Name(), contentCount);
}

void TN_XMLTextWriter::WriteRecordEndTag(const TN_XMLQName& name, uint32_t contentCount) {
  if (contentCount == 0) return;
  Pop();
  if (depth_ > 0) --depth_;
  Indent("</");
  WriteRaw(name.local.Text());
  WriteRaw(">\r\n");
}

// Runs of units that need no escaping go to the character writer in one call. Unpaired
// surrogates become U+FFFD, so the output stays valid UTF-8.
void TN_XMLTextWriter::Units(std::u16string_view text, Escape escape) {
  if (gathered_ != nullptr) {
    // Encoded straight into the gathered block, a slice at a time.
    for (size_t at = 0; at < text.size();) {
      size_t end = std::min(text.size(), at + kGather / kMostPerUnit - 1);
      if (end < text.size() && IsHigh(text[end - 1])) ++end;  // keep a pair together
      if ((end - at) * kMostPerUnit > kGather - used_) Flush();
      used_ += EscapeUnits(text.data() + at, end - at, static_cast<int>(escape), gathered_.get() + used_);
      at = end;
    }
    return;
  }
  size_t run = 0;
  auto flush = [&](size_t upTo) {
    if (upTo > run) writer_.WriteText(text.data() + run, upTo - run);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    const char* replacement = nullptr;
    char marked[16];
    if (IsHigh(u)) {
      if (i + 1 < text.size() && IsLow(text[i + 1])) {
        ++i;
        continue;
      }
      replacement = "\xEF\xBF\xBD";
    } else if (IsLow(u)) {
      replacement = "\xEF\xBF\xBD";
    } else if (escape == Escape::kNone) {
      continue;
    } else if (u == u'"') {
      replacement = "&quot;";
    } else if (u == u'&') {
      replacement = "&amp;";
    } else if (u == u'<') {
      replacement = "&lt;";
    } else if (u == u'>') {
      replacement = "&gt;";
    } else if (u == u'\n') {
      replacement = escape == Escape::kContent ? "\r\n" : "&#xA;";
    } else if (u == u'\t' || u == u'\r') {
      if (escape == Escape::kContent) continue;
      replacement = u == u'\t' ? "&#x9;" : "&#xD;";
    } else if (IsMarkedControl(u)) {
      std::snprintf(marked, sizeof marked, "[0x%x]", static_cast<unsigned>(u));
      replacement = marked;
    } else {
      continue;
    }
    flush(i);
    WriteRaw(replacement);
    run = i + 1;
  }
  flush(text.size());
}

void TN_XMLTextWriter::WriteText(std::u16string_view text) {
  Units(text, Escape::kContent);
  WriteRaw(kLineEnd);
}

void TN_XMLTextWriter::WriteCDATA(std::u16string_view text) {
  WriteRaw("<![CDATA[");
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'>' && i >= 2 && text[i - 1] == u']' && text[i - 2] == u']') {
      Units(text.substr(run, i - run), Escape::kNone);
      WriteRaw("&gt;");
      run = i + 1;
    }
  }
  Units(text.substr(run), Escape::kNone);
  WriteRaw("]]>");
  WriteRaw(kLineEnd);
}

void TN_XMLTextWriter::WriteRaw(std::string_view narrow) {
  if (!narrow.empty()) Bytes(narrow.data(), narrow.size());
}

void TN_XMLTextWriter::Gather() {
  if (!utf8_ || gathered_ != nullptr) return;
  gathered_ = std::make_unique_for_overwrite<char[]>(kGather);
  sink_ = dynamic_cast<TNPS_StringOutputStream*>(&writer_.Stream());
}

void TN_XMLTextWriter::Pass(const char* bytes, size_t n) {
  // An output block that doubles may end up twice the text: it grows by a quarter.
  if (sink_ != nullptr && sink_->Capacity() - sink_->Length() < n)
    sink_->Reserve(sink_->Length() + std::max(n, sink_->Length() / 4));
  writer_.WriteBytes(bytes, n);
}

void TN_XMLTextWriter::Flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;
  Pass(gathered_.get(), n);
}

void TN_XMLTextWriter::Spill(const char* bytes, size_t n) {
  if (gathered_ == nullptr) {
    writer_.WriteBytes(bytes, n);
    return;
  }
  Flush();
  if (n < kGather) {
    std::memcpy(gathered_.get(), bytes, n);
    used_ = n;
  } else {
    Pass(bytes, n);
  }
}

void TN_XMLTextWriter::AppendEscaped(std::string& out, std::u16string_view text) {
  const std::string_view* table = kAscii.of[static_cast<int>(Escape::kAttribute)];
  const size_t at = out.size();
  size_t plain = 0;
  while (plain < text.size() && text[plain] < 0x80 && table[text[plain]].empty()) ++plain;
  if (plain == text.size()) {
    out.resize(at + plain);
    for (size_t i = 0; i < plain; ++i) out[at + i] = static_cast<char>(text[i]);
    return;
  }
  out.resize(at + text.size() * kMostPerUnit);
  out.resize(at + EscapeUnits(text.data(), text.size(), static_cast<int>(Escape::kAttribute), out.data() + at));
}

void TN_XMLTextWriter::AppendEscaped(std::string& out, std::string_view narrow) {
  EscapeBytes(narrow, [&](const char* bytes, size_t n) { out.append(bytes, n); });
}

namespace {

bool IsTail(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence at `p` (its lead byte from 0x80 on, `left` bytes there) when
// the UTF-16 form's units encode back into the same bytes; 0 otherwise.
size_t SameSequence(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) return left > 1 && IsTail(p[1]) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !IsTail(p[1]) || !IsTail(p[2])) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
    if (b == 0xED && p[1] >= 0xA0) return 0;                  // a surrogate half
    if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF are marked
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !IsTail(p[1]) || !IsTail(p[2]) || !IsTail(p[3])) return 0;
    if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// A surrogate half as the value stream writes it: ED A0..BF, a tail byte.
bool IsHalf(const unsigned char* p, size_t left) {
  return left >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && IsTail(p[2]);
}

char16_t HalfUnit(const unsigned char* p) {
  return static_cast<char16_t>(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
}

}  // namespace

bool TN_XMLTextWriter::AppendEscapedUTF8(std::string& out, std::string_view utf8, uint64_t units) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  const size_t start = out.size();
  size_t plain = 0;
  while (plain < n && kPlain.of[bytes[plain]]) ++plain;
  if (plain == n) {
    if (units != n) return false;
    out.append(utf8);
    return true;
  }
  // No byte gives more than kMostPerUnit - 2 bytes ("&quot;", U+FFFE's mark from three).
  out.resize(start + n * kMostPerUnit);
  char* const first = out.data() + start;
  std::memcpy(first, bytes, plain);
  char* to = first + plain;
  const std::string_view* table = kAscii.of[static_cast<int>(Escape::kAttribute)];
  uint64_t counted = plain;
  for (size_t i = plain; i < n;) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      ++counted;
      ++i;
      if (kPlain.of[b])
        *to++ = static_cast<char>(b);
      else
        to = Put(to, table[b]);
      continue;
    }
    const unsigned char* p = bytes + i;
    if (const size_t same = SameSequence(p, n - i)) {
      std::memcpy(to, p, same);
      to += same;
      i += same;
      counted += same == 4 ? 2 : 1;  // a pair
      continue;
    }
    // Sequences whose units the UTF-16 form writes otherwise, as EscapeUnits writes them.
    char16_t pair[2] = {0, 0};
    size_t taken = 1, used = 3;
    if (b == 0xC0 && n - i > 1 && p[1] == 0x80) {  // NUL
      used = 2;
    } else if (IsHalf(p, n - i)) {
      pair[0] = HalfUnit(p);
      if (IsHalf(p + 3, n - i - 3)) pair[1] = HalfUnit(p + 3);
      // Only a high half before a low one is a pair; a lone half becomes U+FFFD.
      if (IsHigh(pair[0]) && IsLow(pair[1])) {
        taken = 2;
        used = 6;
      }
    } else if (b == 0xEF && n - i > 2 && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {
      pair[0] = p[2] == 0xBE ? u'\uFFFE' : u'\uFFFF';
    } else {
      out.resize(start);
      return false;
    }
    to += EscapeUnits(pair, taken, static_cast<int>(Escape::kAttribute), to);
    counted += taken;
    i += used;
  }
  if (counted != units) {
    out.resize(start);
    return false;
  }
  out.resize(start + static_cast<size_t>(to - first));
  return true;
}

void TN_XMLTextWriter::WriteEscaped(std::string_view narrow) {
  EscapeBytes(narrow, [&](const char* bytes, size_t n) { WriteRaw(std::string_view(bytes, n)); });
}

void TN_XMLTextWriter::WriteEscaped(std::u16string_view text) { Units(text, Escape::kAttribute); }

void TN_XMLTextWriter::WriteEscapedToken(TNPSAtom token) {
  // The same few tokens come on element after element: one whose bytes escaping leaves
  // as they are is written as it is once this output has seen it.
  const int32_t id = token.Id();
  const size_t at = static_cast<size_t>(id);
  if (id >= 0 && at < plainTokens_.size() && plainTokens_[at]) {
    WriteRaw(token.Text());
    return;
  }
  TN_XMLTextOutput::WriteEscapedToken(token);
  const std::string& text = token.Text();
  if (id < 0 || !std::all_of(text.begin(), text.end(), [](char c) { return kPlain.of[static_cast<unsigned char>(c)]; }))
    return;
  if (at >= plainTokens_.size()) plainTokens_.resize(at + 1);
  plainTokens_[at] = true;
}

void TN_XMLTextWriter::WriteDouble(double value, bool leadingBlank) {
  char buffer[kDoubleTextSize];
  int n = DoubleToText(buffer, value, 'f', precision_);
  if (leadingBlank) WriteRaw(" ");
  WriteRaw(std::string_view(buffer, static_cast<size_t>(n)));
}

void TN_XMLTextWriter::WriteBinaryValue(const uint8_t* bytes, size_t count) {
  WriteRaw(std::to_string(count));
  WriteRaw(" ");
  char buffer[kBase64Buffer];
  TN_Base64Encoder encoder(bytes, count, buffer, sizeof buffer);
  while (size_t n = encoder.Encode()) Bytes(buffer, n);
  while (size_t n = encoder.Finish()) Bytes(buffer, n);
}
