// The process-resource store: resources by category and sharing group, their install and
// removal, a per-category look-up cache, snapshots of what is installed, and trays.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zynidl/Services.h>

#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace ZynJobDescription {
struct MediaData;
}

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}
namespace ZynIDL::PRImport {
class ComplexResourceInstaller;
}

namespace ZynIDL::WrapProcessResourceStore {

using Utils::NativeDict;
using Version = std::array<unsigned, 4>;
using SharingIDs = std::vector<std::string>;

inline const std::vector<std::string> pr_keys = {"PR_G1", "PR_G2", "pr_sharing_list", "PR_R7", "PR_REV", "IS2_CT"};
inline const std::vector<std::string> media_keys = {"PR_G1", "PR_G2", "type", "substrate", "roll",
                                                     "width", "height", "thickness", "polarity", "double_sided"};
inline const std::vector<std::string> tray_keys = {"PR_G1", "PR_G2", "PR_R4", "PR_R5", "paper_path", "validation"};
inline constexpr double VERY_SMALL_VALUE = 0.001;
inline const std::vector<std::string> SnapShotSkipCats = {"mediamaps"};

// The blob's eight bytes as four little-endian 16-bit numbers (ValueError otherwise).
Version UnpackVersion(std::string_view blob);
// "PR_R7" -> version (a tuple), "pr_sharing_list" -> without "sys", "PR_REV" -> date-time.
const Utils::ValueMap& PRValMap();

struct PRInfo {
  std::string Name, DisplayName;
  SharingIDs RSG;
  Version version{};
  std::optional<zyn::DateTime> Revision;

  static PRInfo FromProps(NativeDict&& props);
  std::pair<std::string, SharingIDs> cmpKey() const { return {DisplayName, RSG}; }
  bool operator==(const PRInfo&) const = default;
  std::string str() const;  // "PRInfo <display name>|<name>|<groups>|<version>"
};

class MediaInfo {
 public:
  explicit MediaInfo(NativeDict props) : props_(std::move(props)) {}
  std::string getId() const;
  std::string getDisplayName() const;
  zyn::Value getType() const;
  zyn::Value getSubstrate() const;
  bool getSheet() const;  // not "roll"
  double getWidth() const;
  double getHeight() const;
  double getThickness() const;  // 0 when absent
  bool getPolarity() const;     // true when absent
  bool getDoubleSided() const;  // false when absent
  bool matches(const ZynJobDescription::MediaData& media) const;
  std::string str() const;

 private:
  NativeDict props_;
};

class TrayInfo {
 public:
  // A "validation" value is logged at debug level; it leaves the sheet flag unset.
  explicit TrayInfo(NativeDict props, zyn::Logger* logger = nullptr);
  std::string getId() const;
  std::string getDisplayName() const;
  std::optional<std::string> getMediaId() const;  // the first entry of "PR_R5"
  std::optional<bool> getSheet() const { return std::nullopt; }
  std::string str() const;

 private:
  NativeDict props_;
};

// One install datum of the importer.
struct InstallData {
  std::string Name, Category, DisplayName, IndexSignature;
  std::string Description, Data;  // bytes
  Utility::Dictionary CustomDictionary;
  bool Shared = true;
  SharingIDs RSG;
  std::vector<std::pair<std::string, std::string>> Links;  // (category, name)
  Version version{};
  bool AllowDowngrade = false;
  unsigned Attributes = 0;
};
// ValueError for an empty sharing-group list or a resource that is not shared.
Services::ProcessResourceStore::ProcessResourceInstallData ConvertInstallData(const InstallData& d);

class Wrapper;

class PRCache {
 public:
  explicit PRCache(Wrapper& store) : store_(store) {}
  const PRInfo* findByDisplayNameAndRSG(const std::string& category, const std::string& displayName,
                                        const SharingIDs& rsg);
  const PRInfo* findByName(const std::string& category, const std::string& name);
  struct Info {
    std::string Category, DisplayName, Name;
    SharingIDs RSG;
    Version version{};
    std::optional<zyn::DateTime> Revision;
  };
  std::pair<const PRInfo*, const PRInfo*> findByInfo(const Info& info, bool checkRSG);
  void updateEntry(const Info& info);

 private:
  struct Category {
    std::map<std::string, std::vector<PRInfo>> byDisplayName;
    std::map<std::string, PRInfo> byName;
  };
  Category& fill(const std::string& category);
  Wrapper& store_;
  std::map<std::string, Category> cats_;
};

using Snapshot = std::map<std::string, std::vector<PRInfo>>;

class Wrapper {
 public:
  // The core-server wrapper must outlive this one.
  Wrapper(WrapCoreServer::Wrapper& core, Services::ProcessResourceStore_ptr ref);
  ~Wrapper();

  const std::shared_ptr<zyn::Logger>& logger() const { return _logger; }
  WrapCoreServer::Wrapper& core() const { return _core; }
  // The package importer over this store, made once.
  PRImport::ComplexResourceInstaller& getComplexResourceInstaller();
  Services::ProcessResourceStore_ptr ref() const { return _ref.in(); }

  // Once the store answered: "ping ProcessResourceStore None" to standard output; a
  // failing ping writes nothing.
  void ping();
  std::unique_ptr<PRCache> createPRCache() { return std::make_unique<PRCache>(*this); }
  const std::map<std::string, std::string>& getPRCategories();
  std::string getCategoryDN(const std::string& category);  // unknown: "<id>(DNUnknown)"

  std::vector<NativeDict> snapshotItems(const std::string& category, const SharingIDs& sharing = {"sys"},
                                        bool excludeDefault = false,
                                        const std::optional<zyn::DateTime>& createdAfter = std::nullopt,
                                        const std::vector<std::string>& keys = pr_keys);
  std::vector<PRInfo> getPRIDs(const std::string& category, const SharingIDs& sharing = {"sys"},
                               bool excludeDefault = false,
                               const std::optional<zyn::DateTime>& createdAfter = std::nullopt);

  // The earliest creation time ("IS2_CT") of the categories; nothing without one.
  std::optional<zyn::DateTime> getCategoriesInstallDate();
  // Display name -> root followed by the resource's physical location ("Res_PhL").
  std::map<std::string, std::string> getPRMapping(const std::string& category, const std::string& root);
  // The description blob read as XML; nothing for an empty one.
  std::optional<zyn::Element> getDescription(const std::string& category, const std::string& id,
                                             const SharingIDs& sharing = {"sys"});
  // Every category's resources created after `date`, without their links; false when a
  // removal failed (logged).
  bool removeProcessResourcesCreatedAfter(const zyn::DateTime& date);
  // Sharing group -> default parameter set, over the first sharing groups of the parameter sets.
  std::map<std::string, std::optional<std::string>> getDefaultParameterSets();

  std::string getData(const std::string& category, const std::string& id, const SharingIDs& sharing = {"sys"});
  std::optional<std::string> getDataDN(const std::string& category, const std::string& displayName,
                                       const SharingIDs& sharing = {"sys"});

  // Never raises: a failure is logged with its trace ("removeProcessResources FAILED") and
  // the answer is false.
  bool removeProcessResources(const std::vector<std::pair<std::string, std::string>>& resources, bool includeLinks);

  Snapshot createSnapShot();
  std::vector<std::pair<std::string, PRInfo>> checkSnapShot(const Snapshot& snapshot, zyn::Logger& logger);
  // What checkSnapShot compares: the resources of `now` whose display name and sharing groups
  // no resource of the same category in `before` has, by category, in `now`'s order; a
  // category `before` lacks is logged and passed over.
  static std::vector<std::pair<std::string, PRInfo>> AddedSince(const Snapshot& before,
                                                                const Snapshot& now,
                                                                zyn::Logger& logger);

  // A store exception becomes the TrMsgException of its reason.
  void installProcessResources(const std::vector<InstallData>& data, zyn::Logger& logger);
  std::vector<std::string> createProcessResources(const std::vector<InstallData>& data, zyn::Logger& logger);

  std::optional<std::string> getDefaultProcessResource(const std::string& category, const SharingIDs& sharing);
  void setDefaultProcessResource(const std::string& category, const std::string& sharingID, const std::string& id);

  std::vector<MediaInfo> getMedias(const SharingIDs& sharing = {"sys"});
  std::vector<TrayInfo> getTrays(const SharingIDs& sharing = {"sys"});
  std::optional<std::string> getTrayLoadedMediaId(const std::string& trayId);
  // Moves the tray's link to the new medium in one changeLinks call; the medium it held is
  // recorded under the tray id in `restore`.
  bool loadMediaIntoTray(const std::string& trayId, const std::string& mediaId,
                         std::map<std::string, std::string>* restore = nullptr);

 private:
  template <class F>
  auto storeCall(F&& call) -> decltype(call());

  WrapCoreServer::Wrapper& _core;
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  Services::ProcessResourceStore_var _ref;
  std::unique_ptr<PRImport::ComplexResourceInstaller> _installer;
  std::optional<std::map<std::string, std::string>> _categories;
};

}  // namespace ZynIDL::WrapProcessResourceStore
