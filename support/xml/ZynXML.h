// ZynXML: what is particular to the product's XML files on top of XMLUtil: the resource
// category tables, the product's attribute order and layout, the placeholder text rule,
// the binary-XML test, data paths as "file:" URLs, the version element, id comments, a clean
// hash of a document, binary attribute values and a visitor over element types.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/xml/XMLUtil.h"

namespace zyn {

class Logger;

// --- tables ---

// One row of the resource-category table.
struct ProcResMapping {
  std::string packageKind;  // "CategoryPackage" or "ResourcePackage"
  std::string category;
  std::vector<std::string> folders;
  std::optional<std::string> extension;  // data-file extension
};

struct ResourceCategory {
  std::vector<std::string> folders;
  std::optional<std::string> extension;
};

// The tables a program is built with. The diagnostics program uses an older form that lacks
// the newer categories, so it treats their packages as unknown.
struct ProductXMLTables {
  std::vector<ProcResMapping> ProcResMappings;
  // Derived from ProcResMappings; a category listed twice keeps its later row.
  std::map<std::string, ResourceCategory, std::less<>> resourcePackageMap;
  std::map<std::string, std::vector<std::string>, std::less<>> categoryPackageMap;
  std::vector<std::string> installPriorityList;
  std::vector<std::string> OptionalDataCategories;
  std::map<std::string, std::string, std::less<>> CategoryPrefixes;
};

enum class ProductXMLForm { Current, Diagnostics };
const ProductXMLTables& ProductXMLTablesOf(ProductXMLForm form);
// The form this program uses (Current unless the program chooses; set it at start-up).
void SetProductXMLForm(ProductXMLForm form);
const ProductXMLTables& ProductTables();

inline constexpr std::string_view kTaskProcessorPlaceholder = "%%_TaskProcessorName_%%";
inline constexpr std::string_view kVersionNamespace = "file:///Version.xsd";
inline constexpr std::string_view kVersionPrefix = "ver";
extern const std::vector<std::string> VersionAttributes;  // Major, Minor, Patch, Build
extern const std::vector<std::string> knownXMLTypes;      // root types that carry a version
// Standard DOM node-type numbers 1..12 to their names, for diagnostics.
std::string_view DOMNodeTypeName(int nodeType);

// The product's sorter: its layout table and the placeholder text rule.
class ProductAttributeSorter : public AttributeSorter {
 public:
  ProductAttributeSorter();
  // Texts that begin with "%%_" stand on one line of their own, escaped, never as CDATA.
  void writeText(DOMWriter& writer, std::string_view text) const override;
};
const AttributeSorter& AttributeOrderMap();

// --- reading and writing ---

Element ParseXMLData(std::string_view data);
Element ParseXMLFile(const std::string& path);
std::string AsXML(const Element& element);
void SaveXML(const Element& element, const std::string& path);

// True when the bytes begin with "TARNXMLBIN" (so also for "TARNXMLBINZIP").
bool IsTarnXMLBin(std::string_view data);

// Binary XML to XML text: the library's FromBinary as the programs' loader provides it.
// Throws on failure with the library's message.
using BinaryXMLToText = std::function<std::string(std::string_view binary)>;
// Installs the converter (empty: none). Programs set it once at start-up.
void SetBinaryXMLConverter(BinaryXMLToText converter);
// Converts with the installed converter; UsageError when none is installed.
std::string FromBinaryXML(std::string_view binary);
// Parses XML text, or binary XML converted first.
Element ParseXMLOrBinaryData(std::string_view data);

// --- categories and names ---

// KeyError when the category is not in resourcePackageMap (callers test membership first).
bool CategoryHasDataFile(std::string_view category);
bool CategoryHasOptionalDataFile(std::string_view category);
std::string NameFromDisplayName(std::string_view category, std::string_view displayName,
                                bool tpSpecific,
                                std::string_view placeholder = kTaskProcessorPlaceholder);

// --- data paths ---

// Absent or empty stays; not "file:/..." gives "BAD URL"; else the URL part and leading "/"
// removed.
std::optional<std::string> StripDP(const std::optional<std::string>& dataPath);
std::optional<std::string> GetDataPath(const Element& element, std::string_view key = "@DataPath");
void SetDataPath(Element& element, std::string_view dataPath);
std::vector<std::string> GetDataPaths(const Element& element);         // sorted, unique
std::vector<std::string> GetDataPathsFromData(std::string_view data);  // sorted
std::vector<std::string> GetDataPathsFromFile(const std::string& path);
std::string DecodeFileAttr(std::string_view text);
std::string EncodeFileAttr(std::string_view text);

// --- versions and ids ---

// The version must have four dot-separated parts (UsageError otherwise).
void SetVersion(Element& element, std::string_view version);
// `fileName` only names the document in the mismatch notice.
std::optional<std::string> GetVersion(Element& element, std::string_view fileName = {});
std::optional<std::string> GetResourceVersionFromData(std::string_view data);
std::optional<std::string> SetResourceVersionOnData(std::string_view data,
                                                    std::string_view version);
// Compares dot-separated version numbers part by part, numerically.
bool VersionLess(std::string_view a, std::string_view b);
// The "$Id" comments around the root: (id of the last one or absent, their count).
std::pair<std::optional<std::string>, int> GetID(const Element& element);

// --- cleaning and hashing ---

// Removes ver:Version elements and "$Id" comments from the element's document.
void CleanXML(Element& element);
// MD5 of the bytes as lower-case hex.
std::string MD5Hex(std::string_view bytes);
// MD5 (lower-case hex) of the cleaned, compactly written copy of the element's parent node.
std::string Hash(const Element& element);

bool IsXMLFile(std::string_view path);
// Facts about one XML file of the depot as a dictionary: "size", "doctype", package names,
// "dataFile", "version", "id"/"idCnt", "defaultNameSpaceCnt"; "BAD_XML" with "error" when
// the bytes do not parse.
Value GetXMLFileData(std::string_view depotPath, std::string_view data);

// --- namespaces ---

size_t GetDefaultNameSpaceCount(std::string_view data);
// Rewrites elements below the root that declare their own default namespace to use the
// known prefix instead (fluid, ver); KeyError for any other namespace.
void FixDefaultNameSpaceCount(Element& root);

// --- binary attribute values: "<byte count> <Base64>" ---

bool IsBinaryData(std::string_view text);
std::string EncodeBinaryData(std::string_view bytes);
// ValueError without a blank; white space inside the Base64 (its line breaks) is skipped.
std::string DecodeBinaryData(std::string_view text);
std::string Base64Encode(std::string_view bytes);
// Padded standard Base64; ValueError when malformed.
std::string Base64Decode(std::string_view text);

// --- visitor over element types ---

// Visits an element tree by type. A handler returns true to visit the element's children.
// The handler of "prefix:Local" is looked up by the full type, then by "Local".
class Processor {
 public:
  using Handler = std::function<bool(const Element&)>;
  // `logger` may be null; it is kept for the handlers.
  Processor(std::optional<Element> element, std::string file, std::shared_ptr<Logger> logger);
  virtual ~Processor() = default;

  void run();
  void visit(const std::optional<Element>& element);
  void registerHandler(std::string type, Handler handler);

  const std::string& file() const { return file_; }
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 protected:
  // Types without a handler: the children are visited.
  virtual bool processUnknownType(const Element&) { return true; }

 private:
  std::optional<Element> element_;
  std::string file_;
  std::shared_ptr<Logger> logger_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace zyn
