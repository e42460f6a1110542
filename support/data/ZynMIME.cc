#include "support/data/ZynMIME.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/Confined.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynXML.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

bool EndsWithCI(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && LowerAscii(s.substr(s.size() - suffix.size())) == suffix;
}

std::string CheckedUtf8(std::string text) {
  if (Utf8InvalidAt(text) != std::string::npos)
    throw TextDecodeError("MIME header or footer text is not UTF-8");
  return text;
}

}  // namespace

// --- headers ---

namespace {
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string& ZynMimeHeaders::set(std::string name, std::string value) {
  for (auto& item : items_)
    if (SameName(item.first, name)) {
      item.second = std::move(value);
      return item.second;
    }
  items_.emplace_back(std::move(name), std::move(value));
  return items_.back().second;
}

const std::string* ZynMimeHeaders::find(std::string_view name) const {
  for (const auto& item : items_)
    if (SameName(item.first, name)) return &item.second;
  return nullptr;
}

std::string ZynMimeHeaders::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

std::string EncodeHeaderValue(std::string_view value) {
  bool ascii = std::all_of(value.begin(), value.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(value);
  std::string b = "=?utf-8?b?" + Base64Encode(value) + "?=";
  std::string q = "=?utf-8?q?";
  static const char* hex = "0123456789ABCDEF";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) && c < 0x80) {
      q += ch;
    } else if (c == '-' || c == '!' || c == '*' || c == '+' || c == '/') {
      q += ch;
    } else if (c == ' ') {
      q += '_';
    } else {
      q += '=';
      q += hex[c >> 4];
      q += hex[c & 15];
    }
  }
  q += "?=";
  return b.size() < q.size() ? b : q;
}

namespace {
// The folder of path, held open; its last part is written through it, never by the whole name.
platform::Root FolderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return platform::Root::Open(folder.empty() ? fs::path(".") : folder);
}
}  // namespace

void WriteBinaryFile(const std::string& path, std::string_view bytes) {
  try {
    FolderOf(path).replace(fs::path(path).filename().string(), bytes);
  } catch (const platform::WinError& e) {
    throw OSError("cannot write " + path + ": " + e.what());
  }
}

// --- writing ---

ZynMimeHeaders MakePartHeaders(std::string_view contentType, std::string_view contentID,
                               std::uint64_t size) {
  ZynMimeHeaders h;
  h.set("MIME-Version", "1.0");
  h.set("Content-Type", std::string(contentType));
  h.set("Content-ID", std::string(contentID));
  h.set("Content-Transfer-Encoding", "binary");
  h.set("Content-Length", std::to_string(size));
  h.set("Content-Length-Raw", std::to_string(size));
  return h;
}

SubPart::SubPart(std::string data, std::string contentID, std::string contentType)
    : data_(std::move(data)), headers_(MakePartHeaders(contentType, contentID, data_.size())) {}

void SubPart::writeOn(std::ostream& out) const { out.write(data_.data(), static_cast<std::streamsize>(data_.size())); }

std::string SubFileContentType(const std::string& path) {
  static const std::array<std::string_view, 2> xmlExts = {".xml", ".data"};
  static const std::array<std::string_view, 17> noneExts = {
      ".icm", ".icc", ".ink", ".eal", ".ppp", ".eps", ".ddg", ".dll", ".txt",
      ".pdf", ".clg", ".dat", ".c",   ".m",   ".y",   ".k",   ".ps"};
  for (auto e : xmlExts)
    if (EndsWithCI(path, e)) return "unknown/xml";
  for (auto e : noneExts)
    if (EndsWithCI(path, e)) return "unknown/none";
  // Folder components; host paths here may use either separator.
  std::vector<std::string> comps;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      comps.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (comps.size() >= 1) {
    for (size_t i = 0; i < comps.size(); ++i)
      if (comps[i] == "PSE") return "unknown/none";
    const std::string& dir = comps.back();
    if (dir == "dotshapes" || dir == "Dotshapes" || dir == "fonts" || dir == "colorbooks")
      return "unknown/none";
  }
  throw ValueError("no content type for the file " + path);
}

SubFile::SubFile(std::string path, std::optional<std::string> contentID,
                 std::optional<std::string> contentType, WriteOnFunction writeOnFnc)
    : path_(std::move(path)), writeOnFnc_(std::move(writeOnFnc)) {
  std::string type = contentType ? *contentType : SubFileContentType(path_);
  std::error_code ec;
  auto size = fs::file_size(path_, ec);
  if (ec) throw OSError("cannot read the size of " + path_ + ": " + ec.message());
  std::string id = contentID ? *contentID : fs::path(path_).filename().string();
  headers_ = MakePartHeaders(type, id, size);
}

void SubFile::writeOn(std::ostream& out) const {
  if (writeOnFnc_) {
    writeOnFnc_(path_, out);
  } else {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw OSError("cannot open " + path_);
    std::vector<char> block(65536);
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      out.write(block.data(), in.gcount());
    }
  }
  out.flush();
}

Multipart::Multipart(std::optional<std::string> epilogue, std::string boundary)
    : epilogue_(std::move(epilogue)), boundary_(std::move(boundary)) {
  headers_.set("MIME-Version", "1.0");
  headers_.set("Content-Type", "multipart/related; boundary=\"" + boundary_ + "\"");
  headers_.set("Content-Transfer-Encoding", "binary");
}

void Multipart::attach(std::shared_ptr<MimePart> part) {
  if (!part) throw UsageError("Multipart.attach: no part");
  std::string type = LowerAscii(part->headers().get("Content-Type"));
  if (type.rfind("message/", 0) == 0) throw TypeError("unsupported MIME part of type " + type);
  parts_.push_back(std::move(part));
}

void Multipart::writeOn(std::ostream& out) const {
  FileGenerator(out).flatten(*this);
  out.flush();
}

std::string Multipart::asData() const {
  std::ostringstream out(std::ios::binary);
  writeOn(out);
  return out.str();
}

void Multipart::saveAs(const std::string& fileName) const {
  WriteBinaryFile(fileName, asData());
}

void FileGenerator::writeHeaders(const ZynMimeHeaders& headers) {
  for (const auto& [name, value] : headers.items()) out_ << name << ": " << EncodeHeaderValue(value) << '\n';
}

void FileGenerator::flatten(const Multipart& message) {
  writeHeaders(message.headers());
  out_ << '\n';
  out_ << "--" << message.boundary() << '\n';
  const auto& parts = message.parts();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out_ << "\r\n--" << message.boundary() << "\r\n";
    std::string type = LowerAscii(parts[i]->headers().get("Content-Type"));
    if (type.rfind("message/", 0) == 0) throw TypeError("unsupported MIME part of type " + type);
    writeHeaders(parts[i]->headers());
    out_ << '\n';
    parts[i]->writeOn(out_);
  }
  out_ << "\n--" << message.boundary() << "--\n";
  if (message.epilogue()) {
    const std::string& e = *message.epilogue();
    // Line breaks of any form become LF; none after the last line.
    std::string text;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == '\r') {
        text += '\n';
        if (i + 1 < e.size() && e[i + 1] == '\n') ++i;
      } else {
        text += e[i];
      }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out_ << text;
  }
  if (!out_) throw OSError("MIME container write failed");
}

void pack(const std::string& targetFile, const std::vector<std::string>& sourceFiles,
          std::optional<std::string> epilogue, WriteOnFunction writeOnFnc) {
  Multipart mp(std::move(epilogue));
  // All parts are made first, so an unsupported file refuses before anything is written.
  for (const auto& f : sourceFiles)
    mp.attach(std::make_shared<SubFile>(f, std::nullopt, std::nullopt, writeOnFnc));
  mp.saveAs(targetFile);
}

// --- reading ---

// Buffered line access to a seekable stream with absolute offsets. Lines are returned with
// at most `keep` bytes, so a long line of part data never grows memory.
class ZynMimeParser::Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {
    in_.seekg(0, std::ios::end);
    auto end = in_.tellg();
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    seek(0);
  }
  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  bool atEnd() const { return pos_ >= size_; }
  void seek(std::uint64_t pos) {
    pos_ = std::min(pos, size_);
    buf_.clear();
    bufStart_ = pos_;
  }

  struct Line {
    std::string head;           // first bytes of the line, the line end included when kept
    std::uint64_t start = 0;    // offset of the line
    std::uint64_t length = 0;   // with its LF
    bool crlf = false;          // ends with CR LF
    bool truncated = false;
  };

  // The next line (the end of the data gives a line without LF; at the end, nullopt).
  std::optional<Line> readLine(size_t keep) {
    if (atEnd()) return std::nullopt;
    Line line;
    line.start = pos_;
    char prev = 0;
    while (!atEnd()) {
      char c = byte();
      ++pos_;
      ++line.length;
      if (line.head.size() < keep) line.head += c;
      else line.truncated = true;
      if (c == '\n') {
        line.crlf = prev == '\r';
        break;
      }
      prev = c;
    }
    return line;
  }

 private:
  char byte() {
    if (pos_ < bufStart_ || pos_ >= bufStart_ + buf_.size()) {
      bufStart_ = pos_;
      buf_.resize(65536);
      in_.clear();
      in_.seekg(static_cast<std::streamoff>(pos_));
      in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      buf_.resize(static_cast<size_t>(in_.gcount()));
      if (buf_.empty()) throw OSError("MIME container: read failed");
    }
    return buf_[pos_ - bufStart_];
  }
  std::istream& in_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::vector<char> buf_;
  std::uint64_t bufStart_ = 0;
};

ZynMimeParser::ZynMimeParser(std::istream& in) : reader_(std::make_unique<Reader>(in)) {}
ZynMimeParser::~ZynMimeParser() = default;

namespace {
constexpr size_t kMaxHeaderLine = 1 << 20;

std::string StripLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
}  // namespace

ZynMimeHeaders ZynMimeParser::readHeaders() {
  ZynMimeHeaders headers;
  std::string* last = nullptr;  // the value continuation lines extend
  size_t fields = 0, bytes = 0;
  const auto tooLarge = [] {
    return MimeFormatError("MIME header block above " + std::to_string(kMaxHeaderBytes) + " bytes");
  };
  // Kept is the rest of the budget and a CR LF more, for the empty line that may end it.
  while (auto line = reader_->readLine(kMaxHeaderBytes - bytes + 2)) {
    if (line->truncated) throw tooLarge();
    std::string text = CheckedUtf8(line->head);
    if (TrimView(text).empty()) break;
    if (line->length > kMaxHeaderBytes - bytes) throw tooLarge();
    bytes += line->length;
    auto colon = text.find(':');
    if (colon != std::string::npos) {
      if (++fields > kMaxHeaderCount)
        throw MimeFormatError("MIME header block with more than " + std::to_string(kMaxHeaderCount) + " fields");
      std::string name = text.substr(0, colon);
      std::string value = StripLineEnd(text.substr(colon + 1));
      size_t lead = value.find_first_not_of(' ');
      value = lead == std::string::npos ? std::string() : value.substr(lead);
      last = &headers.set(std::move(name), std::move(value));
    } else {
      if (!last || text[0] != '\t') throw MimeFormatError("MIME header continuation without a header");
      std::string more = StripLineEnd(text);
      std::replace(more.begin(), more.end(), '\t', ' ');
      *last += more;
    }
  }
  return headers;
}

std::pair<std::vector<MimePartInfo>, std::vector<std::string>> ZynMimeParser::parse() {
  Reader& r = *reader_;
  ZynMimeHeaders top = readHeaders();
  std::string type = top.get("Content-Type");
  std::string mainType = type.substr(0, type.find(';'));
  if (LowerAscii(mainType).rfind("multipart", 0) != 0)
    throw MimeFormatError("MIME container is not multipart");
  // An empty line after the headers.
  {
    auto at = r.tell();
    auto line = r.readLine(4);
    if (!line || TrimView(line->head).size() != 0 || line->truncated) r.seek(at);
  }
  std::string boundary;
  {
    std::vector<std::string> items;
    std::stringstream ss(type);
    std::string item;
    while (std::getline(ss, item, ';')) items.push_back(item);
    std::string_view b = items.size() > 1 ? TrimView(items[1]) : std::string_view();
    if (b.rfind("boundary=\"", 0) != 0) throw MimeFormatError("MIME container without boundary");
    boundary = std::string(b.substr(9));
    boundary.erase(std::remove(boundary.begin(), boundary.end(), '"'), boundary.end());
  }
  const std::string delim = "--" + boundary;
  const size_t keep = delim.size() + 4;
  auto startsDelim = [&](const std::string& head) { return head.rfind(delim, 0) == 0; };

  std::vector<MimePartInfo> parts;
  std::vector<std::string> footers;
  for (;;) {
    auto line = r.readLine(keep);
    if (!line) throw MimeFormatError("Parse Error; next delimiter not found");
    if (line->head.rfind("--", 0) == 0) {
      if (!startsDelim(line->head)) throw MimeFormatError("MIME line is not the delimiter");
      bool closing = false;
      if (!line->truncated && TrimView(line->head) == delim + "--") closing = true;
      if (closing) {
        while (auto f = r.readLine(kMaxHeaderLine)) {
          if (f->truncated) throw MimeFormatError("MIME footer line too long");
          std::string text = CheckedUtf8(f->head);
          while (!text.empty() && IsBlank(text.back())) text.pop_back();
          footers.push_back(text);
        }
        break;
      }
      // A part starts.
      MimePartInfo part;
      part.headers = readHeaders();
      part.start = r.tell();
      bool found = false;
      if (const std::string* cl = part.headers.find("Content-Length")) {
        std::string_view v = TrimView(*cl);
        std::uint64_t n = 0;
        bool ok = !v.empty() && v.size() < 20 &&
                  std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (ok) n = std::stoull(std::string(v));
        if (ok && n <= r.size() - part.start) {
          r.seek(part.start + n);
          auto rest = r.readLine(keep);
          bool restBlank = rest && !rest->truncated && TrimView(rest->head).empty();
          if (restBlank) {
            auto at = r.tell();
            auto next = r.readLine(keep);
            if (next && startsDelim(next->head)) {
              part.size = n;
              r.seek(at);
              found = true;
            }
          }
        }
        if (!found) r.seek(part.start);
      }
      if (!found) {
        // Scan for the next delimiter line; remember how the line before it ended.
        std::optional<Reader::Line> prev;
        for (;;) {
          auto l = r.readLine(keep);
          if (!l) throw MimeFormatError("Parse Error; next delimiter not found");
          if (startsDelim(l->head)) {
            if (!prev) {
              part.size = 0;
            } else {
              std::uint64_t end = prev->start + prev->length - (prev->crlf ? 2 : 1);
              part.size = end - part.start;
            }
            r.seek(l->start);
            break;
          }
          prev = l;
        }
      }
      parts.push_back(std::move(part));
    }
    // Any other line is skipped.
  }
  return {std::move(parts), std::move(footers)};
}

// --- part references ---

MimeFilePartRef::MimeFilePartRef(ZynMimeHeaders headers, std::uint64_t start, std::uint64_t size,
                                 std::string fileName)
    : headers_(std::move(headers)), start_(start), size_(size), fileName_(std::move(fileName)) {}

std::string MimeFilePartRef::get_payload(bool decode) const {
  if (!decode) throw UsageError("get_payload: decode must be true");
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) throw OSError("cannot open " + fileName_);
  in.seekg(static_cast<std::streamoff>(start_));
  std::string data(size_, '\0');
  in.read(data.data(), static_cast<std::streamsize>(size_));
  if (static_cast<std::uint64_t>(in.gcount()) != size_) throw OSError("short read from " + fileName_);
  return data;
}

std::string MimeFilePartRef::get_content_type() const {
  std::string t = headers_.get("Content-Type");
  return t.empty() ? "text/plain" : t;
}

std::string MimeFilePartRef::get_content_maintype() const {
  std::string t = get_content_type();
  return t.substr(0, t.find('/'));
}

std::string MimeFilePartRef::get_content_subtype() const {
  std::string t = get_content_type();
  auto slash = t.find('/');
  return slash == std::string::npos ? std::string() : t.substr(slash + 1);
}

std::pair<MimePartRefs, std::vector<std::string>> GetAllMimeParts(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw OSError("cannot open " + fileName);
  ZynMimeParser parser(in);
  auto [infos, footers] = parser.parse();
  MimePartRefs parts;
  for (auto& p : infos)
    parts.push_back(std::make_shared<MimeFilePartRef>(std::move(p.headers), p.start, p.size, fileName));
  return {std::move(parts), std::move(footers)};
}

MimePartRefs GetMimeParts(const std::string& fileName) { return GetAllMimeParts(fileName).first; }

std::string NormalizeContentID(std::string_view id) {
  std::string s(id);
  auto cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') s = s.substr(2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == '\t') {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string FixVersionNameSpace(std::string_view data) {
  if (data.find("<Version ") == std::string_view::npos) return std::string(data);
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    auto lf = data.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(data.substr(start));
      break;
    }
    lines.emplace_back(data.substr(start, lf - start));
    start = lf + 1;
  }
  const std::string decl = "xmlns=\"file:///Version.xsd\"";
  for (auto& line : lines) {
    if (line.find("<Version") == std::string::npos) continue;
    auto d = line.find(decl);
    if (data.find("xmlns:ver") == std::string_view::npos || d == std::string::npos)
      throw MimeFormatError("version element without its namespace declarations");
    line.erase(d, decl.size());
    auto v = line.find("<Version");
    line.replace(v, 8, "<ver:Version");
    break;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string GetASCIIXML(std::string_view data) {
  if (IsTarnXMLBin(data)) return FromBinaryXML(data);
  std::string s;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    s += data[i];
  }
  return FixVersionNameSpace(s);
}

std::pair<std::optional<Element>, std::string> GetXMLFromData(std::string_view data) {
  std::string bytes = IsTarnXMLBin(data) ? FromBinaryXML(data) : std::string(data);
  if (bytes.rfind("<?xml", 0) != 0) return {std::nullopt, bytes};
  // The namespace fix-up works on lines: on a malformed first line it can take the
  // declaration apart, which is then bad XML, not a caller's mistake.
  std::string fixed = FixVersionNameSpace(bytes);
  if (fixed.rfind("<?xml", 0) != 0) throw XMLParserError("no XML declaration after the Version namespace fix-up");
  return {ParseXMLData(fixed), bytes};
}

std::string ExtensionForContentType(std::string_view contentType) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"application/pdf", ".pdf"},        {"application/postscript", ".ps"},
      {"application/octet-stream", ".bin"}, {"application/zip", ".zip"},
      {"application/xml", ".xml"},        {"text/xml", ".xml"},
      {"text/plain", ".txt"},             {"text/html", ".html"},
      {"image/png", ".png"},              {"image/jpeg", ".jpg"},
      {"image/gif", ".gif"},              {"image/tiff", ".tiff"},
      {"application/json", ".json"}};
  std::string key = LowerAscii(TrimView(contentType.substr(0, contentType.find(';'))));
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

std::string DecodeTransferEncoding(std::string_view encoding, std::string_view data) {
  std::string enc = LowerAscii(TrimView(encoding));
  if (enc == "base64") {
    std::string clean;
    for (char c : data)
      if (!IsBlank(c)) clean += c;
    return Base64Decode(clean);
  }
  if (enc == "quoted-printable") {
    std::string out;
    auto hexv = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] != '=') {
        out += data[i];
        continue;
      }
      if (i + 1 < data.size() && data[i + 1] == '\n') {  // soft line break
        i += 1;
      } else if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
        i += 2;
      } else if (i + 2 < data.size() && hexv(data[i + 1]) >= 0 && hexv(data[i + 2]) >= 0) {
        out += static_cast<char>(hexv(data[i + 1]) * 16 + hexv(data[i + 2]));
        i += 2;
      } else {
        out += '=';
      }
    }
    return out;
  }
  return std::string(data);
}

// --- iterators ---

void MimeFileIterator::iteratePart(size_t index, const MimeFilePartRef& part) {
  iterateData(index, &part, part.get_payload());
}

void MimeFileIterator::iterateData(size_t index, const MimeFilePartRef* part, std::string_view data) {
  auto [element, bytes] = GetXMLFromData(data);
  if (element) iterateData_XML(index, part, *element);
  else iterateData_Other(index, part, bytes);
}

void MimeFileIterator::iterateData_XML(size_t index, const MimeFilePartRef* part,
                                       const Element& element) {
  std::string type = element.type();
  std::string_view tag = LocalName(type);
  if (tag == "ResourcePackage") {
    iterateResourcePackage(index, part, element);
  } else if (tag == "ResourcePackages") {
    for (const auto& child : element.elems())
      if (LocalName(child.type()) == "ResourcePackage") iterateResourcePackage(index, nullptr, child);
  }
}

void MimeInstallIterator::iteratePart(size_t index, const MimeFilePartRef& part) {
  if (!EndsWithCI(part.get_content_type(), "xml")) return;
  MimeFileIterator::iteratePart(index, part);
}

RPList GetRPList_CIDMap_Footers(const std::string& fileName) {
  auto [parts, footers] = GetAllMimeParts(fileName);
  RPList result;
  MimeInstallIterator it;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string cid = parts[i]->headers().get("Content-ID");
    if (!cid.empty()) result.cidMap[NormalizeContentID(cid)] = parts[i];
    it.iteratePart(i, *parts[i]);
  }
  result.packages = std::move(it.packages);
  result.footers = std::move(footers);
  return result;
}

std::pair<std::vector<Element>, ContentIDMap> GetRPList_CIDMap(const std::string& fileName) {
  RPList r = GetRPList_CIDMap_Footers(fileName);
  return {std::move(r.packages), std::move(r.cidMap)};
}

// --- unpacking ---

std::string UnpackHandler::GetTargetDir(const std::string& containerName,
                                        const std::vector<Element>&) {
  fs::path p(containerName);
  return (p.parent_path() / p.stem()).string() + "_";
}

std::string UnpackHandler::GetPRFileName(const std::string&, const std::string& displayName) {
  return displayName;
}

void UnpackHandler::WriteBinFile(const std::string& path, std::string_view bytes) {
  if (!unpackFolder_) {
    WriteBinaryFile(path, bytes);
    return;
  }
  // During an unpack the file goes into the folder being built (a later package of the same
  // name replaces an earlier one, as over the target).
  try {
    unpackFolder_->replace(fs::path(path).filename().string(), bytes);
  } catch (const platform::WinError& e) {
    throw OSError("cannot write " + path + ": " + e.what());
  }
}

std::string SafeFileComponent(std::string_view name) {
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':') continue;
    out += ch;
  }
  // Names made only of dots (".", "..") would leave the folder or name it.
  std::string_view t = TrimView(out);
  if (t.empty() || t.find_first_not_of('.') == std::string_view::npos)
    throw ValueError("unusable file name from the display name '" + std::string(name) + "'");
  return out;
}

std::vector<std::string> unpack(const std::string& containerName, UnpackHandler& handler) {
  RPList list = GetRPList_CIDMap_Footers(containerName);
  fs::path target = handler.GetTargetDir(containerName, list.packages);
  while (!target.empty() && !target.has_filename()) target = target.parent_path();
  if (target.empty()) throw ValueError("no target folder for " + containerName);
  // The packages are built beside the target and moved onto it only when all are written:
  // a failure leaves no half-written target, and nothing already there is written through.
  const fs::path base = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::optional<platform::Root> baseRoot;
  std::optional<platform::StagingFolder> staging;
  try {
    baseRoot.emplace(platform::Root::Open(base, true));
    platform::RemoveStaleStaging(*baseRoot, target.filename().string());
    staging.emplace(*baseRoot, target.filename().string());
  } catch (const platform::WinError& e) {
    throw OSError("cannot write " + target.string() + ": " + e.what());
  }
  Logger* log = handler.logger().get();
  if (log) {
    log->inc();
    log->info("to " + target.string());
  }
  std::vector<std::string> written;
  auto write = [&](const std::string& name, std::string_view bytes) {
    std::string path = (target / SafeFileComponent(name)).string();
    handler.WriteBinFile(path, bytes);
    written.push_back(path);
  };
  handler.unpackFolder_ = &staging->folder();
  try {
    for (Element& rp : list.packages) {
      FixDefaultNameSpaceCount(rp);
      handler.ProcessRP_XML(rp);
      std::string display = rp.getAttribute_None("DisplayName").value_or("");
      std::string category = rp.getAttribute_None("Category").value_or("");
      std::string ext = ".dat";
      const auto& map = ProductTables().resourcePackageMap;
      auto it = map.find(category);
      if (it == map.end()) {
        if (log) log->warning(category + " not found in ZynXML.resourcePackageMap");
      } else {
        ext = it->second.extension.value_or("");
      }
      std::string shortName = handler.GetPRFileName(category, display);
      shortName.erase(std::remove_if(shortName.begin(), shortName.end(),
                                     [](char c) { return c == '<' || c == '>'; }),
                      shortName.end());
      shortName = SafeFileComponent(shortName);
      if (auto dp = GetDataPath(rp); dp && !dp->empty()) {
        std::string dataName = shortName + ext;
        std::string key = NormalizeContentID(*dp);
        SetDataPath(rp, dataName);
        auto part = list.cidMap.find(key);
        if (part == list.cidMap.end()) throw KeyError("no part for the data path '" + key + "'");
        auto [element, bytes] = GetXMLFromData(part->second->get_payload());
        if (element) {
          FixDefaultNameSpaceCount(*element);
          if (LocalName(element->type()) == "FLUIDDataDescription") {
            if (auto ptl = element->getElement("ParamTupleList")) xmlParamTupleListDict(*ptl).sort();
          }
          write(dataName, AsXML(*element));
        } else {
          write(dataName, bytes);
        }
      }
      write(shortName + "_pack.xml", AsXML(rp));
    }
    handler.unpackFolder_ = nullptr;
    try {
      staging->commit(true);
    } catch (const platform::WinError& e) {
      throw OSError("cannot write " + target.string() + ": " + e.what());
    }
  } catch (...) {
    handler.unpackFolder_ = nullptr;
    if (log) log->dec();
    throw;
  }
  if (log) log->dec();
  return written;
}

}  // namespace zyn
