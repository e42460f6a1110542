// The process-resource package importer: installs MIME resource packages and font files
// into the server's process-resource store, deciding per resource whether to install,
// create, reuse or skip, keeping the links of a package consistent with the names the
// server gives, and copies imposition files into the imposition service's folders.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server_interface/ZynIDL/ImpositionCopy.h"
#include "server_interface/ZynIDL/PRArchive.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::PRImport {

// One install datum; `info` is the resource it was made from (owned by its archive).
struct PRInstallData : WrapProcessResourceStore::InstallData {
  PRInstallInfo* info = nullptr;
  PRActions action() const { return info->Action; }
  std::string str() const;  // "PRInstallData name|category|display name|groups|version"
};

// Called with each install datum before it is sent; may change it (its sharing groups).
using SharingGroupMapper = std::function<void(PRInstallData&)>;
// Whether a package file is imported.
using MimeFilter = std::function<bool(const std::string& file)>;

// The task processor a package would be moved to; always empty here.
struct TaskProcInfo {
  std::string id, displayName;
  std::vector<std::string> sharingGroups;
};

// The install datum's fixed values (no description or data yet); the mapper is not called.
PRInstallData makeCPRInstallData(PRInstallInfo& info);

// The resource name a main resource takes when its own is taken by another display name:
// lower-case hex MD5 of "category-groups-display name" (groups joined without separator).
std::string ConflictName(const PRInstallInfo& info);

class ComplexResourceInstaller {
 public:
  // The store must outlive the installer.
  explicit ComplexResourceInstaller(WrapProcessResourceStore::Wrapper& store);

  // Imports the packages and font files below the folder; the counts by category, in the
  // order installed.
  std::vector<std::pair<std::string, InstallInfoStruct>> importMimeFiles(
      const std::string& folder, const std::string& root, bool recursive, zyn::Logger& logger,
      const SharingGroupMapper& mapper = nullptr, const MimeFilter& filter = nullptr);
  // "Marks" and "Templates" found below the folder.
  void importImpositionFiles(const std::string& folder, zyn::Logger& logger);

  InstallInfoStruct installResources(std::vector<std::unique_ptr<PRInstallArchive>>& archives,
                                     WrapProcessResourceStore::PRCache& cache, zyn::Logger& logger,
                                     const SharingGroupMapper& mapper);
  // The number of main-category resources installed; 0 as soon as a list fails (the rest
  // of the package is then not sent).
  int installPackage(PRInstallArchive& archive, zyn::Logger& logger, const SharingGroupMapper& mapper);
  bool adjustPRInfoList(PRInstallArchive& archive, const TaskProcInfo& tp, WrapProcessResourceStore::PRCache& cache,
                        zyn::Logger& logger);
  // Nothing when the resource is left out (its data file is missing).
  std::optional<PRInstallData> makeInstallData(PRInstallInfo& info, PRInstallArchive& archive, zyn::Logger& logger,
                                               const SharingGroupMapper& mapper);
  // One store call for data of one category and action; fills (resource, new name).
  bool installDataList(std::vector<PRInstallData>& data, std::vector<std::pair<PRInstallInfo*, std::string>>& newIds,
                       zyn::Logger& logger);
  void updateInfoList(PRInstallArchive& archive, const std::vector<std::pair<PRInstallInfo*, std::string>>& newIds,
                      zyn::Logger& logger);
  void updateExistingAfterInstall(PRInstallArchive& archive, WrapProcessResourceStore::PRCache& cache);

  // The id followed by 0, 1, 2, ... until no resource of the range is named so.
  static std::string getSafeId(const std::string& id, const std::vector<PRInstallInfo*>& resources);
  static void replaceIdInList(const std::string& from, const std::string& to,
                              const std::vector<PRInstallInfo*>& resources, zyn::Logger& logger);

 private:
  // One package of installResources: checked, looked up, installed and counted.
  void installOne(PRInstallArchive& archive, const std::string& category, InstallInfoStruct& counts,
                  WrapProcessResourceStore::PRCache& cache, zyn::Logger& logger,
                  const SharingGroupMapper& mapper);
  void setActionFromCache(PRInstallInfo& r, WrapProcessResourceStore::PRCache& cache, bool checkRSG);
  bool useInstalledFont(PRInstallInfo& font, const PRInstallInfo& main, const char* owner,
                        WrapProcessResourceStore::PRCache& cache, zyn::Logger& logger);

  WrapProcessResourceStore::Wrapper& store_;
};

// Copies the first folder named like the type ("Marks" or "Templates") below the folder into
// the imposition service's folder of that type (a Windows path, resolved through the host
// layer).
void ImportImpositionFiles(WrapCoreServer::Wrapper& core, const std::string& folder, const std::string& fileType,
                           zyn::Logger& logger);

}  // namespace ZynIDL::PRImport
