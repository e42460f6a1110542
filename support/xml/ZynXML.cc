/*
 * Reads, edits, versions, hashes and summarises the product's XML documents, and walks them
 * through handlers chosen by element type. One fixed list of rows is expanded into two sets of
 * category tables, and an atomic setting picks the set that the category and naming functions
 * consult on each call. Most work is done on parsed trees, while a few scanners read versions,
 * paths and namespace counts from raw text without a parse. Binary documents can be read only
 * after a converter has been installed. Hashing works on a copy, but cleaning, namespace repair
 * and some version calls change the caller's tree.
 */
#include "support/xml/ZynXML.h"
#include "support/core/TextUtil.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace zyn {

namespace {

// One line of the category list, from which BuildTables derives both table sets. The defaults
// describe a resource package that exists in both forms and has the same data file in both, so a
// row spells out only its exceptions.
struct Row {
  const char* category;
  std::vector<std::string> folders;  // empty: the one folder named like the category
  const char* extension;             // nullptr: no data file
  // True makes the row a CategoryPackage, which goes to categoryPackageMap and whose extension
  // plays no part in that map.
  bool categoryPackage = false;
  bool newerForm = false;  // missing from the diagnostics program's older table
  // The category exists in both forms, but the older one records no data file for it. For example,
  // pens has the extension _data.xml in the newer tables and none in the older ones.
  bool extensionOnlyInNewerForm = false;
};

const char* const kData = "_data.xml";

// The resource categories in install order.
const std::vector<Row>& Rows() {
  // The order matters because installPriorityList follows it. A category name may occur twice:
  // media is first a category package with folder CD_media and later a resource package with
  // folder media. dropletsperdot comes first without an extension and later with .txt; its place
  // in the priority list comes from the first row, its entry in resourcePackageMap from the last.
  static const std::vector<Row> rows = {
      {"media", {"CD_media"}, nullptr, true},
      {"mediamaps", {"CD_mediamaps"}, nullptr, true},
      {"qualitymaps", {"CD_qualitymaps"}, nullptr, true},
      {"inksavesets", {}, kData},
      {"eps_files", {"filemarks", "eps_files"}, ".dat"},
      {"fonts", {}, ".dat"},
      {"borders", {}, nullptr},
      {"marks", {}, nullptr},
      {"pressmediatypes", {}, nullptr},
      {"substratetextures", {}, ".dat", false, true},
      {"pressstock", {}, nullptr},
      {"colorspaces", {}, nullptr},
      {"colorbooks", {"colorbooks", "exceptioncolorbooks"}, ".dat"},
      {"ink_sets", {"inksets"}, nullptr},
      {"colormodes", {}, nullptr},
      {"media", {}, nullptr},
      {"mediamaps", {}, nullptr},
      {"Qualitymapfamily", {"qualitymapfamily"}, nullptr},
      {"qualitymaps", {}, kData},
      {"dropletsperdot", {}, nullptr},
      {"ink_tables", {"inksplit", "inksplits"}, kData},
      {"profiles", {"icc-profiles", "iccprofiles", "exceptioncolorbooks"}, ".icm"},
      {"profilemaps", {"iccprofilemaps"}, nullptr},
      {"cmslinks", {}, ".icc"},
      {"hrz_ctf", {"hrz"}, ".ink"},
      {"parameter_sets", {"paramsets"}, kData},
      {"Simulationlinks", {"SimulationLink"}, ".icc"},
      {"FilterParameters", {"FilterParams"}, ".txt"},
      {"halftone_screens", {"halftones"}, nullptr},
      {"halftone_tiles", {"tiles"}, nullptr},
      {"LinearizationCurves", {"linearization_curves"}, kData},
      {"LinearizationMaps", {"linearization_maps"}, nullptr},
      {"pens", {}, kData, false, false, true},
      {"drawinglayers", {}, nullptr},
      {"products", {}, ".dat"},
      {"sheet_sizes", {}, nullptr},
      {"page_sizes", {}, nullptr},
      {"marksets", {}, ".dat"},
      {"foldingschemes", {}, kData, false, false, true},
      {"foldcatalogconfiguration", {}, nullptr},
      {"hot_ticket_template_folders",
       {"hot_ticket_template_folders", "hotticketfolder", "hotticket_templates"},
       nullptr},
      {"hot_ticket_templates",
       {"hot_ticket_templates", "hottickettemplates", "hotticket_templates"},
       ".dat"},
      {"job_ticket_template_folders", {"job_ticket_template_folders", "jobfolder"}, nullptr},
      {"job_ticket_templates", {"job_ticket_templates", "jobtemplates"}, ".dat"},
      {"layout_hot_ticket_template_folders",
       {"layout_hot_ticket_template_folders", "layouthotticketfolder"},
       nullptr},
      {"layout_hot_ticket_templates",
       {"layout_hot_ticket_templates", "layouthottickettemplates"},
       ".dat"},
      {"layout_job_ticket_template_folders",
       {"layout_job_ticket_template_folders", "layoutjobfolder"},
       nullptr},
      {"layout_job_ticket_templates",
       {"layout_job_ticket_templates", "layoutjobtemplates"},
       ".dat"},
      {"profilelinkexception", {"profilelinkexceptions"}, ".txt"},
      {"dropletsperdot", {}, ".txt"},
      {"velmarquality", {}, nullptr},
      {"printerparameters", {}, nullptr},
      {"calibratedprintmodes", {}, nullptr},
      {"xpreflight_actionlists", {}, ".aal"},
      {"contentprofiles", {}, ".dat"},
      {"colorprofileexceptions", {"colorexceptions"}, nullptr},
      {"alignmentpinsets", {"pinsets"}, nullptr},
      {"specialcolors", {}, nullptr},
      {"xpreflight_profiles", {}, kData},
      {"webgrowthprofiles", {}, ".txt"},
      {"CalibrationCurves", {}, kData},
      {"punch_calibrations", {}, nullptr},
      {"webproductionschemes", {}, nullptr},
      {"output_sizes", {}, nullptr},
      {"presssheetlayoutrules", {}, kData},
      {"sisrprofiles", {}, ".dat"},
      {"preflight_profiles", {}, ".dat"},
      {"autoimposerules", {}, kData},
      {"PrintingQueues", {}, ".dat"},
      {"unbound_margins", {}, ".dat"},
      {"bindingstyles", {}, kData},
      {"SimulationCurves", {}, kData},
      {"device_job_tickets", {}, nullptr},
      {"shinglingrules", {}, ".dat"},
      {"imageeditorviewoptions", {}, kData, false, true},
      {"velmarsheetviewoptions", {}, kData, false, true},
      {"imposesheetviewoptions", {}, kData, false, true},
      {"cuttingdevices", {}, nullptr, false, true},
      {"cuttermargins", {}, nullptr, false, true},
      {"finishingoperations", {}, nullptr, false, true},
      {"lineinputmaps", {}, nullptr, false, true},
      {"impositionreports", {}, nullptr, false, true},
      {"lineappearancesets", {}, nullptr, false, true},
      {"bottlingrules", {}, kData, false, true},
      {"unboundautoimposerules", {}, kData, false, true},
      {"paginationschemes", {}, nullptr, false, true},
      {"numberupschemes", {}, nullptr, false, true},
      {"plateassemblerviewoptions", {}, kData, false, true},
  };
  return rows;
}

// Expands the rows in two passes: first the mappings, with rows and extensions of the newer form
// left out when newer is false, then the maps and the priority list from those mappings.
// Everything after the first pass therefore sees only what belongs to the chosen form.
ProductXMLTables BuildTables(bool newer) {
  ProductXMLTables t;
  for (const Row& r : Rows()) {
    if (r.newerForm && !newer) continue;
    ProcResMapping m;
    m.packageKind = r.categoryPackage ? "CategoryPackage" : "ResourcePackage";
    m.category = r.category;
    m.folders = r.folders.empty() ? std::vector<std::string>{r.category} : r.folders;
    if (r.extension && (newer || !r.extensionOnlyInNewerForm)) m.extension = r.extension;
    t.ProcResMappings.push_back(std::move(m));
  }
  // Keeps the priority list free of duplicates, so a name stays at its first, highest position. It
  // is a linear search, which is acceptable because each table set is built once.
  auto listed = [&](const std::string& name) {
    return std::find(t.installPriorityList.begin(), t.installPriorityList.end(), name) !=
           t.installPriorityList.end();
  };
  for (const ProcResMapping& m : t.ProcResMappings) {
    if (m.packageKind == "ResourcePackage") {
      // Assignment, not insertion, so a later row of the same category replaces the earlier
      // folders and extension.
      t.resourcePackageMap[m.category] = ResourceCategory{m.folders, m.extension};
      // A resource category goes in ahead of its folders. The eps_files row adds eps_files, then
      // filemarks, and its second folder is skipped because the name is already listed. Category
      // packages add only their folders, such as CD_media.
      if (!listed(m.category)) t.installPriorityList.push_back(m.category);
    } else {
      t.categoryPackageMap[m.category] = m.folders;
    }
    for (const std::string& f : m.folders)
      if (!listed(f)) t.installPriorityList.push_back(f);
  }
  t.OptionalDataCategories = {"colorbooks"};
  t.CategoryPrefixes = {
      {"profiles", "ICM"},
      {"ink_tables", "INK"},
      {"hrz_ctf", "CTF"},
      {"calibratedprintmodes", "CPM"},
      {"velmarquality", "VQ"},
      {"qualitymaps", "QM"},
      {"colormodes", "CM"},
      {"ink_sets", "INKSET"},
      {"pressstock", "PRESSSTOCK"},
      {"media", "MEDIA"},
      {"halftone_screens", "HS"},
      {"halftone_tiles", "HT"},
      {"dropletsperdot", "DPD"},
      {"printerparameters", "PP"},
      {"alignmentpinsets", "APS"},
      {"parameter_sets", "PSO"},
      {"Qualitymapfamily", "QMF"},
      {"profilemaps", "ICMMAP"},
      {"inksavesets", "INKSAVESET"},
  };
  if (newer) {
    t.CategoryPrefixes["bendgaugesets"] = "BENDGAUGESET";
    t.CategoryPrefixes["bendgaugemasks"] = "BENDGAUGEMASK";
  }
  return t;
}

// Atomic because any thread may read it through ProductTables while another sets it. Only the
// selection changes: both table sets live until the program ends, so references already handed out
// stay valid.
std::atomic<ProductXMLForm> g_form{ProductXMLForm::Current};

using Order = std::vector<std::string>;
// Gives the attribute order for each element type when a document is written. The two helpers
// differ only in the flag they pass to AttributeDetails. Build has the flag but no order list.
// Changing an order here changes the text of saved documents, but not the result of Hash, which
// writes attributes in document order.
AttributeSorter::SimpleMap ProductLayout() {
  auto one = [](Order o) { return AttributeDetails{true, std::move(o)}; };
  auto line = [](Order o) { return AttributeDetails{false, std::move(o)}; };
  return {
      {"CategoryPackage", one({"Name", "DisplayNameSingular", "DisplayNamePlural", "HelpID",
                               "HelpIDGroups", "IconName"})},
      {"ColumnEntry", line({"Name", "Type", "Id", "Custom", "UIVisible"})},
      {"TPGroup", one({"Version", "GroupID", "GroupName", "GroupIcon", "GroupIconGlow", "TPType",
                       "TPSubType", "GroupType", "GroupConstitution", "TPOrder",
                       "JobTypeCompatibilityFlags", "HelpID", "HelpIDGroups"})},
      {"Operation",
       one({"Version", "OperationID", "OperationName", "OperationIconSmall", "OperationIconLarge",
            "ProcUnitType", "OperationClass", "InputStorageType", "HelpID", "HelpIDGroups"})},
      {"TaskProcClass",
       one({"Version", "TPType", "TPSubType", "TPOrder", "IconNormal", "IconGlow",
            "ConcurrentTasks", "ProgressUpdateInterval", "Teaser", "HelpID", "HelpIDGroups"})},
      {"Version", line({"Major", "Minor", "Patch", "Build"})},
      {"OperationFlowEdge",
       line({"LeftOperationID", "RightOperationID", "LeftX", "LeftY", "RightX", "RightY"})},
      {"OperationOverride", one({"OperationID", "OpIconSmall", "OpIconLarge", "UIDescSignature",
                                 "UIDefaultDisplayName"})},
      {"UIGroup", line({"Key", "Border", "ShowLevel", "EditLevel"})},
      {"UIField", line({"Key", "ParamName", "PresentationType", "Required", "ShowLevel",
                        "EditLevel", "PrefHeight", "PrefWidth"})},
      {"UILayout", line({"Column", "Row", "Columns", "Rows", "Label", "Fill"})},
      {"Unit", line({"UnitName", "Precision"})},
      {"ValidationConstraint", line({"ParamName", "LiveUpdate", "DefaultValue"})},
      {"DependencyTrigger", line({"ParamName", "Equal"})},
      {"ParamValidation_Real", line({"Min", "Max"})},
      {"ParamValidation_Integer", line({"Min", "Max"})},
      {"ComponentView", line({"ComponentID"})},
      {"Action", one({"ActionType", "ActionOrder", "JobTypeCompatibilityFlags",
                      "PublicationTypeCompatibilityFlags", "HelpID", "HelpIDGroups"})},
      {"ResourcePackage",
       one({"Category", "Name", "DisplayName", "DataPath", "Initial", "ResourceSharingLevel"})},
      {"Template", line({"Name", "FormatVersion"})},
      {"Header", line({"Name", "AddComment"})},
      {"PageSize", line({"Name", "Width", "Height"})},
      {"PatchInfo", one({"Type", "ID", "Description", "Date", "User", "RequiredSP", "PreSP"})},
      {"JDFVariableMapEntry", line({"Variable", "XPath", "RelativeTo"})},
      {"Class", line({"Name", "ToolTip", "ToolTipID", "Page", "FoldSheet", "PressSheet"})},
      {"Attribute", line({"Name", "Type", "Variable", "Values", "DefaultText", "ToolTip",
                          "ToolTipID", "Page", "FoldSheet", "PressSheet"})},
      {"Build", AttributeDetails{true, std::nullopt}},
      {"DropletInfo", line({"ColorName", "DropletList", "PicoLiterList", "Calibrateable"})},
  };
}

// Guards the function object returned by Converter; hold it for every access to that reference.
std::mutex g_converterMu;
BinaryXMLToText& Converter() {
  static BinaryXMLToText converter;
  return converter;
}


// Splits at each dot and keeps empty pieces, so the result always has one piece more than there
// are dots: "1..3" gives "1", "" and "3", and empty text gives one empty piece. Callers rely on
// this when they check for exactly four parts.
std::vector<std::string> SplitDots(std::string_view v) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    parts.emplace_back(v.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A fixed set of six characters, independent of the locale, unlike std::isspace.
bool IsRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first version element as written in raw text: "<ver:Version", Major, Minor, then Build
// and Patch in either order, each name, optional blanks, "=", optional blanks and a quoted
// number, closed by "/>". Gives its text and Major, Minor, Patch, Build.
struct RawVersion {
  std::string text;
  std::string parts[4];
};

// Scans by hand so that the exact source text of the element is known and can be replaced without
// reformatting the rest of the document. A candidate that breaks the pattern at any point is
// dropped and the search goes on just behind its start. Returns nothing if no candidate fits.
std::optional<RawVersion> FindRawVersion(std::string_view d) {
  static constexpr std::string_view kOpen = "<ver:Version";
  for (size_t at = d.find(kOpen); at != std::string_view::npos; at = d.find(kOpen, at + 1)) {
    size_t i = at + kOpen.size();
    // Both helpers advance the shared position i. With required set, at least one blank must be
    // passed; this also rejects longer names such as "<ver:VersionInfo", where no blank follows
    // the opening text.
    auto spaces = [&](bool required) {
      size_t start = i;
      while (i < d.size() && IsRegexSpace(d[i])) ++i;
      return !required || i > start;
    };
    // Reads one attribute and stores its digits. On failure i may stand in the middle of the
    // attribute, so a caller that wants to try something else must restore it. The value must have
    // at least one digit, and either kind of quote is accepted at both ends.
    auto attr = [&](std::string_view name, std::string& value) {
      if (d.substr(i, name.size()) != name) return false;
      i += name.size();
      spaces(false);
      if (i >= d.size() || d[i] != '=') return false;
      ++i;
      spaces(false);
      if (i >= d.size() || (d[i] != '"' && d[i] != '\'')) return false;
      size_t start = ++i;
      while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i;
      if (i == start || i >= d.size() || (d[i] != '"' && d[i] != '\'')) return false;
      value = std::string(d.substr(start, i - start));
      ++i;
      return true;
    };
    RawVersion v;
    if (!spaces(true) || !attr("Major", v.parts[0]) || !spaces(true) ||
        !attr("Minor", v.parts[1]) || !spaces(true))
      continue;
    // Remembers where the third attribute starts, because the failed attempt with Build first may
    // have moved i. A part stored by that attempt does no harm: the second attempt sets both parts
    // again or the candidate is dropped.
    size_t third = i;
    bool ok = attr("Build", v.parts[3]) && spaces(true) && attr("Patch", v.parts[2]);
    if (!ok) {
      i = third;
      ok = attr("Patch", v.parts[2]) && spaces(true) && attr("Build", v.parts[3]);
    }
    if (!ok) continue;
    spaces(false);
    if (d.substr(i, 2) != "/>") continue;
    // The text runs from "<" through "/>", with i still standing on the slash, hence the 2.
    v.text = std::string(d.substr(at, i + 2 - at));
    return v;
  }
  return std::nullopt;
}

// Removes version elements and comments that start with $Id, at every depth below the node,
// leaving text, CDATA and the document type alone. Such details change without the content
// changing, so documents differing only in them come out equal. The node itself is never removed,
// only its descendants.
void CleanNode(pugi::xml_node node) {
  for (pugi::xml_node c = node.first_child(); c;) {
    // Taken before the switch because c may be removed there, after which it could no longer lead
    // to its sibling.
    pugi::xml_node next = c.next_sibling();
    switch (c.type()) {
      case pugi::node_element:
        if (std::string_view(c.name()) == "ver:Version")
          node.remove_child(c);
        else
          CleanNode(c);
        break;
      case pugi::node_comment:
        if (StartsWith(StripWS(c.value()), "$Id")) node.remove_child(c);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_doctype:
        break;
      default: {
        // A processing instruction is 7 in DOM numbering. Any other kind, such as an XML
        // declaration, passes 0 and is reported as UNKNOWN_NODE. Nodes handled before the throw
        // stay cleaned.
        std::string kind(DOMNodeTypeName(c.type() == pugi::node_pi ? 7 : 0));
        XMLNotice(kind);
        throw UsageError("CleanXML cannot handle a node of kind " + kind);
      }
    }
    c = next;
  }
}

// Escapes the double quote in element text as well as in attributes. It is part of the byte format
// that Hash digests, so it has to stay as it is for hashes to remain comparable.
std::string CompactEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Produces the canonical text for Hash: no added line breaks or indentation, attributes in
// document order, and childless elements closed with "/>". Any change to this output, even a
// blank, gives different hashes for unchanged documents. Whitespace text nodes present in the tree
// are written too and so count.
void WriteCompact(pugi::xml_node n, std::string& out) {
  switch (n.type()) {
    case pugi::node_document:
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) WriteCompact(c, out);
      break;
    case pugi::node_element: {
      out += "<";
      out += n.name();
      for (pugi::xml_attribute a : n.attributes())
        out += std::string(" ") + a.name() + "=\"" + CompactEscape(a.value()) + "\"";
      if (!n.first_child()) {
        out += "/>";
        break;
      }
      out += ">";
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) WriteCompact(c, out);
      out += std::string("</") + n.name() + ">";
      break;
    }
    case pugi::node_pcdata:
      out += CompactEscape(n.value());
      break;
    case pugi::node_cdata:
      out += std::string("<![CDATA[") + n.value() + "]]>";
      break;
    case pugi::node_comment:
      out += std::string("<!--") + n.value() + "-->";
      break;
    case pugi::node_doctype: {
      // The doubled blanks and single quotes below belong to the hashed format and must not be
      // tidied. The public form writes both identifiers, the system form only the second.
      DocTypeParts d = ParseDocType(n.value());
      out += "<!DOCTYPE " + d.name;
      if (d.hasPublic)
        out += "  PUBLIC '" + d.publicId + "'  '" + d.systemId + "'";
      else if (d.hasSystem)
        out += "  SYSTEM '" + d.systemId + "'";
      if (d.hasSubset) out += " [" + d.internalSubset + "]";
      out += ">";
      break;
    }
    default:
      throw UsageError("cannot hash a node of this kind");
  }
}

void FixBelow(Element& root, const Element& parent) {
  for (Element child : parent.elems()) {
    if (auto ns = child.getAttribute_None("xmlns")) {
      std::optional<std::string> name = StripDP(*ns);
      std::string prefix;
      if (name == "Fluid.xsd")
        prefix = "fluid";
      else if (name == "Version.xsd")
        prefix = "ver";
      else
        throw KeyError("unknown default namespace " + QuoteText(*ns));
      // Declares each prefix once, however many elements below need it.
      if (!root.hasAttribute(std::string(xmlnsprefix) + prefix))
        root.addNameSpaces({{prefix, "file:///" + *name}});
      child.node().remove_attribute("xmlns");
      child.node().set_name((prefix + ":" + child.type()).c_str());
    }
    FixBelow(root, child);
  }
}

// The position of a character is its 6-bit value: A is 0, a is 26, 0 is 52 and / is 63. Used for
// encoding by index and for decoding by search.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
  const char* p = std::strchr(kB64, c);
  // strchr also finds the terminating zero, so a zero byte has to be excluded or it would get the
  // value 64. The padding sign is not in the alphabet and gives -1.
  return c != 0 && p ? static_cast<int>(p - kB64) : -1;
}

// Checks the form without decoding: a length divisible by four, at most two padding signs at the
// end, and alphabet characters before them. Empty text passes, being the encoding of no bytes.
bool IsBase64(std::string_view t) {
  if (t.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < t.size() - pad; ++i)
    if (B64Value(t[i]) < 0) return false;
  return true;
}

}  // namespace

// --- tables ---

const std::vector<std::string> VersionAttributes = {"Major", "Minor", "Patch", "Build"};
// The types that GetVersion looks into for a version element. A type missing here, other than
// ResourcePackages, only yields a notice and no version.
const std::vector<std::string> knownXMLTypes = {"ResourcePackage",
                                                "CategoryPackage",
                                                "Action",
                                                "FLUIDDescription",
                                                "fluid:FLUIDDescription",
                                                "FLUIDDataDescription",
                                                "JDFVariableMap",
                                                "DropletsPerDot",
                                                "ColorSplitter",
                                                "ComponentData",
                                                "ComponentView",
                                                "TPGroup",
                                                "Operation",
                                                "TaskProcClass",
                                                "MediaResList",
                                                "ActionList",
                                                "VarSystem",
                                                "Automate"};

// The first call builds both sets, whichever form is asked for; the language makes that
// initialisation thread-safe. The returned references stay valid until the program ends.
const ProductXMLTables& ProductXMLTablesOf(ProductXMLForm form) {
  static const ProductXMLTables current = BuildTables(true);
  static const ProductXMLTables older = BuildTables(false);
  return form == ProductXMLForm::Current ? current : older;
}

void SetProductXMLForm(ProductXMLForm form) { g_form = form; }
// Looks up the form anew on each call. Code that makes several related lookups should keep the
// returned reference, so that a switch between them cannot mix the two forms.
const ProductXMLTables& ProductTables() { return ProductXMLTablesOf(g_form); }

std::string_view DOMNodeTypeName(int nodeType) {
  static constexpr std::string_view names[] = {"ELEMENT_NODE",
                                               "ATTRIBUTE_NODE",
                                               "TEXT_NODE",
                                               "CDATA_SECTION_NODE",
                                               "ENTITY_REFERENCE_NODE",
                                               "ENTITY_NODE",
                                               "PROCESSING_INSTRUCTION_NODE",
                                               "COMMENT_NODE",
                                               "DOCUMENT_NODE",
                                               "DOCUMENT_TYPE_NODE",
                                               "DOCUMENT_FRAGMENT_NODE",
                                               "NOTATION_NODE"};
  // DOM node types are numbered from 1, so the index is one less: 7 gives names[6],
  // PROCESSING_INSTRUCTION_NODE. Numbers outside 1 to 12 are answered here, before the array is
  // touched.
  if (nodeType < 1 || nodeType > 12) return "UNKNOWN_NODE";
  return names[nodeType - 1];
}

ProductAttributeSorter::ProductAttributeSorter() : AttributeSorter(ProductLayout()) {}

// Text whose first characters after leading blanks are %%_ bypasses the base class. It is written
// escaped but with its own blanks kept, since stripping serves only the test, and is followed by a
// line end.
void ProductAttributeSorter::writeText(DOMWriter& writer, std::string_view text) const {
  if (!StartsWith(StripWS(text), "%%_")) {
    AttributeSorter::writeText(writer, text);
    return;
  }
  writer.assertBOL();
  writer.write(xmlEscapeText(text));
  writer.write(kXMLLineEnd);
}

const AttributeSorter& AttributeOrderMap() {
  static const ProductAttributeSorter sorter;
  return sorter;
}

// --- reading and writing ---

Element ParseXMLData(std::string_view data) { return ParseBytes(data); }
Element ParseXMLFile(const std::string& path) { return ParseFile(path); }
std::string AsXML(const Element& element) { return element.asXML(AttributeOrderMap()); }
void SaveXML(const Element& element, const std::string& path) {
  element.saveAs(path, AttributeOrderMap());
}

// Looks only at the leading marker, so a match says nothing about whether the rest can be
// converted.
bool IsTarnXMLBin(std::string_view data) { return StartsWith(data, "TARNXMLBIN"); }

void SetBinaryXMLConverter(BinaryXMLToText converter) {
  std::lock_guard<std::mutex> lock(g_converterMu);
  Converter() = std::move(converter);
}

// Copies the converter under the lock and calls it after releasing it. A slow conversion thus does
// not block other threads, and a converter may itself call SetBinaryXMLConverter without deadlock.
// A conversion already running keeps using its copy when another converter is installed.
std::string FromBinaryXML(std::string_view binary) {
  BinaryXMLToText c;
  {
    std::lock_guard<std::mutex> lock(g_converterMu);
    c = Converter();
  }
  if (!c) throw UsageError("no binary XML converter is installed");
  return c(binary);
}

Element ParseXMLOrBinaryData(std::string_view data) {
  if (IsTarnXMLBin(data)) return ParseBytes(FromBinaryXML(data));
  return ParseBytes(data);
}

// --- categories and names ---

bool CategoryHasDataFile(std::string_view category) {
  const auto& map = ProductTables().resourcePackageMap;
  auto it = map.find(category);
  // Names that exist only as category packages are unknown here too, because only
  // resourcePackageMap is searched.
  if (it == map.end()) throw KeyError(QuoteText(category));
  return it->second.extension.has_value();
}

bool CategoryHasOptionalDataFile(std::string_view category) {
  const auto& opt = ProductTables().OptionalDataCategories;
  return std::find(opt.begin(), opt.end(), category) != opt.end();
}

// Builds the prefix, a hyphen and the display name without its blanks: category profiles and "My
// Profile" give "ICM-MyProfile". With tpSpecific a blank and the placeholder follow. Only the
// space character is dropped, not tabs. A category without a prefix throws KeyError, even if it
// has a row in the tables.
std::string NameFromDisplayName(std::string_view category, std::string_view displayName,
                                bool tpSpecific, std::string_view placeholder) {
  const auto& prefixes = ProductTables().CategoryPrefixes;
  auto it = prefixes.find(category);
  if (it == prefixes.end()) throw KeyError(QuoteText(category));
  std::string name = it->second + "-";
  for (char c : displayName)
    if (c != ' ') name += c;
  if (tpSpecific) name += " " + std::string(placeholder);
  return name;
}

// --- data paths ---

std::optional<std::string> StripDP(const std::optional<std::string>& dataPath) {
  if (!dataPath || dataPath->empty()) return dataPath;
  if (!StartsWith(*dataPath, "file:/")) return std::string("BAD URL");
  std::string_view rest = std::string_view(*dataPath).substr(6);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::optional<std::string> GetDataPath(const Element& element, std::string_view key) {
  // An attribute that is present but empty counts as missing, so the fallback below is still
  // tried.
  if (auto v = element[key].textOrNone(); v && !v->empty()) return StripDP(*v);
  if (key == "@DataPath") {
    // Only for the DataPath key, the first PackageFile whose path ends in .xml stands in for the
    // missing attribute. The ending is compared with case.
    for (const Element& f : element.elemsOfType("PackageFile")) {
      auto dp = f.getAttribute_None("DataPath");
      if (dp && EndsWith(*dp, ".xml")) return StripDP(*dp);
    }
  }
  return std::nullopt;
}

void SetDataPath(Element& element, std::string_view dataPath) {
  // An empty path leaves an existing DataPath as it is; it does not clear it.
  if (dataPath.empty()) return;
  std::string v(dataPath);
  if (!StartsWith(v, "file:/")) v = "file:///" + v;
  element.setAttribute("DataPath", Value(v));
}

std::vector<std::string> GetDataPaths(const Element& element) {
  // The set sorts the paths and drops repeats, as when DataPath and a PackageFile name the same
  // file. Unlike this, GetDataPathsFromData keeps repeats.
  std::set<std::string> paths;
  for (std::string_view key : {"@DataPath", "@IconName"}) {
    auto p = GetDataPath(element, key);
    if (p && !p->empty()) paths.insert(*p);
  }
  for (const Element& f : element.elemsOfType("PackageFile")) {
    auto p = StripDP(f.getAttribute_None("DataPath"));
    if (p && !p->empty()) paths.insert(*p);
  }
  return {paths.begin(), paths.end()};
}

std::vector<std::string> GetDataPathsFromData(std::string_view data) {
  // Every double-quoted value "file:" + one or more "/" + the rest up to the closing quote.
  static constexpr std::string_view kStart = "\"file:/";
  std::vector<std::string> out;
  size_t at = data.find(kStart);
  while (at != std::string_view::npos) {
    size_t begin = at + kStart.size();
    while (begin < data.size() && data[begin] == '/') ++begin;
    size_t close = data.find('"', begin);
    if (close == std::string_view::npos) break;
    std::string_view path = data.substr(begin, close - begin);
    if (!EndsWith(path, ".xsd")) out.push_back(DecodeFileAttr(path));
    // Continues behind the closing quote, so that quote is not taken for the start of another
    // value.
    at = data.find(kStart, close + 1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> GetDataPathsFromFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Error("cannot open " + QuoteText(path));
  std::ostringstream s;
  s << f.rdbuf();
  return GetDataPathsFromData(s.str());
}

std::string DecodeFileAttr(std::string_view text) {
  std::string s(text);
  if (s.find('&') == std::string::npos) return s;
  s = ReplaceAll(s, "&lt;", "<");
  s = ReplaceAll(s, "&gt;", ">");
  // The ampersand has to come last. Text such as "&amp;lt;" must give "&lt;"; decoding the
  // ampersand first would turn it into "<".
  s = ReplaceAll(s, "&amp;", "&");
  return s;
}

std::string EncodeFileAttr(std::string_view text) {
  std::string s(text);
  // The ampersand has to come first, or the ampersands added by the next two replacements would be
  // escaped again. Quotes are not escaped.
  s = ReplaceAll(s, "&", "&amp;");
  s = ReplaceAll(s, "<", "&lt;");
  s = ReplaceAll(s, ">", "&gt;");
  return s;
}

// --- versions and ids ---

void SetVersion(Element& element, std::string_view version) {
  std::vector<std::string> parts = SplitDots(version);
  // Checked before the tree is touched, so a malformed version leaves the element unchanged. Only
  // the number of parts is checked, not that they are digits.
  if (parts.size() != 4)
    throw UsageError("a version has four dot-separated parts, not " + QuoteText(version));
  std::optional<Element> v = element.getElement("Version");
  if (!v) {
    element.addNameSpaces({{std::string(kVersionPrefix), std::string(kVersionNamespace)}});
    // Placed ahead of the existing children, with the namespace for its prefix declared first.
    v = element.prependElement("ver:Version");
  }
  for (size_t i = 0; i < 4; ++i) v->setAttribute(VersionAttributes[i], Value(parts[i]));
}

// Compares part by part, as numbers where both parts are wholly numeric, so 1.9 is less than 1.10,
// and as text otherwise. Parts equal in value, such as 01 and 1, move on to the next. When all
// common parts agree the shorter version is less: 1.2 comes before 1.2.0.
bool VersionLess(std::string_view a, std::string_view b) {
  std::vector<std::string> pa = SplitDots(a), pb = SplitDots(b);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    long long x = 0, y = 0;
    auto rx = std::from_chars(pa[i].data(), pa[i].data() + pa[i].size(), x);
    auto ry = std::from_chars(pb[i].data(), pb[i].data() + pb[i].size(), y);
    bool numeric = rx.ec == std::errc() && rx.ptr == pa[i].data() + pa[i].size() &&
                   ry.ec == std::errc() && ry.ptr == pb[i].data() + pb[i].size();
    if (numeric) {
      if (x != y) return x < y;
    } else if (pa[i] != pb[i]) {
      return pa[i] < pb[i];
    }
  }
  return pa.size() < pb.size();
}

// For a ResourcePackages list the version is the greatest among its packages, found by recursion.
// Otherwise it is read from the element's own Version child. A missing version is an error for the
// two package types and merely no result for other known types.
std::optional<std::string> GetVersion(Element& element, std::string_view fileName) {
  std::string type = element.type();
  if (type == "ResourcePackages") {
    std::vector<std::string> versions;
    for (Element p : element.elemsOfType("ResourcePackage")) {
      auto v = GetVersion(p, fileName);
      if (!v) throw UsageError("a ResourcePackage without a version in " + QuoteText(fileName));
      versions.push_back(*v);
    }
    if (versions.empty()) return std::nullopt;
    std::string greatest =
        *std::max_element(versions.begin(), versions.end(),
                          [](const auto& a, const auto& b) { return VersionLess(a, b); });
    // Differing versions are reported with the whole list, but the greatest is still returned. The
    // comparison is textual, so 1.0 and 1.00 count as a mismatch.
    if (std::any_of(versions.begin(), versions.end(),
                    [&](const std::string& v) { return v != versions.front(); })) {
      std::string list;
      for (const std::string& v : versions) list += (list.empty() ? "" : ", ") + QuoteText(v);
      XMLNotice("Error: Mismatching versions in ResourcePackages: " + std::string(fileName) + " [" +
                list + "]");
    }
    return greatest;
  }
  if (std::find(knownXMLTypes.begin(), knownXMLTypes.end(), type) == knownXMLTypes.end()) {
    XMLNotice("NoVersion " + type);
    return std::nullopt;
  }
  std::optional<Element> v = element.getElement("Version");
  if (!v) {
    if (type == "ResourcePackage" || type == "CategoryPackage")
      throw UsageError(type + " without a version element");
    return std::nullopt;
  }
  static const std::vector<std::string> lower = {"major", "minor", "patch", "build"};
  bool oldCase = false;
  for (size_t i = 0; i < 4; ++i) {
    if (auto value = v->getAttribute_None(lower[i])) {
      oldCase = true;
      v->removeAttribute(lower[i]);
      v->setAttribute(VersionAttributes[i], Value(*value));
    }
  }
  if (oldCase) return std::string("0.0.0.0");
  std::string s;
  // A missing attribute leaves its part empty: without Patch the result looks like "1.2..4", still
  // with three dots.
  for (size_t i = 0; i < 4; ++i)
    s += (i ? "." : "") + v->getAttribute_None(VersionAttributes[i]).value_or("");
  return s;
}

std::optional<std::string> GetResourceVersionFromData(std::string_view data) {
  std::optional<RawVersion> v = FindRawVersion(data);
  if (!v) return std::nullopt;
  // The parts are held in the order Major, Minor, Patch, Build whatever their order in the text,
  // so an element with Build="4" before Patch="3" after 1 and 2 still gives 1.2.3.4.
  return v->parts[0] + "." + v->parts[1] + "." + v->parts[2] + "." + v->parts[3];
}

// Returns the whole document with its version element rewritten in the fixed attribute order, or
// nothing if none is found. The version argument is checked only after an element was found, so
// bad input on a document without one gives no error.
std::optional<std::string> SetResourceVersionOnData(std::string_view data,
                                                    std::string_view version) {
  std::optional<RawVersion> v = FindRawVersion(data);
  if (!v) return std::nullopt;
  std::vector<std::string> parts = SplitDots(version);
  if (parts.size() != 4)
    throw UsageError("a version has four dot-separated parts, not " + QuoteText(version));
  std::string repl = "<ver:Version";
  for (size_t i = 0; i < 4; ++i) repl += " " + VersionAttributes[i] + "=\"" + parts[i] + "\"";
  repl += "/>";
  std::string out(data);
  // Replaces every occurrence of the exact text found, so nested packages with an identically
  // written version are updated as well. A version that differs in a number or in spacing stays as
  // it was.
  out = ReplaceAll(out, v->text, repl);
  return out;
}

// Counts the sibling comments that start with $Id and returns the id of the last one. For "$Id:
// a/b.xml#3 $" that is "a/b.xml#3 ", including the blank before the closing sign. A keyword that
// was not expanded, or that has no closing sign, gives NotKText. With a count of zero there is no
// id.
std::pair<std::optional<std::string>, int> GetID(const Element& element) {
  std::optional<std::string> id;
  int count = 0;
  for (const std::string& c : element.getSiblingComments()) {
    if (!StartsWith(c, "$Id")) continue;
    ++count;
    // "$Id:", blanks, then the id up to the next "$".
    id = "NotKText";
    if (!StartsWith(c, "$Id:")) continue;
    size_t begin = 4;
    while (begin < c.size() && IsRegexSpace(c[begin])) ++begin;
    size_t end = c.find('$', begin);
    if (end != std::string::npos) id = c.substr(begin, end - begin);
  }
  return {id, count};
}

// --- cleaning and hashing ---

void CleanXML(Element& element) { CleanNode(*element.document()); }

std::string MD5Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest reports failure by returning 0, for instance where the library's configuration does
  // not offer MD5. The number of bytes is taken from n, not assumed.
  if (!EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr))
    throw Error("MD5 digest failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half of the byte first, in lowercase: 0x0f is written as "0f".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xf];
  }
  return out;
}

// Digests the compact text of a cleaned copy, so version elements and $Id comments do not
// influence the result and the caller's tree keeps them. For a root element its siblings at
// document level, such as comments and the document type, are included in the digest.
std::string Hash(const Element& element) {
  pugi::xml_document copy;
  pugi::xml_node parent = element.node().parent();
  if (parent.type() == pugi::node_document) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) copy.append_copy(c);
  } else {
    copy.append_copy(parent);
  }
  CleanNode(copy);
  // Fixed text, written for each document whatever its own declaration says, and part of the
  // hashed bytes.
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  WriteCompact(copy, text);
  return MD5Hex(text);
}

// The .xml ending is tested without regard to case, while the gr., op. and tp. beginnings are
// tested with case and on the last path component only. Both kinds of slash separate components,
// so "depot\\op.print" qualifies.
bool IsXMLFile(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (EndsWith(lower, ".xml")) return true;
  size_t slash = std::string_view(path).find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return StartsWith(name, "gr.") || StartsWith(name, "op.") || StartsWith(name, "tp.");
}

// Builds one record for a document given as text. Data that cannot be parsed still gives a record,
// with its size, the error text and BAD_XML as doctype and id, so a caller going through many
// files need not catch parse errors. Other keys appear only where they apply, so readers must
// expect them to be missing.
Value GetXMLFileData(std::string_view depotPath, std::string_view data) {
  Dict d;
  d.set(Value("size"), Value(data.size()));
  std::optional<Element> root;
  try {
    root = ParseXMLData(data);
  } catch (const Error& e) {  // parse and read errors alike
    d.set(Value("doctype"), Value("BAD_XML"));
    d.set(Value("error"), Value(e.what()));
    d.set(Value("id"), Value("BAD_XML"));
    return Value(std::move(d));
  }
  std::string type = root->type();
  std::string doctype = type;
  if (type == "ResourcePackage") {
    // The doctype of a package carries its category after a bar, as in "ResourcePackage|fonts".
    // Without a Category attribute the bar remains with nothing behind it.
    doctype += "|" + root->getAttribute_None("Category").value_or("");
    auto attr = [&](const char* name) {
      auto v = root->getAttribute_None(name);
      return v ? Value(*v) : Value();
    };
    d.set(Value("name"), attr("Name"));
    d.set(Value("displayName"), attr("DisplayName"));
    List groups;
    for (const Element& g : root->elemsOfType("ResourceSharingGroup"))
      groups.push_back(g.getAttribute_None("Name") ? Value(g.getAttribute("Name")) : Value());
    d.set(Value("resourceSharingGroups"), Value(std::move(groups)));
    d.set(Value("rpAttributes"), Value(root->getInteger("@Attributes", 0)));
  } else if (type == "ResourcePackages") {
    // The least value over all packages; one without the attribute counts as 0. Values 3 and 5
    // give 3, while a list without packages gives 0.
    std::optional<int64_t> least;
    for (const Element& p : root->elemsOfType("ResourcePackage")) {
      int64_t v = p.getInteger("@Attributes", 0);
      least = least ? std::min(*least, v) : v;
    }
    d.set(Value("rpAttributes"), Value(least.value_or(0)));
  } else if (type == "CategoryPackage") {
    std::string name = root->getAttribute_None("Name").value_or("");
    doctype += "|" + name;
    if (name == "media" || name == "mediamaps" || name == "qualitymaps") {
      List signatures;
      for (const Element& c : root->elemsOfType("CategoryDescriptionEntry"))
        signatures.push_back(Value(c.getAttribute_None("Signature").value_or("")));
      if (!signatures.empty())
        d.set(Value("CategoryDescriptionEntry"), Value(std::move(signatures)));
    }
  }
  d.set(Value("doctype"), Value(doctype));
  if (auto dp = GetDataPath(*root)) {
    size_t slash = depotPath.rfind('/');
    // A path without a slash has an empty folder, so dataFile then starts with a slash.
    std::string folder(slash == std::string_view::npos ? std::string_view()
                                                       : depotPath.substr(0, slash));
    d.set(Value("dataFile"), Value(folder + "/" + *dp));
  }
  try {
    if (auto v = GetVersion(*root, depotPath)) d.set(Value("version"), Value(*v));
  } catch (const UsageError&) {
    // A package without its version element: the record has no version.
  }
  // Comes after the version on purpose of the record only; the id is taken from the comments
  // beside the root, and both id keys are left out when there is none.
  auto [id, count] = GetID(*root);
  if (count > 0) {
    d.set(Value("id"), id ? Value(*id) : Value());
    d.set(Value("idCnt"), Value(count));
  }
  d.set(Value("defaultNameSpaceCnt"), Value(GetDefaultNameSpaceCount(data)));
  return Value(std::move(d));
}

// --- namespaces ---

size_t GetDefaultNameSpaceCount(std::string_view data) {
  if (data.find("<JMF") != std::string_view::npos) return 0;
  size_t n = 0;
  for (std::string_view needle : {"xmlns=", "xmlns ="})
    for (size_t at = data.find(needle); at != std::string_view::npos;
         at = data.find(needle, at + needle.size()))
      ++n;
  return n;
}

void FixDefaultNameSpaceCount(Element& root) { FixBelow(root, root); }

// --- binary attribute values ---

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char matters where char is signed, as bytes from 0x80 up would
    // otherwise fill the upper bits with ones.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kB64[v & 63] : '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw ValueError("Base64 text length is not a multiple of 4");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding is accepted only in the last two places of the last group. Elsewhere the sign
      // falls through to the lookup, which yields -1 and throws. The shift keeps the bytes already
      // collected in their places.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int d = B64Value(c);
      // The test of pad rejects a character following padding, as in "QQ=A".
      if (d < 0 || pad) throw ValueError("invalid Base64 text");
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Each padding sign means one byte fewer: "QUI=" gives two bytes and "QQ==" gives one.
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

// Recognises the form written by EncodeBinaryData: digits, one blank, then Base64, as in "1 QQ==".
// The digits are not compared with the decoded length. "0 " is accepted, being the form of an
// empty value.
bool IsBinaryData(std::string_view text) {
  size_t blank = text.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return false;
  for (size_t i = 0; i < blank; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return IsBase64(text.substr(blank + 1));
}

std::string EncodeBinaryData(std::string_view bytes) {
  return std::to_string(bytes.size()) + " " + Base64Encode(bytes);
}

std::string DecodeBinaryData(std::string_view text) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) throw ValueError("binary data without a byte count");
  // The library breaks long Base64 into lines, which an attribute value reads as blanks.
  std::string base64;
  // Blanks must go before decoding, since Base64Decode rejects characters outside the alphabet and
  // they would upset its groups of four.
  for (char c : text.substr(blank + 1))
    if (!IsBlank(c)) base64 += c;
  return Base64Decode(base64);
}

// --- visitor ---

Processor::Processor(std::optional<Element> element, std::string file,
                     std::shared_ptr<Logger> logger)
    : element_(std::move(element)), file_(std::move(file)), logger_(std::move(logger)) {}

// A second registration for the same type replaces the first.
void Processor::registerHandler(std::string type, Handler handler) {
  handlers_[std::move(type)] = std::move(handler);
}

void Processor::run() { visit(element_); }

// Visits an element before its children, in document order, and does nothing for an absent
// element. An exception from a handler ends the whole walk.
void Processor::visit(const std::optional<Element>& element) {
  if (!element) return;
  std::string type = element->type();
  auto it = handlers_.find(type);
  // The full name is tried first, then the name without its prefix. So a handler for
  // FLUIDDescription also serves fluid:FLUIDDescription, unless the prefixed name has a handler of
  // its own.
  if (it == handlers_.end()) {
    size_t colon = type.find(':');
    if (colon != std::string::npos) it = handlers_.find(std::string_view(type).substr(colon + 1));
  }
  // The handler decides whether the children are visited; for types without one,
  // processUnknownType does. Returning false therefore skips the whole subtree.
  bool descend = it != handlers_.end() ? it->second(*element) : processUnknownType(*element);
  if (!descend) return;
  for (const Element& c : element->elems()) visit(c);
}

}  // namespace zyn
