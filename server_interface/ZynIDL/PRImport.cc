/*
 * Imports resource packages from a folder into a process resource store and copies imposition
 * files into the server's folders. The import reads packages and font files into archives, groups
 * them by main category, and takes the groups in priority order with one cache of installed
 * resources shared by them all. For a package, the resources are first given an action from that
 * cache, then turned into data and sent in lists of equal category and action; names the store
 * hands back are written into the resources still to come. The order matters, because actions must
 * be set before data are made and links must be renamed before the next datum copies them. A
 * failing package is logged and the import moves on to the next one.
 */
#include "server_interface/ZynIDL/PRImport.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "server_interface/ZynIDL/Utils.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "support/core/TextUtil.h"
#include "support/core/Value.h"
#include "support/host/FileUtil.h"
#include "support/xml/ZynXML.h"

namespace fs = std::filesystem;

namespace ZynIDL::PRImport {

using WrapProcessResourceStore::PRCache;
using WrapProcessResourceStore::PRInfo;

namespace {

std::string Num(size_t n) { return std::to_string(n); }

// The cache's key puts the display name before the name, the reverse of PRInstallInfo::tuple().
// The last field stays empty because a resource from a package has no revision yet.
PRCache::Info CacheInfo(const PRInstallInfo& r) {
  return {r.Category, r.DisplayName, r.Name, r.RSG, r.getVersion(), std::nullopt};
}

// The row the product's category table would need for this resource.
std::string SuggestedRow(const std::string& category, const std::optional<std::string>& data) {
  // Stays "None" when the package brought no data. For category "pens" with data beginning "<?xml"
  // the row reads ('ResourcePackage', 'pens', ['pens'], '_data.xml'),
  std::string ext = "None";
  if (data) ext = zyn::StartsWith(*data, "<?xml") ? "'_data.xml'" : "'.dat'";
  return "('ResourcePackage', '" + category + "', ['" + category + "'], " + ext + "),\n";
}

std::optional<zyn::Element> FirstChild(const zyn::Element& e, const char* tag) {
  for (const zyn::Element& c : e.elemsOfType(tag)) return c;
  return std::nullopt;
}

// A missing name counts as not installed, so a caller for whom the link is optional has to test
// for the link itself, as screenOk does in adjustPRInfoList.
bool Installed(PRCache& cache, const std::string& category, const std::optional<std::string>& name) {
  return name && cache.findByName(category, *name) != nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Runs `step`; an exception of the library or of the ORB (a store's system exception is no
// std::exception) logs its trace and `failure`, the indentation goes back to where the step
// began, and the import goes on. Returns whether the step ran through.
template <class Step>
bool Guarded(zyn::Logger& logger, const std::string& failure, Step&& step) {
  // Remembered so that a step which threw between its own inc() and dec() does not leave the rest
  // of the log indented.
  const int indent = logger.indent();
  const auto failed = [&] {
    // Runs inside the catch blocks below, while the exception is still the current one, so its
    // trace can be logged.
    logger.exception("Exception caught");
    logger.error(failure);
    if (logger.indent() > indent) logger.dec(logger.indent() - indent);
  };
  try {
    step();
    return true;
  } catch (const std::exception&) {
    failed();
  } catch (const CORBA::Exception&) {
    failed();
  }
  return false;
}

}  // namespace

std::string PRInstallData::str() const {
  return "PRInstallData " + Name + "|" + Category + "|" + DisplayName + "|" + TextListRepr(RSG) + "|" + VersionRepr(version);
}

// Copies the resource's present state into a datum for the store. The datum keeps a pointer to
// info, so the archive's resource vector must not grow, shrink or be reordered while data made
// from it are in use.
PRInstallData makeCPRInstallData(PRInstallInfo& info) {
  PRInstallData d;
  d.info = &info;
  const bool overwrite = info.Action == PRActions::overwrite;
  d.Category = info.Category;
  // An overwrite goes out under the name of the installed resource, kept in AdditionalInfo, and is
  // the one action that also allows a downgrade.
  d.Name = overwrite ? info.AdditionalInfo : info.Name;
  d.DisplayName = info.DisplayName;
  const std::string signature = info.getSignature();
  d.IndexSignature = signature.empty() ? "PR_R6" : signature;
  d.version = info.getVersion();
  d.Attributes = info.getAttributes();
  d.AllowDowngrade = overwrite;
  d.Shared = info.isShared();
  // The store's own sharing group for the EPS files a package creates.
  if (info.Action == PRActions::create && info.Category == "eps_files") d.RSG = {"sys"};
  else d.RSG = info.RSG;
  // A copy taken now: renames that updateInfoList makes later change the resource's links but not
  // this datum.
  d.Links = info.Links;
  return d;
}

// Derives a name from what identifies the resource to a user, so the same package gets the same
// name at every import. Category "pens", group "sys" and display name "Thin" hash the text
// "pens-sys-Thin".
std::string ConflictName(const PRInstallInfo& info) {
  std::string groups;
  for (const std::string& g : info.RSG) groups += g;
  return zyn::MD5Hex(info.Category + "-" + groups + "-" + info.DisplayName);
}

ComplexResourceInstaller::ComplexResourceInstaller(WrapProcessResourceStore::Wrapper& store) : store_(store) {}

// Works in three stages: read all archives, order the categories, install category by category.
// Reading everything first is what lets the install order differ from the order of the files. The
// result has one entry per category found, in install order.
std::vector<std::pair<std::string, InstallInfoStruct>> ComplexResourceInstaller::importMimeFiles(
    const std::string& folder, const std::string& root, bool recursive, zyn::Logger& logger,
    const SharingGroupMapper& mapper, const MimeFilter& filter) {
  logger.info("Importing process resources...");
  std::vector<std::string> met;
  std::map<std::string, std::vector<std::unique_ptr<PRInstallArchive>>> groups;
  const auto add = [&](const std::string& category, std::unique_ptr<PRInstallArchive> archive) {
    // Keeps the categories in the order they were first met, which the sorted map of groups would
    // lose.
    if (!groups.count(category)) met.push_back(category);
    groups[category].push_back(std::move(archive));
  };
  for (const std::string& file : GetMimeFileList(folder, recursive)) {
    // The filter applies to MIME packages; the font files gathered further down do not pass
    // through it.
    if (filter && !filter(file)) continue;
    std::unique_ptr<MimeArchive> archive;
    try {
      archive = std::make_unique<MimeArchive>(file, root);
      // The upgrade works on the main resource, so a package without resources is left to the
      // check below.
      if (!archive->resources.empty()) checkMimeUpgrade(*archive, logger);
    } catch (const std::exception&) {
      logger.exceptionError();
      logger.error("Skipping BAD mime " + file);
      continue;
    }
    if (archive->resources.empty()) {
      logger.warning("Skipping unknown main mime " + archive->getRelName());
      continue;
    }
    // Read in a statement of its own because add() takes the archive over; within one call the
    // move could happen before the category is read.
    const std::string category = *archive->getMainCategory();
    add(category, std::move(archive));
  }
  std::vector<std::string> fontExts;
  for (const auto& [ext, type] : FontExtMap()) fontExts.push_back(ext);
  // Plain font files join the "fonts" group behind any MIME packages of that category.
  for (const std::string& file : GetFileList(folder, recursive, fontExts)) {
    try {
      add("fonts", std::make_unique<FontArchive>(file, root));
    } catch (const std::exception&) {
      logger.exceptionError();
      logger.error("Skipping BAD font " + file);
    }
  }

  // Categories of the priority list come first in its order, the others follow as they were met.
  // With priorities fonts, pens and the categories marksets, pens met, the order is pens,
  // marksets.
  std::vector<std::string> order;
  for (const std::string& c : zyn::ProductTables().installPriorityList)
    if (groups.count(c)) order.push_back(c);
  for (const std::string& c : met)
    if (!Contains(order, c)) order.push_back(c);

  std::vector<std::pair<std::string, InstallInfoStruct>> result;
  logger.inc();
  // One cache serves all categories, so a package can find what an earlier one installed, such as
  // the screen a calibration curve links to.
  std::unique_ptr<PRCache> cache = store_.createPRCache();
  for (const std::string& category : order) {
    InstallInfoStruct counts;
    // The counts are assigned only when installResources returns. After an exception they stay at
    // zero, the summary line is left out, and the category still gets its entry in the result.
    Guarded(logger, "Installation failed " + category,
            [&] { counts = installResources(groups[category], *cache, logger, mapper); });
    if (counts.mResources > 0) logger.info(counts.format(), 1);
    result.emplace_back(category, std::move(counts));
  }
  logger.dec();
  return result;
}

void ComplexResourceInstaller::importImpositionFiles(const std::string& folder, zyn::Logger& logger) {
  for (const char* type : {"Marks", "Templates"}) ImportImpositionFiles(store_.core(), folder, type, logger);
}

InstallInfoStruct ComplexResourceInstaller::installResources(std::vector<std::unique_ptr<PRInstallArchive>>& archives,
                                                             PRCache& cache, zyn::Logger& logger,
                                                             const SharingGroupMapper& mapper) {
  InstallInfoStruct counts;
  if (archives.empty()) return counts;
  // The archives were grouped by main category, so the first one speaks for them all.
  const std::string category = archives.front()->getMainCategory().value_or("");
  counts.displayName = store_.getCategoryDN(category);
  logger.info("Found " + Num(archives.size()) + " " + counts.displayName + " resources");
  logger.inc();
  for (std::unique_ptr<PRInstallArchive>& archive : archives) {
    ++counts.mResources;
    // Each archive is guarded on its own, so an exception in one package does not stop the others
    // of its category.
    Guarded(logger, "Installation failed " + archive->str(),
            [&] { installOne(*archive, category, counts, cache, logger, mapper); });
  }
  logger.dec();
  return counts;
}

// Decides whether a package is refused, skipped, newly installed or an update, and books it in the
// counts. It runs under the guard of installResources, which catches what is thrown here and
// restores the indentation.
void ComplexResourceInstaller::installOne(PRInstallArchive& archive, const std::string& category,
                                          InstallInfoStruct& counts, PRCache& cache,
                                          zyn::Logger& logger, const SharingGroupMapper& mapper) {
  try {
    // Sorting comes first because the main resource is the last one, and the structure check as
    // well as everything after it relies on that place. A font archive holds a single resource and
    // needs no sorting.
    if (auto* mime = dynamic_cast<MimeArchive*>(&archive)) mime->sortRPList();
    archive.checkStructure();
  } catch (const zyn::ValueError& e) {
    logger.error("Refused package " + archive.getRelName() + ": " + e.what());
    counts.mFailedFiles.push_back(archive.getRelName());
    return;
  }
  // Sets the action of every resource, which installPackage relies on; false refuses the whole
  // package.
  if (!adjustPRInfoList(archive, TaskProcInfo{}, cache, logger)) {
    logger.error("Resource Adjust Failure");
    counts.mFailedFiles.push_back(archive.getRelName());
    return;
  }
  PRInstallInfo& main = *archive.getMainResource();
  auto [byDN, byName] = cache.findByInfo(CacheInfo(main), true);
  // The display name is already in use under another name, so the installed resource is kept.
  if (byDN && !byName) {
    ++counts.mSkipped;
    return;
  }
  const bool reinstalled =
      category == "hot_ticket_template_folders" || category == "job_ticket_template_folders";
  // Versions compare field by field from the left, so an installed (1, 10, 0, 0) is newer than a
  // package's (1, 9, 5, 0) and an equal version is skipped too. The two template folder categories
  // are installed again whatever their version.
  if (byDN && byDN->version >= main.getVersion() && !reinstalled) {
    ++counts.mSkipped;
    return;
  }
  // The name belongs to a resource with a different display name. The package's resource takes a
  // derived name and is looked up again, since the first answers were for the old name.
  if (!byDN && byName) {
    main.setName(ConflictName(main));
    std::tie(byDN, byName) = cache.findByInfo(CacheInfo(main), true);
    logger.info("Rename conflicting name to " + main.Name);
  }
  // Even the derived name is taken by something with another display name, so the package is
  // skipped rather than replacing it.
  if (byName && !byDN) {
    ++counts.mSkipped;
    return;
  }
  // The cases with just one match have returned by now: both matches mean an update, none a new
  // resource.
  const bool update = byName != nullptr;
  logger.info("Installing " + zyn::Value(archive.getRelName()).repr());
  logger.inc();
  // The result counts resources of the main category, so a package whose supporting resources
  // alone went through is booked as failed.
  if (installPackage(archive, logger, mapper) > 0) {
    ++(update ? counts.mUpdated : counts.mInstalled);
    updateExistingAfterInstall(archive, cache);
  } else {
    logger.error("Installation Failure");
    counts.mFailedFiles.push_back(archive.getRelName());
  }
  logger.dec();
}

// Chooses the action of a supporting resource from the two lookups. Both match: skip. Name only:
// create, so that the store assigns a fresh name. Display name only: reuse the installed one under
// its own name. Neither: the action set before, install, stays.
void ComplexResourceInstaller::setActionFromCache(PRInstallInfo& r, PRCache& cache, bool checkRSG) {
  auto [byDN, byName] = cache.findByInfo(CacheInfo(r), checkRSG);
  if (byName) {
    r.Action = byDN ? PRActions::skip : PRActions::create;
  } else if (byDN) {
    r.Action = PRActions::use_existing;
    r.AdditionalInfo = byDN->Name;
  }
}

// Fonts inside border and mark set packages are not installed from there; they must already be in
// the store. The lookup leaves sharing groups unchecked, and false makes the caller refuse the
// package.
bool ComplexResourceInstaller::useInstalledFont(PRInstallInfo& font, const PRInstallInfo& main, const char* owner,
                                                PRCache& cache, zyn::Logger& logger) {
  auto [byDN, byName] = cache.findByInfo(CacheInfo(font), false);
  font.Action = PRActions::skip;
  if (byDN) {
    font.Action = PRActions::use_existing;
    font.AdditionalInfo = byDN->Name;
    return true;
  }
  // The installed font already has the name the package's links use, so skipping it leaves those
  // links valid.
  if (byName) return true;
  logger.error("Missing font (" + font.DisplayName + ") for " + owner + " (" + main.DisplayName + ")");
  return false;
}

// Gives every resource its action and checks what the package needs from the store. All start as
// install, and the rules below, chosen by main category and resource category, change that or
// refuse the package by returning false.
bool ComplexResourceInstaller::adjustPRInfoList(PRInstallArchive& archive, const TaskProcInfo& /*tp*/, PRCache& cache,
                                                zyn::Logger& logger) {
  const std::string mainCat = archive.getMainCategory().value_or("");
  const PRInstallInfo& main = *archive.getMainResource();
  // Gathered in a pass of their own, because the checks in the second loop need to know what the
  // package holds anywhere, not just before the current resource.
  bool holdsPaperType = false, holdsColorBooks = false, holdsInkBooks = false;
  for (PRInstallInfo& r : archive.resources) {
    r.Action = PRActions::install;
    holdsPaperType = holdsPaperType || r.Category == "pressmediatypes";
    holdsColorBooks = holdsColorBooks || r.Category == "colorbooks";
    holdsInkBooks = holdsInkBooks || r.Category == "inkbooks";
  }
  // Colour books that come with ink books need an installer of their own, which this
  // importer does not have.
  if (holdsColorBooks && holdsInkBooks) {
    logger.error("Ink books in colour book package " + archive.getRelName() + " cannot be installed");
    return false;
  }
  for (PRInstallInfo& r : archive.resources) {
    const std::string& cat = r.Category;
    if (cat == "profiles") continue;
    // Without a screen link screenInstalled is false but screenOk is true: the first is for
    // resources that must have a screen, the second for those where the link is optional.
    const bool screenInstalled = Installed(cache, "halftone_screens", r.getLinkId("halftone_screens"));
    const bool screenOk = !r.getLinkId("halftone_screens") || screenInstalled;
    if (mainCat == "borders" || mainCat == "marksets") {
      const bool border = mainCat == "borders";
      if (cat == "fonts") {
        if (!useInstalledFont(r, main, border ? "border" : "mark set", cache, logger)) return false;
      } else if (cat == "eps_files" || (!border && (cat == "pens" || cat == "drawinglayers"))) {
        // Looked up without the sharing groups, unlike the categories further down that pass true.
        setActionFromCache(r, cache, false);
      }
    } else if ((mainCat == "pressstock" && cat == "pressmediatypes") ||
               (mainCat == "foldcatalogconfiguration" && cat == "foldingschemes")) {
      setActionFromCache(r, cache, false);
    } else if ((mainCat == "output_sizes" && cat == "punch_calibrations") ||
               (mainCat == "CalibrationCurves" && (cat == "pressmediatypes" || cat == "ink_sets")) ||
               ((mainCat == "inkbooks" || mainCat == "colorbooks") && cat == "pressmediatypes") ||
               (mainCat == "FilterParametersMaps" && cat == "FilterParameters") ||
               (mainCat == "SimulationLinkMaps" && cat == "Simulationlinks")) {
      setActionFromCache(r, cache, true);
    } else if (mainCat == "CalibrationCurves" && cat == "CalibrationCurves") {
      // A calibration curve must link to an installed screen; having no link at all refuses the
      // package as well.
      if (!screenInstalled) {
        logger.debug("Screen not installed for calibration curve");
        return false;
      }
      // A paper type that comes in the same package is enough, as it is installed along with the
      // curve.
      if (!holdsPaperType && !Installed(cache, "pressmediatypes", r.getLinkId("pressmediatypes"))) {
        logger.debug("paper type not installed for calibration curve");
        return false;
      }
    } else if (mainCat == "CalibrationMaps") {
      // Screen and paper type are both optional links here, but one that is present must lead to
      // an installed resource.
      const auto paper = r.getLinkId("pressmediatypes");
      if (!screenOk || (paper && !Installed(cache, "pressmediatypes", paper))) return false;
    } else if (mainCat == "LinearizationMaps" || mainCat == "LinearizationCurves" || mainCat == "profilemaps" ||
               (mainCat == "ruling_map_folders" && cat == "ruling_maps")) {
      if (!screenOk) return false;
    } else if (mainCat == "parameter_sets") {
      // Compared without case, so "Initial" and "INITIAL" refuse the package too.
      if (zyn::LowerAscii(r.DisplayName) == "initial") return false;
    }
  }
  return true;
}

// Builds the complete datum for one resource. An empty result leaves out just this resource;
// installPackage carries on with the next.
std::optional<PRInstallData> ComplexResourceInstaller::makeInstallData(PRInstallInfo& info, PRInstallArchive& archive,
                                                                       zyn::Logger& logger,
                                                                       const SharingGroupMapper& mapper) {
  PRInstallData d = makeCPRInstallData(info);
  // Skipped and reused resources send no content, so their description and data are not read.
  if (info.Action != PRActions::skip && info.Action != PRActions::use_existing) {
    if (info.Category == "finishingoperations") {
      if (std::optional<zyn::xmlParamTupleListDict> desc = info.getResourceDescription();
          desc && desc->contains("default_operation")) {
        const zyn::Value v = (*desc)["default_operation"].plain();
        if (v.isBool() && v.asBool()) {
          logger.debug("Disable default_operation " + info.DisplayName);
          // Written through to the element, so it has to happen before the description is turned
          // into XML below.
          desc->set("default_operation", zyn::FluidValue(false));
        }
      }
    }
    if (std::optional<zyn::Element> desc = FirstChild(info.element(), "ResourceDescription"))
      d.Description = zyn::AsXML(desc->clone());
    if (std::optional<zyn::Element> props = FirstChild(info.element(), "ResourceProperties"))
      if (std::optional<zyn::Element> ptl = FirstChild(*props, "ParamTupleList")) d.CustomDictionary = Utils::FluidPTL2IDLDict(*ptl);

    std::optional<std::string> data;
    if (const std::optional<std::string> dp = zyn::GetDataPath(info.element())) data = archive.findData(*dp, logger);
    const auto& known = zyn::ProductTables().resourcePackageMap;
    // A category unknown to the product's table is still sent, with its data if there are some;
    // the log gets the table row it would need.
    if (known.find(info.Category) == known.end()) {
      logger.warning("Category not found in ZynXML.ProcResMappings");
      logger.info(SuggestedRow(info.Category, data), 1);
      d.Data = data.value_or("");
    } else if (zyn::CategoryHasDataFile(info.Category)) {
      // Missing data drop the resource unless the table marks the category's data file as
      // optional.
      if (data) {
        d.Data = *data;
      } else if (!zyn::CategoryHasOptionalDataFile(info.Category)) {
        logger.error("No data file found, skipping resource");
        return std::nullopt;
      }
    } else if (data && !data->empty()) {
      logger.warning(
          "ZynXML.CategoryHasDataFile returned false, but there is resource data, please adjust "
          "ZynXML.ProcResMappings");
      logger.info(SuggestedRow(info.Category, data), 1);
      d.Data = *data;
    }
  }
  // Comes last so that the mapper gets the finished datum, and runs for reused resources as well.
  if (mapper) mapper(d);
  return d;
}

// Sends the resources in runs of equal category and action, in the archive's order. Two eps_files
// to create, one to install and a markset make three lists and return 1, as only the main category
// counts. Any failed list ends the package with 0.
int ComplexResourceInstaller::installPackage(PRInstallArchive& archive, zyn::Logger& logger,
                                             const SharingGroupMapper& mapper) {
  const std::optional<std::string> mainCat = archive.getMainCategory();
  if (!mainCat) throw zyn::ValueError("package without a main category: " + archive.getRelName());
  int installed = 0;
  bool failed = false;
  std::vector<PRInstallData> collected;
  const auto flush = [&] {
    if (collected.empty()) return;
    logger.info("Flush Install list");
    for (const PRInstallData& d : collected)
      logger.info(std::string(ActionName(d.action())) + " " + store_.getCategoryDN(d.Category) + " \"" +
                      d.DisplayName + "\"",
                  1);
    std::vector<std::pair<PRInstallInfo*, std::string>> newIds;
    if (installDataList(collected, newIds, logger)) {
      // The whole list shares one category, so its first entry tells whether it holds main
      // resources.
      if (collected.front().Category == *mainCat) installed += static_cast<int>(collected.size());
      // Must happen before the loop makes another datum, since that datum copies its links from
      // the resources changed here.
      updateInfoList(archive, newIds, logger);
    } else {
      logger.debug("Failed installation");
      failed = true;
    }
    collected.clear();
  };
  const size_t n = archive.resources.size();
  for (size_t i = 0; i < n && !failed; ++i) {
    PRInstallInfo& r = archive.resources[i];
    logger.info(Num(i + 1) + "/" + Num(n) + ": " + ActionName(r.Action) + " " + r.Category + " " + r.DisplayName);
    if (r.Action == PRActions::skip) continue;
    // A list is sent before the next resource's datum is made, so that the names the
    // server gave reach that resource's links.
    if (!collected.empty() && (collected.front().Category != r.Category || collected.front().action() != r.Action))
      flush();
    // The flush just above may have failed, and the loop condition is not tested again until the
    // next round.
    if (failed) break;
    if (std::optional<PRInstallData> d = makeInstallData(r, archive, logger, mapper)) collected.push_back(std::move(*d));
  }
  if (!failed) flush();
  return failed ? 0 : installed;
}

// Carries out one list, whose entries must all share the category and action of the first. newIds
// receives the name each resource has in the store wherever that can differ from the package's
// name.
bool ComplexResourceInstaller::installDataList(std::vector<PRInstallData>& data,
                                               std::vector<std::pair<PRInstallInfo*, std::string>>& newIds,
                                               zyn::Logger& logger) {
  if (data.empty()) return true;
  const PRActions action = data.front().action();
  const std::string dn = store_.getCategoryDN(data.front().Category);
  // Keeps the order of data, which lets the created ids be matched to their resources by position.
  const std::vector<WrapProcessResourceStore::InstallData> plain(data.begin(), data.end());
  switch (action) {
    case PRActions::use_existing:
      for (PRInstallData& d : data) newIds.emplace_back(d.info, d.info->AdditionalInfo);
      return true;
    case PRActions::create: {
      // Not guarded here: an exception from creating passes up to installResources and ends the
      // package.
      const std::vector<std::string> ids = store_.createProcessResources(plain, logger);
      // With a different number of ids there is no telling which belongs to which resource, so the
      // list counts as failed.
      if (ids.size() != data.size()) {
        logger.error("Created " + Num(ids.size()) + " of " + Num(data.size()) + " " + dn);
        return false;
      }
      for (size_t i = 0; i < ids.size(); ++i) newIds.emplace_back(data[i].info, ids[i]);
      logger.info("Created " + Num(ids.size()) + " " + dn + " " + data.front().DisplayName);
      return true;
    }
    case PRActions::install:
    case PRActions::overwrite:
      if (!Guarded(
              logger,
              "Installation failed " + Num(data.size()) + " " + dn + " " + data.front().DisplayName,
              [&] { store_.installProcessResources(plain, logger); }))
        return false;
      // Installed resources keep the name they were sent with, so there is nothing to add to
      // newIds.
      if (action == PRActions::install) {
        logger.info("Installed " + Num(data.size()) + " " + dn);
      } else {
        // These went out under the installed resource's name, so later links have to point there.
        for (PRInstallData& d : data) newIds.emplace_back(d.info, d.info->AdditionalInfo);
        logger.info("Overwritten ProcessResources " + Num(data.size()) + " in category " + dn);
      }
      return true;
    case PRActions::skip: return true;
    // The replace action ends here and fails the package.
    default: logger.error(std::string("Unimplemented Action ") + ActionName(action)); return false;
  }
}

// Appends the lowest number that gives a name none of the resources has. For "R1" with "R10" taken
// it returns "R11". The search ends because the list is finite.
std::string ComplexResourceInstaller::getSafeId(const std::string& id, const std::vector<PRInstallInfo*>& resources) {
  for (size_t i = 0;; ++i) {
    const std::string candidate = id + std::to_string(i);
    if (std::none_of(resources.begin(), resources.end(), [&](const PRInstallInfo* r) { return r->Name == candidate; }))
      return candidate;
  }
}

// Matches on the name alone, whatever the link's category, and changes sharing groups of that name
// too. Resource names stay as they are; updateInfoList sets those.
void ComplexResourceInstaller::replaceIdInList(const std::string& from, const std::string& to,
                                               const std::vector<PRInstallInfo*>& resources, zyn::Logger& logger) {
  logger.debug("replaceIdInList " + from + "->" + to);
  for (PRInstallInfo* r : resources) {
    for (Link& l : r->Links) {
      if (l.second != from) continue;
      logger.debug("ReplaceLink " + from + "->" + to);
      l.second = to;
    }
    for (std::string& g : r->RSG)
      if (g == from) g = to;
  }
}

// Carries names given by the store into the package. Say the store names A "B", while a later
// resource is called B and C links to both: B first becomes "B0" with its links, then links to A
// become "B" and A is renamed. Without the first step both links of C would read "B".
void ComplexResourceInstaller::updateInfoList(PRInstallArchive& archive,
                                              const std::vector<std::pair<PRInstallInfo*, std::string>>& newIds,
                                              zyn::Logger& logger) {
  for (const auto& entry : newIds) {
    PRInstallInfo* info = entry.first;
    const std::string& newId = entry.second;
    if (newId == info->Name) continue;
    // Holds the renamed resource and those after it. Earlier ones were sent or skipped already,
    // and changing them would have no effect on the store.
    std::vector<PRInstallInfo*> rest;
    bool seen = false;
    for (PRInstallInfo& r : archive.resources) {
      seen = seen || &r == info;
      if (seen) rest.push_back(&r);
    }
    // A later resource already named like the new id moves aside first, its links with it.
    if (std::any_of(rest.begin(), rest.end(), [&](const PRInstallInfo* r) { return r->Name == newId; })) {
      const std::string safe = getSafeId(newId, rest);
      replaceIdInList(newId, safe, rest, logger);
      for (PRInstallInfo* r : rest)
        if (r->Name == newId) r->setName(safe);
    }
    // The links go first because the old name is read from the resource, and setName would
    // overwrite it.
    replaceIdInList(info->Name, newId, rest, logger);
    info->setName(newId);
  }
}

// Records what was installed under its final name, so later packages of the same import find it.
// It belongs after installPackage, which may still rename resources.
void ComplexResourceInstaller::updateExistingAfterInstall(PRInstallArchive& archive, PRCache& cache) {
  for (const PRInstallInfo& r : archive.resources)
    if (r.Action == PRActions::install) cache.updateEntry(CacheInfo(r));
}

// Copies one type of imposition files, such as "Marks", from the first folder of that name below
// the import folder to the server path the core gives for the type. A package without such a
// folder is passed over silently.
void ImportImpositionFiles(WrapCoreServer::Wrapper& core, const std::string& folder, const std::string& fileType,
                           zyn::Logger& logger) {
  const std::optional<std::string> found = GetSubFolderPath(folder, fileType);
  if (!found) return;
  std::string rel;
  // Builds the path for the log, relative to the import folder and joined with backslashes:
  // "/in/a/Marks" below "/in" is shown as "a\Marks".
  for (const fs::path& p : fs::path(*found).lexically_normal().lexically_relative(fs::path(folder).lexically_normal()))
    rel += (rel.empty() ? "" : "\\") + p.string();
  logger.info("Importing Imposition " + fileType + " from " + rel);
  const std::map<std::string, std::string>& paths = core.getImpositionPaths();
  const auto it = paths.find(fileType);
  const std::string server = it == paths.end() ? std::string() : it->second;
  // The server folder is opened once and held: the copy reaches everything below it from
  // this descriptor.
  zyn::platform::Root target;
  if (!server.empty()) {
    try {
      target = zyn::OpenRoot(server);
    } catch (const std::exception&) {
      // Missing, or not a path the host layer maps: reported as invalid below.
    }
  }
  // A type without a configured path and a path that could not be opened both end in this warning,
  // and nothing is copied.
  if (!target.valid()) {
    logger.warning("The " + fileType + " path is not specified, invalid or does not exist.(" + server + ")", 1);
    logger.info(fileType + " files are NOT imported.", 1);
    return;
  }
  // The package's folder as well: what is read is what lies below the folder found.
  ImpositionCounts counts;
  try {
    // The counts are assigned only when the copy returns, so after an exception the closing line
    // reports found 0, imported 0.
    counts = CopyImpositionTree(zyn::platform::Root::Open(*found), target, logger);
  } catch (const std::exception&) {
    // Gone since it was found: nothing to copy.
  }
  logger.info("Imposition " + fileType + ": found " + std::to_string(counts.found) + ", imported " +
              std::to_string(counts.imported));
}

}  // namespace ZynIDL::PRImport
