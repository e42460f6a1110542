// ZynMIME: resource packages as MIME multipart/related containers.
//
// Writing: Multipart holds SubPart (bytes) and SubFile (a file streamed in 64 KiB blocks)
// parts, each with a Content-Length; FileGenerator lays them out byte for byte.
// Reading: ZynMimeParser walks a seekable stream, jumping over part data by its
// Content-Length (checked against the data) and scanning only when that fails, so part
// data is never held in memory; MimeFilePartRef reads a part's data on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"

namespace zyn {

namespace platform {
class Root;
}

class Logger;

struct MimeFormatError : ValueError {
  using ValueError::ValueError;
};
struct TextDecodeError : ValueError {  // bytes that must be UTF-8 and are not
  using ValueError::ValueError;
};

inline constexpr std::string_view defaultBoundary = "===============2721324263272130040==";

// Bounds of one header block as read (the top block or a part's): field lines, and bytes
// of all its lines with their line ends (the empty line that ends it not counted).
inline constexpr size_t kMaxHeaderCount = 256;
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

// Header name to value; names compared without case; setting a name again replaces it in
// place. Insertion order is kept.
class ZynMimeHeaders {
 public:
  // Gives the stored value, valid until the next set.
  std::string& set(std::string name, std::string value);
  const std::string* find(std::string_view name) const;
  std::string get(std::string_view name) const;  // empty when missing
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// A header value as written: ASCII as it is, else the shorter RFC 2047 encoded word.
std::string EncodeHeaderValue(std::string_view value);

// Creates or truncates the file and writes the bytes; OSError when that fails.
void WriteBinaryFile(const std::string& path, std::string_view bytes);

// --- writing ---

class MimePart {
 public:
  virtual ~MimePart() = default;
  virtual const ZynMimeHeaders& headers() const = 0;
  virtual void writeOn(std::ostream& out) const = 0;
};

class SubPart : public MimePart {
 public:
  SubPart(std::string data, std::string contentID, std::string contentType);
  const ZynMimeHeaders& headers() const override { return headers_; }
  void writeOn(std::ostream& out) const override;
  const std::string& get_payload() const { return data_; }

 private:
  std::string data_;
  ZynMimeHeaders headers_;
};

// Writes a file's data (path, output) in place of the plain copy.
using WriteOnFunction = std::function<void(const std::string& path, std::ostream& out)>;

// Content type a SubFile gives a file by its name; Error naming the file when none fits.
std::string SubFileContentType(const std::string& path);

class SubFile : public MimePart {
 public:
  // contentID defaults to the base name, contentType to SubFileContentType. The file size
  // is taken now, so the file must not change before it is written.
  explicit SubFile(std::string path, std::optional<std::string> contentID = std::nullopt,
                   std::optional<std::string> contentType = std::nullopt,
                   WriteOnFunction writeOnFnc = nullptr);
  const ZynMimeHeaders& headers() const override { return headers_; }
  void writeOn(std::ostream& out) const override;

 private:
  std::string path_;
  ZynMimeHeaders headers_;
  WriteOnFunction writeOnFnc_;
};

ZynMimeHeaders MakePartHeaders(std::string_view contentType, std::string_view contentID,
                               std::uint64_t size);

class Multipart {
 public:
  explicit Multipart(std::optional<std::string> epilogue = std::nullopt,
                     std::string boundary = std::string(defaultBoundary));
  void attach(std::shared_ptr<MimePart> part);
  void writeOn(std::ostream& out) const;
  std::string asData() const;
  void saveAs(const std::string& fileName) const;  // OSError when the file cannot be written

  const ZynMimeHeaders& headers() const { return headers_; }
  const std::vector<std::shared_ptr<MimePart>>& parts() const { return parts_; }
  const std::optional<std::string>& epilogue() const { return epilogue_; }
  const std::string& boundary() const { return boundary_; }

 private:
  std::optional<std::string> epilogue_;
  std::string boundary_;
  ZynMimeHeaders headers_;
  std::vector<std::shared_ptr<MimePart>> parts_;
};

// The layout writer; `out` must outlive it.
class FileGenerator {
 public:
  explicit FileGenerator(std::ostream& out) : out_(out) {}
  void flatten(const Multipart& message);

 private:
  void writeHeaders(const ZynMimeHeaders& headers);
  std::ostream& out_;
};

// A container of one SubFile per source file, in order, written to targetFile.
void pack(const std::string& targetFile, const std::vector<std::string>& sourceFiles,
          std::optional<std::string> epilogue = std::nullopt, WriteOnFunction writeOnFnc = nullptr);

// --- reading ---

// A part as the parser found it: headers, offset of the first data byte, data size.
struct MimePartInfo {
  ZynMimeHeaders headers;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// Reads a seekable stream; `in` must outlive the parser.
class ZynMimeParser {
 public:
  explicit ZynMimeParser(std::istream& in);
  ~ZynMimeParser();
  ZynMimeHeaders readHeaders();
  // The parts and the footer lines after the closing delimiter.
  std::pair<std::vector<MimePartInfo>, std::vector<std::string>> parse();

 private:
  class Reader;
  std::unique_ptr<Reader> reader_;
};

class MimeFilePartRef {
 public:
  MimeFilePartRef(ZynMimeHeaders headers, std::uint64_t start, std::uint64_t size,
                  std::string fileName);
  std::string operator[](std::string_view name) const { return headers_.get(name); }
  const ZynMimeHeaders& headers() const { return headers_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t size() const { return size_; }
  // Reads the data from the file (decode must be true: UsageError otherwise).
  std::string get_payload(bool decode = true) const;
  std::string get_content_type() const;  // "text/plain" when missing or empty
  std::string get_content_maintype() const;
  std::string get_content_subtype() const;

 private:
  ZynMimeHeaders headers_;
  std::uint64_t start_, size_;
  std::string fileName_;
};
using MimePartRefs = std::vector<std::shared_ptr<MimeFilePartRef>>;

std::pair<MimePartRefs, std::vector<std::string>> GetAllMimeParts(const std::string& fileName);
MimePartRefs GetMimeParts(const std::string& fileName);

using ContentIDMap = std::map<std::string, std::shared_ptr<MimeFilePartRef>>;
struct RPList {
  std::vector<Element> packages;
  ContentIDMap cidMap;
  std::vector<std::string> footers;
};
RPList GetRPList_CIDMap_Footers(const std::string& fileName);
std::pair<std::vector<Element>, ContentIDMap> GetRPList_CIDMap(const std::string& fileName);

std::string NormalizeContentID(std::string_view id);
// (element or absent, the converted bytes).
std::pair<std::optional<Element>, std::string> GetXMLFromData(std::string_view data);
std::string FixVersionNameSpace(std::string_view data);
std::string GetASCIIXML(std::string_view data);

// Content-type to registered file extension ("" when none).
std::string ExtensionForContentType(std::string_view contentType);
// Payload of a part decoded by its Content-Transfer-Encoding (binary, 7bit, 8bit, base64,
// quoted-printable; others unchanged).
std::string DecodeTransferEncoding(std::string_view encoding, std::string_view data);

class MimeFileIterator {
 public:
  virtual ~MimeFileIterator() = default;
  virtual void iteratePart(size_t index, const MimeFilePartRef& part);
  virtual void iterateData(size_t index, const MimeFilePartRef* part, std::string_view data);
  virtual void iterateData_XML(size_t index, const MimeFilePartRef* part, const Element& element);
  virtual void iterateData_Other(size_t, const MimeFilePartRef*, std::string_view) {}
  virtual void iterateResourcePackage(size_t, const MimeFilePartRef*, const Element&) {}
};

class MimeInstallIterator : public MimeFileIterator {
 public:
  void iteratePart(size_t index, const MimeFilePartRef& part) override;
  void iterateResourcePackage(size_t, const MimeFilePartRef*, const Element& element) override {
    packages.push_back(element);
  }
  std::vector<Element> packages;
};

// --- unpacking ---

class UnpackHandler {
 public:
  explicit UnpackHandler(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  virtual ~UnpackHandler() = default;
  virtual std::string GetTargetDir(const std::string& containerName,
                                   const std::vector<Element>& packages);
  virtual std::string GetPRFileName(const std::string& category, const std::string& displayName);
  virtual void ProcessRP_XML(Element&) {}
  virtual void WriteBinFile(const std::string& path, std::string_view bytes);
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 private:
  friend std::vector<std::string> unpack(const std::string&, UnpackHandler&);
  std::shared_ptr<Logger> logger_;
  // The folder an unpack in progress builds; WriteBinFile writes its files there.
  const platform::Root* unpackFolder_ = nullptr;
};

// One plain file-name component made from a display name: separators, "..", drive colons and
// control characters removed; ValueError when nothing usable remains.
std::string SafeFileComponent(std::string_view name);

// Writes every resource package of the container and its data file into the target folder;
// returns the files written, in order.
std::vector<std::string> unpack(const std::string& containerName, UnpackHandler& handler);

}  // namespace zyn
