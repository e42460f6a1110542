/*
 * Turns resource packages on disk into lists of installable resources and finds the data that
 * belongs to them. A MIME archive contributes the packages it contains, while a font file gets a
 * package made up for it, so both kinds offer the same interface. Resources are ordered by the
 * category list in ProcResMappings, and the last one after sorting counts as the archive's main
 * resource; the structure check and the print-mode upgrade build on that. The folder functions at
 * the end produce sorted file lists, so repeated runs over the same tree see the same order.
 */
#include "server_interface/ZynIDL/PRArchive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/core/Value.h"
#include "support/xml/ZynXML.h"

namespace fs = std::filesystem;

namespace ZynIDL::PRImport {

namespace {

// A missing attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string Attr(const zyn::Element& e, const char* name) { return e.getAttribute_None(name).value_or(""); }

// A number outside the part's range is refused: cut or clamped it would compare as another
// version.
unsigned VersionPart(const zyn::Element& version, const char* name) {
  // A missing attribute counts as 0. The number is read as 64 bits so that the range check still
  // sees values such as -1 or 4294967296, which an unsigned part could not hold.
  const int64_t n = version.getInteger(std::string("@") + name, 0);
  if (n < 0 || n > static_cast<int64_t>(std::numeric_limits<unsigned>::max()))
    throw zyn::ValueError(std::string("version ") + name + " " + std::to_string(n) +
                          " out of range");
  return static_cast<unsigned>(n);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw zyn::OSError("cannot open " + path);
  std::ostringstream s;
  // For an empty file this insertion sets the fail bit of s, but s.str() still returns the empty
  // text, so an empty file is not an error.
  s << in.rdbuf();
  return s.str();
}

// Entries of one folder by name: (files, sub-folders). Links are neither listed as folders
// nor followed; other entries that are not regular files are left out.
std::pair<std::vector<fs::path>, std::vector<fs::path>> ListFolder(const fs::path& folder) {
  std::vector<fs::path> files, dirs;
  // Errors end the listing without an exception: a missing or unreadable folder gives empty lists,
  // and an error half-way keeps the entries found before it.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Applies to folders as well as files, so a folder with this prefix is not descended into
    // either.
    if (zyn::StartsWith(name, "._")) continue;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) dirs.push_back(it->path());
    else if (fs::is_regular_file(st)) files.push_back(it->path());
  }
  // directory_iterator promises no order, so sorting is what makes the result repeatable.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  return {files, dirs};
}

// Every extension when `extensions` is null.
bool ExtensionListed(const fs::path& file, const std::vector<std::string>* extensions) {
  if (!extensions) return true;
  // The extension includes its dot and both sides are lowered, so A.MIME matches ".mime". A name
  // without an extension gives an empty text and matches only an empty entry in the list.
  const std::string ext = zyn::LowerAscii(file.extension().string());
  for (const std::string& e : *extensions)
    if (zyn::LowerAscii(e) == ext) return true;
  return false;
}

// Adds a folder's own files before those of its sub-folders. The recursion cannot run in circles
// through links, because ListFolder does not report linked folders.
void CollectFiles(const fs::path& folder, bool recursive, const std::vector<std::string>* extensions,
                  std::vector<std::string>& out) {
  auto [files, dirs] = ListFolder(folder);
  for (const fs::path& f : files)
    if (ExtensionListed(f, extensions)) out.push_back(f.string());
  if (!recursive) return;
  for (const fs::path& d : dirs) CollectFiles(d, true, extensions, out);
}

// Stable, so resources of one category keep the package's order.
void SortByDependency(std::vector<PRInstallInfo>& resources) {
  // With calibratedprintmodes, media and qualitymaps in a package, the result is media,
  // qualitymaps, calibratedprintmodes: what others depend on comes first and the main resource
  // ends up last.
  std::stable_sort(resources.begin(), resources.end(), [](const PRInstallInfo& a, const PRInstallInfo& b) {
    return DependencyPlace(a.Category) < DependencyPlace(b.Category);
  });
}

}  // namespace

std::string TextListRepr(const std::vector<std::string>& items) {
  zyn::List l;
  for (const std::string& s : items) l.emplace_back(s);
  return zyn::Value(l).repr();
}

std::string VersionRepr(const Version& v) {
  return zyn::Value::tuple({zyn::Value(v[0]), zyn::Value(v[1]), zyn::Value(v[2]), zyn::Value(v[3])}).repr();
}

const char* ActionName(PRActions action) {
  switch (action) {
    case PRActions::skip: return "skip";
    case PRActions::install: return "install";
    case PRActions::create: return "create";
    case PRActions::use_existing: return "use_existing";
    case PRActions::replace: return "replace";
    case PRActions::overwrite: return "overwrite";
  }
  // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
  // warn when a new action is not handled above.
  return "?";
}

// --- resource info ---

PRInstallInfo::PRInstallInfo(zyn::Element element) : element_(std::move(element)) {
  // These fields are copies taken once from the element, while version, attributes, signature and
  // description are read from it on demand. A change to a copied field does not reach the element
  // by itself; setName shows how to keep both in step.
  Category = Attr(element_, "Category");
  Name = Attr(element_, "Name");
  DisplayName = Attr(element_, "DisplayName");
  for (const zyn::Element& l : element_.elemsOfType("ResourceLink"))
    Links.emplace_back(Attr(l, "CategoryId"), Attr(l, "ResourceName"));
  for (const zyn::Element& g : element_.elemsOfType("ResourceSharingGroup")) RSG.push_back(Attr(g, "Name"));
  // Halftone screens, halftone tiles and dot shapes start with the action install, every other
  // category with create.
  const bool installed = Category == "halftone_screens" || Category == "halftone_tiles" || Category == "dotshapes";
  Action = installed ? PRActions::install : PRActions::create;
}

Version PRInstallInfo::getVersion() const {
  const std::vector<zyn::Element> v = element_.elemsOfType("Version");
  if (v.empty()) return {0, 0, 0, 0};
  // The order is Major, Minor, Patch, Build. VersionRepr prints the parts by these positions, so
  // changing the order here changes their meaning there.
  return {VersionPart(v[0], "Major"), VersionPart(v[0], "Minor"), VersionPart(v[0], "Patch"),
          VersionPart(v[0], "Build")};
}

unsigned PRInstallInfo::getAttributes() const {
  const int64_t n = element_.getInteger("@Attributes", 0);
  // A negative number is treated as no attributes.
  return n < 0 ? 0u : static_cast<unsigned>(n);
}

bool PRInstallInfo::isShared() const { return Attr(element_, "ResourceSharingLevel") == "shared"; }

std::string PRInstallInfo::getSignature() const {
  const std::vector<zyn::Element> s = element_.elemsOfType("ResourceSignature");
  return s.empty() ? std::string() : Attr(s[0], "Name");
}

std::optional<std::string> PRInstallInfo::getLinkId(const std::string& category) const {
  std::optional<std::string> id;
  // The loop does not stop at a match, so the last link of a category wins: with (media, A) and
  // (media, B) the result is B.
  for (const Link& l : Links)
    if (l.first == category) id = l.second;
  return id;
}

std::optional<zyn::xmlParamTupleListDict> PRInstallInfo::getResourceDescription() const {
  // Takes the first ParamTupleList found in any ResourceDescription; a description without one is
  // passed over and the next is tried.
  for (const zyn::Element& d : element_.elemsOfType("ResourceDescription"))
    for (const zyn::Element& ptl : d.elemsOfType("ParamTupleList")) return zyn::xmlParamTupleListDict(ptl);
  return std::nullopt;
}

// Changes the field and the element together, so code that reads the XML later sees the same name
// as code that uses the field.
void PRInstallInfo::setName(const std::string& name) {
  Name = name;
  element_.setAttribute("Name", zyn::Value(name));
}

std::string PRInstallInfo::shortText() const { return "{" + Category + "==" + DisplayName + "}"; }

std::string PRInstallInfo::str() const {
  return std::string("PRInstallInfo ") + ActionName(Action) + "|" + Category + "|" + DisplayName + "|" + Name + "|" +
         TextListRepr(RSG) + "|" + VersionRepr(getVersion());
}

// --- archives ---

PRInstallArchive::PRInstallArchive(std::string fileName, std::string root)
    : fileName_(std::move(fileName)), root_(std::move(root)) {}

std::string PRInstallArchive::getRelName() const {
  std::string rel = fileName_;
  // With root /pkgs, the file /pkgs/a/b.mime becomes a/b.mime. The separator is dropped
  // separately, so the root may be given with or without a trailing slash. A file that does not
  // start with the root keeps its full name.
  if (!root_.empty() && zyn::StartsWith(rel, root_)) {
    rel = rel.substr(root_.size());
    if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) rel = rel.substr(1);
  }
  return rel;
}

// Relies on the dependency sort having put the main resource last. The pointer goes into the
// vector, so adding or sorting resources can invalidate it or leave it at another resource.
PRInstallInfo* PRInstallArchive::getMainResource() { return resources.empty() ? nullptr : &resources.back(); }

std::optional<std::string> PRInstallArchive::getMainCategory() const {
  if (resources.empty()) return std::nullopt;
  return resources.back().Category;
}

void PRInstallArchive::checkStructure() const {
  const std::optional<std::string> main = getMainCategory();
  // The category is absent for an archive without resources and empty for a main resource without
  // the attribute; both are refused.
  if (!main || main->empty()) throw zyn::ValueError("no main category in " + getRelName());
  for (const PRInstallInfo& r : resources) {
    if (r.RSG.empty()) throw zyn::ValueError("no resource sharing group for " + r.shortText());
    // Called for its exception alone; the value is not used.
    r.getVersion();  // readable, each part in range
  }
  // The main resource itself is always counted, so any other number than 1 means the category
  // occurs more than once and the last place would not single out one main resource.
  const auto n = std::count_if(resources.begin(), resources.end(),
                               [&](const PRInstallInfo& r) { return r.Category == *main; });
  if (n != 1) throw zyn::ValueError(std::to_string(n) + " resources of the main category " + *main);
}

MimeArchive::MimeArchive(const std::string& fileName, const std::string& root) : PRInstallArchive(fileName, root) {
  auto [packages, cidMap] = zyn::GetRPList_CIDMap(fileName);
  cidMap_ = std::move(cidMap);
  for (zyn::Element& e : packages) resources.emplace_back(std::move(e));
  // Sorted at once so that getMainResource works right after construction. Unknown categories are
  // tolerated here and refused only by sortRPList.
  SortByDependency(resources);
}

void MimeArchive::sortRPList() {
  SortByDependency(resources);
  // With fewer than two resources there is no order to get wrong, so a single resource of an
  // unknown category is accepted.
  if (resources.size() < 2) return;
  std::vector<std::string> unknown;
  // DependencyPlace gives an unknown category place 0, which looks like a valid position, so
  // membership is asked separately. Each unknown category is listed once.
  for (const PRInstallInfo& r : resources)
    if (!InDependencyOrder(r.Category) && std::find(unknown.begin(), unknown.end(), r.Category) == unknown.end())
      unknown.push_back(r.Category);
  if (unknown.empty()) return;
  std::vector<std::string> shorts;
  for (const PRInstallInfo& r : resources) shorts.push_back(r.shortText());
  zyn::Print(fileName() + " " + TextListRepr(shorts) + " " + TextListRepr(unknown));
  throw zyn::ValueError("unknown categories in " + getRelName() + ": " + TextListRepr(unknown));
}

// Returns the first match or null. The pointer goes into resources and has the same limits as the
// one from getMainResource.
PRInstallInfo* MimeArchive::findResource(const std::string& category, const std::string& displayName) {
  for (PRInstallInfo& r : resources)
    if (r.Category == category && r.DisplayName == displayName) return &r;
  return nullptr;
}

std::optional<std::string> MimeArchive::findData(const std::string& dataPath, zyn::Logger& logger) {
  // The path is normalized before the lookup, because the map is searched by content id and not by
  // the path as written in the package.
  const auto it = cidMap_.find(zyn::NormalizeContentID(dataPath));
  if (it == cidMap_.end()) {
    logger.error("Part not found in MimeArchive.findData: " + dataPath);
    return std::nullopt;
  }
  const zyn::MimeFilePartRef& part = *it->second;
  std::string data = zyn::DecodeTransferEncoding(part["Content-Transfer-Encoding"], part.get_payload());
  const std::string expected = part["Content-Length"];
  // Compares the header with the size after decoding, as text. A difference is only logged and the
  // data is still returned; a missing header skips the check.
  if (!expected.empty() && expected != std::to_string(data.size())) {
    logger.warning("Data length mismatch in MimeArchive.findData: " + dataPath);
    logger.info("Found " + std::to_string(data.size()) + ", expected " + expected, 1);
  }
  return data;
}

std::optional<zyn::xmlParamTupleListDict> MimeArchive::findDataPTL(const std::string& dataPath, zyn::Logger& logger) {
  const std::optional<std::string> data = findData(dataPath, logger);
  if (!data) return std::nullopt;
  const zyn::Element root = zyn::ParseXMLData(*data);
  // The part may be a ParamTupleList itself or hold one as a child. LocalName is used for the root
  // so that a namespace prefix such as fluid: does not matter.
  if (zyn::LocalName(root.type()) == "ParamTupleList") return zyn::xmlParamTupleListDict(root);
  for (const zyn::Element& ptl : root.elemsOfType("ParamTupleList")) return zyn::xmlParamTupleListDict(ptl);
  return std::nullopt;
}

// The keys are lower case and include the dot, so callers must lower an extension before
// searching.
const std::map<std::string, std::string>& FontExtMap() {
  static const std::map<std::string, std::string> m = {{".pfb", "PFB"}, {".otf", "OpenType"}, {".ttf", "TrueType"}};
  return m;
}

zyn::Element FontPackage(const std::string& fileName) {
  const fs::path p(fileName);
  // Escaped because the text is pasted into XML attributes below; a quote or ampersand in a file
  // name would otherwise break the parse.
  const std::string stem = zyn::AttrEscape(p.stem().string());
  const auto type = FontExtMap().find(zyn::LowerAscii(p.extension().string()));
  const std::string fontType = zyn::AttrEscape(type == FontExtMap().end() ? std::string() : type->second);
  const auto tuple = [](const std::string& name, const char* kind, const std::string& value) {
    return "<fluid:ParamTuple ParamName=\"" + name + "\"><" + kind + " value=\"" + value +
           "\"/></fluid:ParamTuple>";
  };
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<ResourcePackage xmlns=\"file:///ResourcePackage.xsd\" xmlns:ver=\"file:///Version.xsd\" "
      "xmlns:fluid=\"file:///Fluid.xsd\" Name=\"" + stem + "\" DisplayName=\"" + stem +
      "\" Initial=\"false\" Category=\"fonts\" ResourceSharingLevel=\"shared\" Attributes=\"0\" "
      "DataPath=\"file:///" + zyn::AttrEscape(p.filename().string()) + "\">"
      "<ResourceSharingGroup Name=\"pdf-ps_processors\"/>"
      "<ver:Version Major=\"1\" Minor=\"0\" Build=\"0\" Patch=\"0\"/>"
      "<ResourceDescription><fluid:ParamTupleList>" +
      tuple("FileName", "ParamValue_String", stem) + tuple("FontName", "ParamValue_String", stem) +
      tuple("FontType", "ParamValue_String", fontType) + tuple("Platform", "ParamValue_String", "Windows") +
      tuple("Version", "ParamValue_Real", "0.0") + tuple("Vendor", "ParamValue_String", "TallyForge") +
      "</fluid:ParamTupleList></ResourceDescription></ResourcePackage>";
  return zyn::ParseBytes(xml);
}

FontArchive::FontArchive(const std::string& fileName, const std::string& root) : PRInstallArchive(fileName, root) {
  // Only the file name is passed on, so the generated data path carries no folder. The single
  // resource is also the main one, with the category fonts.
  resources.emplace_back(FontPackage(fs::path(fileName).filename().string()));
}

// The data path is ignored, since the font file is the only data there is. Unlike the MIME
// variant, a file that cannot be opened raises OSError instead of returning nothing.
std::optional<std::string> FontArchive::findData(const std::string&, zyn::Logger&) { return ReadFileBytes(fileName()); }

bool checkMimeUpgrade(MimeArchive& archive, zyn::Logger& logger) {
  PRInstallInfo* main = archive.getMainResource();
  // Looks only at archives whose main resource is a calibrated print mode, so the resources must
  // already be sorted.
  if (!main || main->Category != "calibratedprintmodes") return true;
  std::optional<zyn::xmlParamTupleListDict> desc = main->getResourceDescription();
  if (!desc || !desc->contains("printingparams")) return true;
  const zyn::FluidValue params = (*desc)["printingparams"];
  const auto* list = params.get<zyn::xmlParamValueListArray>();
  if (!list) return true;
  for (size_t i = 0; i < list->size(); ++i) {
    const zyn::FluidValue entry = (*list)[i];
    const auto* ptl = entry.get<zyn::xmlParamTupleListDict>();
    // An entry is in the old form when it names a printmode but has no printmodeparams; entries in
    // another form are passed over.
    if (!ptl || !ptl->contains("printmode") || ptl->contains("printmodeparams")) continue;
    logger.warning("Upgrading OLD CPM " + archive.fileName());
    const zyn::Value mode = (*ptl)["printmode"].plain();
    // The print mode's text is matched against the display name of a quality map in the same
    // archive. Without such a map or its data path, the loop goes on to the next entry.
    PRInstallInfo* qm = mode.isText() ? archive.findResource("qualitymaps", mode.asText()) : nullptr;
    if (!qm) continue;
    const std::optional<std::string> dp = zyn::GetDataPath(qm->element());
    if (!dp) continue;
    if (std::optional<zyn::xmlParamTupleListDict> found = archive.findDataPTL(*dp, logger)) {
      zyn::xmlParamTupleListDict target = *ptl;
      target.set("printmodeparams", zyn::FluidValue(*found));
    }
  }
  return true;
}

// --- dependency order and counts ---

const std::vector<std::string>& ProcResMappings() {
  // The position in this list is the sort key, so moving a name changes the order of resources and
  // possibly which one is the main resource. Names are compared exactly, including the case of
  // entries such as Qualitymapfamily.
  static const std::vector<std::string> order = {
      "media", "mediamaps", "qualitymaps", "eps_files", "fonts", "marks", "borders", "pressmediatypes",
      "pressstock", "color_spaces", "colorbooks", "ink_sets", "colormodes", "Qualitymapfamily", "ink_tables",
      "profiles", "profilemaps", "cmslinks", "CalibrationCurves", "parameter_sets", "printerparameters",
      "hrz_ctf", "Simulationlinks", "FilterParameters", "pens", "drawinglayers", "products", "sheet_sizes",
      "page_sizes", "marksets", "foldingschemes", "foldcatalogconfiguration", "profilelinkexception",
      "dropletsperdot", "halftone_tiles", "halftone_screens", "punch_calibrations", "output_sizes", "inks",
      "inkbooks", "ruling_maps", "ruling_map_folders", "job_ticket_templates", "job_ticket_template_folders",
      "layout_job_ticket_templates", "layout_job_ticket_template_folders", "layout_hot_ticket_templates",
      "layout_hot_ticket_template_folders", "xpreflight_actionlists", "contentprofiles",
      "presssheetlayoutrules", "velmarquality", "substratetextures", "calibratedprintmodes"};
  return order;
}

// Gives media 0, mediamaps 1 and qualitymaps 2. An unknown category also gives 0 and so sorts
// level with media; InDependencyOrder tells the two apart.
size_t DependencyPlace(const std::string& category) {
  const auto& order = ProcResMappings();
  const auto it = std::find(order.begin(), order.end(), category);
  return it == order.end() ? 0 : static_cast<size_t>(it - order.begin());
}

bool InDependencyOrder(const std::string& category) {
  const auto& order = ProcResMappings();
  return std::find(order.begin(), order.end(), category) != order.end();
}

std::string InstallInfoStruct::format() const {
  // The found count is printed even when it is 0, while the others appear only when they are not.
  // Five found, three created and two failed files give "found 5, created 3, FAILED 2" after the
  // display name.
  std::string s = displayName + ": found " + std::to_string(mResources);
  const auto add = [&s](const char* what, size_t n) {
    if (n != 0) s += std::string(", ") + what + " " + std::to_string(n);
  };
  add("created", static_cast<size_t>(mInstalled));
  add("updated", static_cast<size_t>(mUpdated));
  add("skipped", static_cast<size_t>(mSkipped));
  add("FAILED", mFailedFiles.size());
  return s;
}

// --- file lists ---

std::vector<std::string> GetFileList(const std::string& folder, bool recursive, const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  // An empty extension list matches no file; only the null pointer that WalkFiles passes stands
  // for every extension.
  CollectFiles(folder, recursive, &extensions, out);
  return out;
}

std::vector<std::string> WalkFiles(const std::string& folder) {
  std::vector<std::string> out;
  CollectFiles(folder, true, nullptr, out);
  return out;
}

std::vector<std::string> GetMimeFileList(const std::string& folder, bool recursive) {
  // The empty entry admits files without any extension next to the .mime ones.
  return GetFileList(folder, recursive, {".mime", ""});
}

std::optional<std::string> GetSubFolderPath(const std::string& folder, const std::string& name) {
  // As a top-down walk meets them: a folder's sub-folders, then each of theirs in turn.
  const std::string wanted = zyn::LowerAscii(name);
  const std::vector<fs::path> dirs = ListFolder(folder).second;
  // The direct sub-folders are all compared, ignoring ASCII case, before any is entered. After
  // that each branch is searched to its end: for the name x, a/c/x is found before b/x. The
  // starting folder itself is not compared.
  for (const fs::path& d : dirs)
    if (zyn::LowerAscii(d.filename().string()) == wanted) return d.string();
  for (const fs::path& d : dirs)
    if (auto found = GetSubFolderPath(d.string(), name)) return found;
  return std::nullopt;
}

}  // namespace ZynIDL::PRImport
