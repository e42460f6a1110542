/*
 * Reads, installs, links and removes the resources of the process resource store, and caches
 * listings of them by name. Snapshot packets become property dictionaries, PRValMap converts some
 * of their values, and PRInfo, MediaInfo and TrayInfo give typed access to the result. PRCache
 * loads a category through the Wrapper when it is first asked for and then answers from memory, so
 * installs must be reported to it with updateEntry. Most server calls run inside storeCall, which
 * turns the store's own exception into a translated one; removal and default lookup report failure
 * through their result instead.
 */
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server_interface/ZynIDL/PRImport.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynJobDescription.h"

namespace ZynIDL::WrapProcessResourceStore {

namespace {

using Utils::NativeValue;
using Utils::ToBlob;

const zyn::Value* Get(const NativeDict& d, const char* key) {
  const NativeValue* v = Utils::Find(d, key);
  return v ? std::get_if<zyn::Value>(v) : nullptr;
}

// The throwing counterpart of Get: a value that is present but is not a zyn::Value also counts as
// missing.
const zyn::Value& Need(const NativeDict& d, const char* key) {
  const zyn::Value* v = Get(d, key);
  if (!v) throw zyn::KeyError(std::string("'") + key + "'");
  return *v;
}

std::string Text(const NativeDict& d, const char* key) { return Need(d, key).asText(); }

SharingIDs TextList(const zyn::Value& v) {
  SharingIDs out;
  for (const zyn::Value& e : v.items()) out.push_back(e.asText());
  return out;
}

// Two ids a and b give ['a', 'b'], and an empty list gives [].
std::string Join(const SharingIDs& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", '" : "'") + ids[i] + "'";
  return s + "]";
}

std::string VersionText(const Version& v) {
  return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
         std::to_string(v[3]) + ")";
}

Framework::seqResourceSharingIDs ToSeq(const SharingIDs& ids) {
  Framework::seqResourceSharingIDs s;
  // The length comes first because indexing past a sequence's current length is not allowed.
  s.length(static_cast<CORBA::ULong>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) s[static_cast<CORBA::ULong>(i)] = ids[i].c_str();
  return s;
}

Framework::ProcessResourceFullID FullID(const std::string& category, const std::string& name) {
  Framework::ProcessResourceFullID id;
  id.category = category.c_str();
  id.pr_name = name.c_str();
  return id;
}

Framework::seqProcessResourceFullIDs FullIDs(const std::vector<Framework::ProcessResourceFullID>& ids) {
  Framework::seqProcessResourceFullIDs s;
  s.length(static_cast<CORBA::ULong>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) s[static_cast<CORBA::ULong>(i)] = ids[i];
  return s;
}

// Reads back the four-number tuple that PRValMap makes of "PR_R7"; any other count is refused, not
// padded.
Version VersionOf(const zyn::Value& v) {
  Version out{};
  const zyn::List& items = v.items();
  if (items.size() != 4) throw zyn::ValueError("a version has four numbers");
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<unsigned>(items[i].asInt());
  return out;
}

std::string Quoted(const std::string& s) { return " \"" + s + "\""; }

}  // namespace

Version UnpackVersion(std::string_view blob) {
  // Checked before the loop, which reads bytes 0 to 7 without further tests.
  if (blob.size() != 8) throw zyn::ValueError("a packed version has eight bytes, not " + std::to_string(blob.size()));
  Version v{};
  // Four 16-bit numbers, low byte first: the bytes 02 01 give 2 + 1 * 256 = 258. The casts to
  // unsigned char matter because a plain char may be signed, and a byte such as FF would then
  // spread its sign over the upper bits.
  for (size_t i = 0; i < 4; ++i)
    v[i] = static_cast<unsigned char>(blob[2 * i]) | (static_cast<unsigned>(static_cast<unsigned char>(blob[2 * i + 1])) << 8);
  return v;
}

// Converters by property key, handed to the snapshot parser by snapshotItems. The map is built
// once and returned by reference, so callers may keep its address.
const Utils::ValueMap& PRValMap() {
  static const Utils::ValueMap map = {
      {"PR_R7",
       [](const NativeValue& v) -> NativeValue {
         const Version ver = UnpackVersion(std::get<zyn::Value>(v).asBytes().data);
         return zyn::Value::tuple({ver[0], ver[1], ver[2], ver[3]});
       }},
      {"pr_sharing_list",
       [](const NativeValue& v) -> NativeValue {
         // Drops "sys" and keeps the other entries in order: ["sys", "g1"] becomes ["g1"]. A
         // resource shared with "sys" alone therefore ends with an empty list, which PRCache::fill
         // takes as a bad resource and removes.
         zyn::List out;
         for (const zyn::Value& e : std::get<zyn::Value>(v).items())
           if (!(e.isText() && e.asText() == "sys")) out.push_back(e);
         return zyn::Value(std::move(out));
       }},
      {"PR_REV",
       [](const NativeValue& v) -> NativeValue {
         // A time stamp is an alternative of its own in NativeValue, not a zyn::Value, so it has
         // to be fetched by that type.
         const auto* t = std::get_if<Utility::TimeStamp>(&v);
         if (!t) throw zyn::TypeError("PR_REV: not a time stamp");
         return zyn::Value(Utils::idlTimeStamp2PyDate(*t));
       }},
  };
  return map;
}

// The two names are required and throw KeyError when missing; the sharing list, version and
// revision keep their defaults.
PRInfo PRInfo::FromProps(NativeDict&& props) {
  PRInfo p;
  p.Name = Text(props, "PR_G1");
  p.DisplayName = Text(props, "PR_G2");
  if (const zyn::Value* rsg = Get(props, "pr_sharing_list")) p.RSG = TextList(*rsg);
  if (const zyn::Value* v = Get(props, "PR_R7")) p.version = VersionOf(*v);
  // Relies on PRValMap having turned the time stamp into a date. An unconverted one is no
  // zyn::Value, so Get returns null and Revision stays unset.
  if (const zyn::Value* r = Get(props, "PR_REV"); r && r->isDateTime()) p.Revision = r->asDateTime();
  return p;
}

std::string PRInfo::str() const {
  return "PRInfo " + DisplayName + "|" + Name + "|" + Join(RSG) + "|" + VersionText(version);
}

// --- media and trays ---

std::string MediaInfo::getId() const { return Text(props_, "PR_G1"); }
std::string MediaInfo::getDisplayName() const { return Text(props_, "PR_G2"); }
zyn::Value MediaInfo::getType() const { return Need(props_, "type"); }
zyn::Value MediaInfo::getSubstrate() const { return Need(props_, "substrate"); }
// The store records whether the medium is a roll, so the answer is the negation; a missing "roll"
// throws.
bool MediaInfo::getSheet() const { return !Need(props_, "roll").truthy(); }
double MediaInfo::getWidth() const { return Need(props_, "width").asReal(); }
double MediaInfo::getHeight() const { return Need(props_, "height").asReal(); }
// Unlike width and height, thickness may be missing and then counts as 0.0. Polarity and
// double_sided have defaults too, true and false.
double MediaInfo::getThickness() const {
  const zyn::Value* v = Get(props_, "thickness");
  return v ? v->asReal() : 0.0;
}
bool MediaInfo::getPolarity() const {
  const zyn::Value* v = Get(props_, "polarity");
  return v ? v->truthy() : true;
}
bool MediaInfo::getDoubleSided() const {
  const zyn::Value* v = Get(props_, "double_sided");
  return v ? v->truthy() : false;
}

// A job that names its medium is compared by id alone and its measures are ignored. Otherwise all
// the listed properties must agree, with sizes compared within VERY_SMALL_VALUE because they are
// floating-point numbers.
bool MediaInfo::matches(const ZynJobDescription::MediaData& media) const {
  if (media.ByName) {
    const bool same = media.Name && *media.Name == getId();
    if (!same) zyn::Print("MediaInfo.matches " + media.str() + " " + str());
    return same;
  }
  if (!(media.Type == getType() && media.Substrate == getSubstrate() && media.Polarity == getPolarity() &&
        media.Sheet == getSheet() && media.DoubleSided == getDoubleSided()))
    return false;
  if (std::fabs(media.Width - getWidth()) > VERY_SMALL_VALUE) return false;
  // Height counts for sheets only, so a roll of the right width matches whatever height the job
  // states.
  return !getSheet() || std::fabs(media.Height - getHeight()) <= VERY_SMALL_VALUE;
}

std::string MediaInfo::str() const {
  char size[64];
  // snprintf cuts an overlong text to fit the buffer, ending zero included.
  std::snprintf(size, sizeof size, "%.1fx%.1f", getWidth(), getHeight());
  return "MediaInfo[" + getId() + "|" + getType().str() + "|" + getSubstrate().str() + "|" +
         (getSheet() ? "Sheet" : "Roll") + "|" + size + "|" + zyn::Value(getThickness()).str() + "|" +
         (getPolarity() ? "POS" : "NEG") + "|" + (getDoubleSided() ? "DS" : "SS") + "]";
}

TrayInfo::TrayInfo(NativeDict props, zyn::Logger* logger) : props_(std::move(props)) {
  if (const zyn::Value* v = Get(props_, "validation"); v && logger)
    logger->debug("TrayInfo " + getId() + " validation " + v->repr());
}
std::string TrayInfo::getId() const { return Text(props_, "PR_G1"); }
std::string TrayInfo::getDisplayName() const { return Text(props_, "PR_G2"); }
std::optional<std::string> TrayInfo::getMediaId() const {
  const zyn::Value* v = Get(props_, "PR_R5");
  // A missing, non-sequence or empty property all mean that no medium is loaded; of several
  // entries the first is used.
  if (!v || !v->isSequence() || v->items().empty()) return std::nullopt;
  return v->items().front().asText();
}
std::string TrayInfo::str() const {
  return "TrayInfo[" + getId() + "|" + getDisplayName() + "|" + getMediaId().value_or("None") + "]";
}

// --- install data ---

Services::ProcessResourceStore::ProcessResourceInstallData ConvertInstallData(const InstallData& d) {
  if (d.RSG.empty()) throw zyn::ValueError("install data " + d.Name + ": no sharing groups");
  // The private sharing form is not known; only shared resources are sent.
  if (!d.Shared) throw zyn::ValueError("install data " + d.Name + ": a resource that is not shared");
  Services::ProcessResourceStore::ProcessResourceInstallData out;
  out.unique_name = d.Name.c_str();
  out.target_category = d.Category.c_str();
  out.display_name.utf_strVal(d.DisplayName.c_str());
  out.description = ToBlob(d.Description);
  out.data = ToBlob(d.Data);
  out.dict = d.CustomDictionary;
  out.resource_info.resource_sharing_ids = ToSeq(d.RSG);
  // In the C++ mapping _d may not switch a union to another member. _default() first puts it in
  // the state without a member, from which the discriminator can be set to rsl_class.
  out.resource_info.resource_sharing_level._default();
  out.resource_info.resource_sharing_level._d(Services::ProcessResourceStore::rsl_class);
  out.links.length(static_cast<CORBA::ULong>(d.Links.size()));
  for (size_t i = 0; i < d.Links.size(); ++i)
    out.links[static_cast<CORBA::ULong>(i)] = FullID(d.Links[i].first, d.Links[i].second);
  out.index_signature = d.IndexSignature.c_str();
  // Tested before the casts below, which would wrap silently: 65536 would be sent as version
  // number 0.
  for (unsigned n : d.version)
    if (n > 0xFFFF) throw zyn::ValueError("install data " + d.Name + ": version number above 65535");
  out.version_.major = static_cast<CORBA::UShort>(d.version[0]);
  out.version_.minor = static_cast<CORBA::UShort>(d.version[1]);
  out.version_.patch = static_cast<CORBA::UShort>(d.version[2]);
  out.version_.build = static_cast<CORBA::UShort>(d.version[3]);
  out.allow_downgrade = d.AllowDowngrade;
  out.attributes = d.Attributes;
  return out;
}

// --- cache ---

PRCache::Category& PRCache::fill(const std::string& category) {
  // Returns the category if it is loaded and otherwise lists it from the store. The entry goes
  // into cats_ as the last step, so if something throws on the way nothing half-filled remains and
  // the next call starts again.
  auto it = cats_.find(category);
  if (it != cats_.end()) return it->second;
  Category c;
  std::vector<std::pair<std::string, std::string>> bad;
  const std::string catDN = store_.getCategoryDN(category);
  zyn::Logger& log = *store_.logger();
  for (PRInfo& p : store_.getPRIDs(category)) {
    if (p.RSG.empty()) {
      log.debug("Deleting Bad Resource (empty RSG) " + catDN + Quoted(p.DisplayName) + Quoted(p.Name));
      // Only collected here; one removal call after the loop deals with them all. They enter
      // neither index.
      bad.emplace_back(category, p.Name);
      continue;
    }
    // Names must be unique within a category, since findByName can return only one entry.
    if (c.byName.count(p.Name)) throw zyn::ValueError("resource " + p.Name + " listed twice in " + category);
    // Stored as a copy, because p is moved into the display name list further down.
    c.byName.emplace(p.Name, p);
    std::vector<PRInfo>& list = c.byDisplayName[p.DisplayName];
    // A display name may occur several times as long as the sharing lists differ. If "a" and "b"
    // are both shown as "X" for ["g1"], byName holds both but the list for "X" only "a", the first
    // one listed.
    const bool dup = std::any_of(list.begin(), list.end(), [&](const PRInfo& e) { return e.RSG == p.RSG; });
    if (dup)
      log.debug("Ignoring duplicate " + catDN + Quoted(p.DisplayName) + Quoted(p.Name));
    else
      list.push_back(std::move(p));
  }
  // Links are removed as well. The result is not needed: removeProcessResources logs a failure
  // instead of throwing, and the category is cached without these entries either way.
  if (!bad.empty()) store_.removeProcessResources(bad, true);
  return cats_.emplace(category, std::move(c)).first->second;
}

// Sharing lists are compared element by element, so ["a", "b"] does not find ["b", "a"]. The
// pointer leads into a vector of the cache, and a later updateEntry may move or overwrite that
// entry, so use it before updating.
const PRInfo* PRCache::findByDisplayNameAndRSG(const std::string& category, const std::string& displayName,
                                               const SharingIDs& rsg) {
  Category& c = fill(category);
  auto it = c.byDisplayName.find(displayName);
  if (it == c.byDisplayName.end()) return nullptr;
  for (const PRInfo& p : it->second)
    if (p.RSG == rsg) return &p;
  return nullptr;
}

const PRInfo* PRCache::findByName(const std::string& category, const std::string& name) {
  Category& c = fill(category);
  auto it = c.byName.find(name);
  return it == c.byName.end() ? nullptr : &it->second;
}

// Looks the resource up in both indexes, and either half of the pair may be null. Without checkRSG
// the first entry of that display name is taken; with it, the entry with the same sharing list, of
// which fill and updateEntry keep at most one.
std::pair<const PRInfo*, const PRInfo*> PRCache::findByInfo(const Info& info, bool checkRSG) {
  Category& c = fill(info.Category);
  const PRInfo* byDN = nullptr;
  if (auto it = c.byDisplayName.find(info.DisplayName); it != c.byDisplayName.end() && !it->second.empty()) {
    if (!checkRSG) byDN = &it->second.front();
    for (const PRInfo& p : it->second)
      if (checkRSG && p.RSG == info.RSG) byDN = &p;
  }
  return {byDN, findByName(info.Category, info.Name)};
}

// Changes the cache only; nothing is sent to the store.
void PRCache::updateEntry(const Info& info) {
  // Loads the category first. If the resource was installed just before, this listing may already
  // contain it, which is why both indexes replace an existing entry instead of adding a second.
  Category& c = fill(info.Category);
  PRInfo p{info.Name, info.DisplayName, info.RSG, info.version, info.Revision};
  zyn::Logger& log = *store_.logger();
  if (auto it = c.byName.find(p.Name); it != c.byName.end()) {
    log.debug("Already in Name cache: " + p.Name + "->" + it->second.str());
    it->second = p;
  } else {
    c.byName.emplace(p.Name, p);
  }
  std::vector<PRInfo>& list = c.byDisplayName[p.DisplayName];
  for (PRInfo& e : list) {
    // An entry with the same sharing list is overwritten in place, which keeps the rule of one
    // entry per display name and sharing list.
    if (e.RSG == p.RSG) {
      log.debug("Already in DisplayName cache: " + p.DisplayName + "->" + e.str());
      e = p;
      return;
    }
  }
  list.push_back(p);
}

// --- wrapper ---

Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Services::ProcessResourceStore_ptr ref)
    : _core(core),
      _logger(core.logger() ? core.logger() : std::make_shared<zyn::Logger>()),
      _sid(core.sid()),
      _ref(Services::ProcessResourceStore::_duplicate(ref)) {}

// Defined here because destroying the installer through its unique_ptr needs the full type, which
// PRImport.h provides.
Wrapper::~Wrapper() = default;

PRImport::ComplexResourceInstaller& Wrapper::getComplexResourceInstaller() {
  // Created on first use and kept, so all callers share one installer. It holds a reference to
  // this Wrapper and must not be used after it.
  if (!_installer) _installer = std::make_unique<PRImport::ComplexResourceInstaller>(*this);
  return *_installer;
}

// Runs one server call and passes its result on unchanged, including void; a returned pointer is
// still owned by nobody until the caller puts it in a _var. Only the store's own exception is
// converted, so a system exception such as a lost connection reaches the caller as it is.
template <class F>
auto Wrapper::storeCall(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const Services::ProcessResourceStore::ProcessResourceStoreException& e) {
    throw Utils::ConvertTrMsgException(Utils::BlobBytes(e.reason));
  }
}

void Wrapper::ping() {
  _ref->ping(_sid, -1);
  zyn::Print("ping ProcessResourceStore None");  // ping answers nothing
}

const std::map<std::string, std::string>& Wrapper::getPRCategories() {
  // Asked for once and kept as long as the Wrapper, so categories added later on the server are
  // not seen. If the call throws, nothing is cached and the next call asks again.
  if (!_categories) {
    Utility::Dictionary_var names = _ref->getCategoryPluralDisplayNames(_sid);
    std::map<std::string, std::string> m;
    for (CORBA::ULong i = 0; i < names->length(); ++i)
      m[std::string(names[i].Key)] = Utils::fromUTFStrVal(names[i].Value);
    _categories = std::move(m);
  }
  return *_categories;
}

// Never fails for an unknown category: "abc" comes back as "abc(DNUnknown)", which is good enough
// for log texts.
std::string Wrapper::getCategoryDN(const std::string& category) {
  const auto& cats = getPRCategories();
  auto it = cats.find(category);
  return it == cats.end() ? category + "(DNUnknown)" : it->second;
}

// The common path for listing resources: builds the filter, asks for the given keys and applies
// PRValMap to the answer. A given date takes precedence, and excludeDefault then has no effect.
std::vector<NativeDict> Wrapper::snapshotItems(const std::string& category, const SharingIDs& sharing,
                                               bool excludeDefault, const std::optional<zyn::DateTime>& createdAfter,
                                               const std::vector<std::string>& keys) {
  Utility::Filter filter;
  if (createdAfter) {
    Utility::DictionaryValue t;
    t.timeVal(Utility::TimeStamp{Utils::PyDate2idlDateTime(*createdAfter)});
    // The date alone: the default-resource condition is not combined with it.
    filter = WrapCoreServer::FilterAnd({WrapCoreServer::KeyOpVal("IS2_CT", Utility::operatorMORE, t)});
  } else {
    filter = excludeDefault ? WrapCoreServer::Cmr(Utility::cmr_CREATED) : WrapCoreServer::FilterOr({});
  }
  const Utility::SubscribeRequest request = WrapCoreServer::SnapshotRequest(filter, keys);
  // The _var owns the returned packets and frees them, also when the parsing throws.
  Utility::seqEventPackets_var packets =
      storeCall([&] { return _ref->pr_snapshot(_sid, request, category.c_str(), ToSeq(sharing)); });
  return Utils::ParseSnapShotPackets(packets.in(), nullptr, &PRValMap());
}

std::vector<PRInfo> Wrapper::getPRIDs(const std::string& category, const SharingIDs& sharing, bool excludeDefault,
                                      const std::optional<zyn::DateTime>& createdAfter) {
  std::vector<PRInfo> out;
  for (NativeDict& d : snapshotItems(category, sharing, excludeDefault, createdAfter)) out.push_back(PRInfo::FromProps(std::move(d)));
  return out;
}

std::string Wrapper::getData(const std::string& category, const std::string& id, const SharingIDs& sharing) {
  Utility::Blob_var b = storeCall([&] { return _ref->getData(_sid, FullID(category, id), ToSeq(sharing)); });
  return Utils::BlobBytes(b.in());
}

std::optional<zyn::DateTime> Wrapper::getCategoriesInstallDate() {
  // Parsed without a value map, so "IS2_CT" stays a Utility::TimeStamp and is fetched as such
  // below.
  Utility::SubscribeRequest request = WrapCoreServer::SnapshotRequest(WrapCoreServer::FilterOr({}), {"PR_G1", "IS2_CT"});
  Utility::seqEventPackets_var packets = storeCall([&] { return _ref->categories_snapshot(_sid, request); });
  std::optional<zyn::DateTime> earliest;
  for (const NativeDict& d : Utils::ParseSnapShotPackets(packets.in())) {
    const NativeValue* v = Utils::Find(d, "IS2_CT");
    const auto* t = v ? std::get_if<Utility::TimeStamp>(v) : nullptr;
    // Items without a time stamp are skipped; if none has one, the result is nullopt rather than
    // some default date.
    if (!t) continue;
    const zyn::DateTime when = Utils::idlTimeStamp2PyDate(*t);
    if (!earliest || when < *earliest) earliest = when;
  }
  return earliest;
}

// Keyed by display name, so of two resources with the same one the later in the snapshot wins. The
// root is put in front without a separator and has to end with one if it is needed.
std::map<std::string, std::string> Wrapper::getPRMapping(const std::string& category, const std::string& root) {
  std::map<std::string, std::string> out;
  for (const NativeDict& d : snapshotItems(category, {"sys"}, false, std::nullopt, {"PR_G1", "PR_G2", "Res_PhL"}))
    out[Text(d, "PR_G2")] = root + Text(d, "Res_PhL");
  return out;
}

std::optional<zyn::Element> Wrapper::getDescription(const std::string& category, const std::string& id,
                                                    const SharingIDs& sharing) {
  Utility::Blob_var b = storeCall([&] { return _ref->getDescription(_sid, FullID(category, id), ToSeq(sharing)); });
  // An empty blob means there is no description and must not reach the XML parser.
  if (b->length() == 0) return std::nullopt;
  return Utils::ParseXMLData(Utils::BlobBytes(b.in()));
}

// Works through each category even after a failure, so false means that at least one category was
// not cleared, not that nothing was removed.
bool Wrapper::removeProcessResourcesCreatedAfter(const zyn::DateTime& date) {
  bool ok = true;
  for (const auto& [category, dn] : getPRCategories()) {
    std::vector<std::pair<std::string, std::string>> created;
    for (const PRInfo& p : getPRIDs(category, {"sys"}, false, date)) created.emplace_back(category, p.Name);
    // Categories without new resources cause no removal call. Links are left alone here, unlike in
    // PRCache::fill.
    if (!created.empty() && !removeProcessResources(created, false)) ok = false;
  }
  return ok;
}

std::map<std::string, std::optional<std::string>> Wrapper::getDefaultParameterSets() {
  std::map<std::string, std::optional<std::string>> out;
  for (const PRInfo& p : getPRIDs("parameter_sets")) {
    // One lookup per first sharing id: with resources for ["g1"], ["g1", "g2"] and ["g2"], the
    // server is asked for g1 and g2 once each. An id without a default is stored as nullopt and is
    // not asked for again either.
    if (p.RSG.empty() || out.count(p.RSG.front())) continue;
    out[p.RSG.front()] = getDefaultProcessResource("parameter_sets", {p.RSG.front()});
  }
  return out;
}

// Lists the whole category and fetches the data of the first resource with that display name;
// nullopt means no such resource.
std::optional<std::string> Wrapper::getDataDN(const std::string& category, const std::string& displayName,
                                              const SharingIDs& sharing) {
  for (const PRInfo& p : getPRIDs(category, sharing))
    if (p.DisplayName == displayName) return getData(category, p.Name, sharing);
  return std::nullopt;
}

// Does not throw: whatever goes wrong, even while the ids are built, is logged and gives false.
// PRCache::fill and removeProcessResourcesCreatedAfter rely on this to carry on.
bool Wrapper::removeProcessResources(const std::vector<std::pair<std::string, std::string>>& resources,
                                     bool includeLinks) {
  try {
    std::vector<Framework::ProcessResourceFullID> ids;
    for (const auto& [category, name] : resources) ids.push_back(FullID(category, name));
    _ref->removeProcessResources(_sid, FullIDs(ids), includeLinks);
    return true;
  } catch (const CORBA::Exception& e) {
    _logger->exception(std::string("removeProcessResources FAILED ") + e._name(), 0, true);
  } catch (...) {
    _logger->exception("removeProcessResources FAILED", 0, true);
  }
  return false;
}

Snapshot Wrapper::createSnapShot() {
  Snapshot out;
  for (const auto& [category, dn] : getPRCategories()) {
    // Skipped categories are absent from the snapshot, not empty. AddedSince goes by the
    // categories of the later snapshot, so they cause no warning there.
    if (std::find(SnapShotSkipCats.begin(), SnapShotSkipCats.end(), category) != SnapShotSkipCats.end()) continue;
    out[category] = getPRIDs(category);
  }
  return out;
}

std::vector<std::pair<std::string, PRInfo>> Wrapper::checkSnapShot(const Snapshot& snapshot, zyn::Logger& logger) {
  return AddedSince(snapshot, createSnapShot(), logger);
}

// Lists what is in now but not in before, comparing display name and sharing list only. A resource
// that came back with a new Name or version is therefore not reported, and neither is one that was
// removed.
std::vector<std::pair<std::string, PRInfo>> Wrapper::AddedSince(const Snapshot& before,
                                                                const Snapshot& now,
                                                                zyn::Logger& logger) {
  std::vector<std::pair<std::string, PRInfo>> added;
  for (const auto& [category, current] : now) {
    auto it = before.find(category);
    // With nothing to compare against, a category new since the snapshot is only warned about and
    // its resources are not listed as added.
    if (it == before.end()) {
      logger.warning("Category not found in snapshot: " + category);
      continue;
    }
    // The earlier keys in a flat open-addressing table: each lookup is a probe or two, not a
    // pass over them.
    const std::vector<PRInfo>& earlier = it->second;
    const auto hashOf = [](const PRInfo& p) {
      size_t h = std::hash<std::string>()(p.DisplayName) ^ p.RSG.size();
      // The hash depends on the order of the sharing ids, as the comparison with == does; equal
      // keys must give equal hashes or the lookup would miss them.
      for (const std::string& g : p.RSG) h = h * 0x100000001b3ULL ^ std::hash<std::string>()(g);
      return h;
    };
    // Doubled up to a power of two at least twice the number of entries: 5 entries give 16. The
    // power of two lets a mask replace the modulo, and the table stays at most half full, so each
    // probe reaches a free slot and ends. With no entries the single slot is free.
    size_t buckets = 1;
    while (buckets < 2 * earlier.size()) buckets *= 2;
    // The largest size_t value, which cannot be an index into the vector.
    constexpr size_t kFree = ~size_t{0};
    std::vector<size_t> slot(buckets, kFree), hashes(earlier.size());
    // The slot that holds p's key, or the free one where it would go.
    const auto find = [&](const PRInfo& p, size_t h) {
      // With 16 buckets a hash of 37 starts at 37 & 15 = 5. A taken slot leads to the next one,
      // and after slot 15 the mask wraps round to 0.
      size_t b = h & (buckets - 1);
      for (; slot[b] != kFree; b = (b + 1) & (buckets - 1)) {
        const PRInfo& o = earlier[slot[b]];
        // The stored hash is compared first, so the strings are compared only when a match is
        // likely.
        if (hashes[slot[b]] == h && o.DisplayName == p.DisplayName && o.RSG == p.RSG) break;
      }
      return b;
    };
    // Each key once: repeated keys would make one long run of slots.
    for (size_t i = 0; i < earlier.size(); ++i) {
      hashes[i] = hashOf(earlier[i]);
      const size_t b = find(earlier[i], hashes[i]);
      if (slot[b] == kFree) slot[b] = i;
    }
    // Resources of now are looked up but not entered, so two new ones with the same key are both
    // reported.
    for (const PRInfo& p : current)
      if (slot[find(p, hashOf(p))] == kFree)
        added.emplace_back(category, p);
  }
  return added;
}

namespace {
// Converts the whole list before the callers contact the server, so one invalid entry throws with
// nothing sent.
Services::ProcessResourceStore::seqProcessResourceInstallDatas Convert(const std::vector<InstallData>& data) {
  Services::ProcessResourceStore::seqProcessResourceInstallDatas seq;
  seq.length(static_cast<CORBA::ULong>(data.size()));
  for (size_t i = 0; i < data.size(); ++i) seq[static_cast<CORBA::ULong>(i)] = ConvertInstallData(data[i]);
  return seq;
}
}  // namespace

void Wrapper::installProcessResources(const std::vector<InstallData>& data, zyn::Logger& /*logger*/) {
  // Kept outside storeCall, as a ValueError from the conversion is not a store exception.
  const auto seq = Convert(data);
  storeCall([&] { _ref->installProcessResources(_sid, seq); });
}

std::vector<std::string> Wrapper::createProcessResources(const std::vector<InstallData>& data, zyn::Logger& /*logger*/) {
  const auto seq = Convert(data);
  Utility::Dictionary_var created = storeCall([&] { return _ref->createProcessResources(_sid, seq); });
  // The answer is a dictionary whose keys are the ids of the created resources; its values are not
  // used.
  std::vector<std::string> ids;
  for (CORBA::ULong i = 0; i < created->length(); ++i) ids.emplace_back(created[i].Key);
  return ids;
}

// Any CORBA exception gives nullopt, a broken connection included, so an empty result does not
// prove that no default is set.
std::optional<std::string> Wrapper::getDefaultProcessResource(const std::string& category, const SharingIDs& sharing) {
  try {
    CORBA::String_var id = _ref->getDefaultProcessResource(_sid, category.c_str(), ToSeq(sharing));
    return std::string(id.in());
  } catch (const CORBA::Exception&) {
    return std::nullopt;
  }
}

void Wrapper::setDefaultProcessResource(const std::string& category, const std::string& sharingID,
                                        const std::string& id) {
  storeCall([&] { _ref->setDefaultProcessResource(_sid, category.c_str(), sharingID.c_str(), id.c_str()); });
}

std::vector<MediaInfo> Wrapper::getMedias(const SharingIDs& sharing) {
  std::vector<MediaInfo> out;
  // media_keys has to cover the properties MediaInfo reads, because its getters see only what was
  // requested.
  for (NativeDict& d : snapshotItems("media", sharing, false, std::nullopt, media_keys)) out.emplace_back(std::move(d));
  return out;
}

std::vector<TrayInfo> Wrapper::getTrays(const SharingIDs& sharing) {
  std::vector<TrayInfo> out;
  for (NativeDict& d : snapshotItems("mediamaps", sharing, false, std::nullopt, tray_keys))
    out.emplace_back(std::move(d), _logger.get());
  return out;
}

std::optional<std::string> Wrapper::getTrayLoadedMediaId(const std::string& trayId) {
  Utility::DictionaryValue_var v = storeCall([&] { return _ref->getPropertyPR(_sid, "mediamaps", trayId.c_str(), "PR_R5"); });
  // The discriminator is tested first, since reading a union member that is not active is
  // undefined.
  if (v->_d() != Utility::isStringSeq || v->strSeqVal().length() == 0) return std::nullopt;
  return std::string(v->strSeqVal()[0]);
}

// Swaps the tray's link in one call. With "A" loaded in tray "T1" and "B" requested, the link from
// T1 to A is removed and one from T1 to B is added. For an empty tray both removal lists stay
// empty and only the addition takes place. Failures surface as exceptions, so the result is true
// whenever the method returns.
bool Wrapper::loadMediaIntoTray(const std::string& trayId, const std::string& mediaId,
                                std::map<std::string, std::string>* restore) {
  const std::optional<std::string> loaded = getTrayLoadedMediaId(trayId);
  std::vector<Framework::ProcessResourceFullID> removeFrom, removeTo;
  if (loaded) {
    removeFrom.push_back(FullID("mediamaps", trayId));
    removeTo.push_back(FullID("media", *loaded));
    // Noted before the change, so the caller knows the former medium even if the call below
    // throws. An empty tray leaves no entry.
    if (restore) (*restore)[trayId] = *loaded;
  }
  storeCall([&] {
    _ref->changeLinks(_sid, FullIDs(removeFrom), FullIDs(removeTo), FullIDs({FullID("mediamaps", trayId)}),
                      FullIDs({FullID("media", mediaId)}));
  });
  // Set only after the links have changed; if this second call throws, the new link remains in
  // place.
  storeCall([&] { _ref->addPropertyPR(_sid, "mediamaps", trayId.c_str(), "loaded", Utils::idlUtilityBoolean(true)); });
  return true;
}

}  // namespace ZynIDL::WrapProcessResourceStore
