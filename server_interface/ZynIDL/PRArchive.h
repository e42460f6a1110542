// Resource packages as the importer reads them: one resource info per ResourcePackage
// element, MIME packages and plain font files as archives, the dependency order of the
// categories, the per-category counts and the file lists of an import folder. No ORB here.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/data/ZynMIME.h"
#include "support/xml/XMLUtil.h"
#include "support/xml/ZynFLUID.h"

namespace zyn {
class Logger;
}

namespace ZynIDL::PRImport {

// Values 0 to 5, as the system numbers them.
enum class PRActions { skip, install, create, use_existing, replace, overwrite };
const char* ActionName(PRActions action);

using Link = std::pair<std::string, std::string>;  // (category id, resource name)
using Version = std::array<unsigned, 4>;

// The texts the importer logs for a list of names (['a', 'b']) and a version ((1, 0, 0, 0)).
std::string TextListRepr(const std::vector<std::string>& items);
std::string VersionRepr(const Version& v);

// One resource of a package, over its ResourcePackage element (shared with the archive
// that read it). Links and sharing groups are kept here, so renames made while a package is
// installed change these lists, not the element.
class PRInstallInfo {
 public:
  explicit PRInstallInfo(zyn::Element element);

  std::string Category, Name, DisplayName;
  std::vector<Link> Links;
  std::vector<std::string> RSG;
  PRActions Action;
  std::string AdditionalInfo;  // the installed resource to reuse or overwrite

  const zyn::Element& element() const { return element_; }
  Version getVersion() const;  // (0, 0, 0, 0) without a Version child
  unsigned getAttributes() const;
  bool isShared() const;  // ResourceSharingLevel "shared"
  std::string getSignature() const;
  std::optional<std::string> getLinkId(const std::string& category) const;  // the last such link
  // The view over ResourceDescription/ParamTupleList; writes go into the element.
  std::optional<zyn::xmlParamTupleListDict> getResourceDescription() const;
  // Renames the resource, in its element as well.
  void setName(const std::string& name);

  // (name, display name, sharing groups, version, nothing): an installed resource's info, whose
  // last field, the revision, a resource not yet installed does not have.
  std::tuple<std::string, std::string, std::vector<std::string>, Version, std::nullopt_t> tuple() const {
    return {Name, DisplayName, RSG, getVersion(), std::nullopt};
  }
  std::string shortText() const;  // "{category==display name}"
  std::string str() const;        // "PRInstallInfo action|category|display name|name|groups|version"

 private:
  zyn::Element element_;
};

// A package file below an import root with its resources, the main resource last.
class PRInstallArchive {
 public:
  PRInstallArchive(std::string fileName, std::string root);
  virtual ~PRInstallArchive() = default;

  const std::string& fileName() const { return fileName_; }
  std::string getRelName() const;  // the file name without the root and the separator
  PRInstallInfo* getMainResource();
  std::optional<std::string> getMainCategory() const;
  // The data named by a resource's data path; nothing when the archive has none.
  virtual std::optional<std::string> findData(const std::string& dataPath, zyn::Logger& logger) = 0;
  virtual std::string str() const = 0;
  // The package's structure as the installer needs it: every resource with sharing groups,
  // a main category, the main resource the only one of its category (zyn::ValueError
  // naming what is wrong).
  void checkStructure() const;

  std::vector<PRInstallInfo> resources;

 private:
  std::string fileName_, root_;
};

class MimeArchive : public PRInstallArchive {
 public:
  // Reads the package (the parser's errors pass) and orders its resources (stable).
  MimeArchive(const std::string& fileName, const std::string& root);
  // The resources in dependency order. With more than one resource and a category outside
  // the order, the file, the resources and the unknown categories are printed and the
  // package is refused (zyn::ValueError).
  void sortRPList();
  PRInstallInfo* findResource(const std::string& category, const std::string& displayName);
  std::optional<std::string> findData(const std::string& dataPath, zyn::Logger& logger) override;
  std::optional<zyn::xmlParamTupleListDict> findDataPTL(const std::string& dataPath, zyn::Logger& logger);
  std::string str() const override { return "MimeArchive<" + fileName() + ">"; }

 private:
  zyn::ContentIDMap cidMap_;
};

// A plain font file as a package of one "fonts" resource built in memory.
class FontArchive : public PRInstallArchive {
 public:
  FontArchive(const std::string& fileName, const std::string& root);
  std::optional<std::string> findData(const std::string& dataPath, zyn::Logger& logger) override;
  std::string str() const override { return "FontArchive<" + fileName() + ">"; }
};

// Old calibrated print modes: an entry of the main resource's "printingparams" with a
// "printmode" and no "printmodeparams" gets the parameter list of the package's quality map
// of that display name (logged as an upgrade; left as it is without one). Always true.
bool checkMimeUpgrade(MimeArchive& archive, zyn::Logger& logger);

// The resource package of a font file (the file's name, not its folder).
zyn::Element FontPackage(const std::string& fileName);

// Extension (lower case, with the dot) -> font type.
const std::map<std::string, std::string>& FontExtMap();

// The dependency order of the categories of a package.
const std::vector<std::string>& ProcResMappings();
// The place of a category in it (its first); 0 for a category not listed.
size_t DependencyPlace(const std::string& category);
bool InDependencyOrder(const std::string& category);

// Counts of one category.
struct InstallInfoStruct {
  std::string displayName;
  int mResources = 0, mInstalled = 0, mUpdated = 0, mSkipped = 0;
  std::vector<std::string> mFailedFiles;
  // "Media: found 3, created 1, skipped 2": the counts that are not 0 after the first.
  std::string format() const;
};

// Files below a folder, walked top-down (each folder's files by name, then its
// sub-folders by name); names beginning with "._" are skipped and links are not followed.
// Extensions are compared without case ("" matches files without one).
std::vector<std::string> GetFileList(const std::string& folder, bool recursive,
                                     const std::vector<std::string>& extensions);
// Every file below the folder, in the same walk.
std::vector<std::string> WalkFiles(const std::string& folder);
std::vector<std::string> GetMimeFileList(const std::string& folder, bool recursive);  // ".mime" or none
// The first folder of that name below the folder (without case, top-down), or nothing.
std::optional<std::string> GetSubFolderPath(const std::string& folder, const std::string& name);

}  // namespace ZynIDL::PRImport
