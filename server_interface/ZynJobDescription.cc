/*
 * Models a job ticket as its XML tree plus one operation object for each FOperation element, and
 * reads, edits, compares and saves it. The constructor builds the operations and an index by
 * FOperationID; an operation reads its settings from the XML at first use and keeps them. The flow
 * graph is likewise built on demand and tells which operations come before or after another.
 * Pointers to operations and settings belong to the ticket and must not outlive it. Required
 * elements that are missing raise KeyError, while optional look-ups answer with nothing or an
 * empty list.
 */
#include "server_interface/ZynJobDescription.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "server_interface/ZynJobStoreDefs.h"
#include "server_interface/ZynProcResDefines.h"
#include "support/core/Logger.h"
#include "support/data/ZynDataKinds.h"
#include "support/xml/ZynXML.h"

namespace ZynJobDescription {

using zyn::Dict;
using zyn::KeyError;
using zyn::QuoteText;
using zyn::Value;
using zyn::ValueError;
using zyn::XMLItem;

namespace {

// The first child of that local name; KeyError naming the path when there is none.
Element Child(const Element& parent, std::string_view name, std::string_view path) {
  // The look-up goes one level down by name; path serves the error message alone.
  std::optional<Element> child = parent.getElement(name);
  if (!child) throw KeyError("the job ticket has no " + std::string(path));
  return *child;
}

// Follows path down from root and lists the children called name at its end. A missing step gives
// the same empty list as a parent without such children, so callers need no check; Child() throws
// instead.
std::vector<Element> ChildrenAt(const Element& root, std::initializer_list<std::string_view> path,
                                std::string_view name) {
  std::optional<Element> at = root;
  for (std::string_view step : path) {
    at = at->getElement(step);
    if (!at) return {};
  }
  return at->elemsOfType(name);
}

// Absent and empty attributes become the same empty string here. Code that must tell them apart
// asks getAttribute_None() itself.
std::string Attr(const Element& e, std::string_view name) {
  return e.getAttribute_None(name).value_or("");
}

// Compares the optional attribute, so an element without it does not match even when value is
// empty.
std::optional<Element> FirstWithAttr(const std::vector<Element>& elements,
                                     std::string_view attr, std::string_view value) {
  for (const Element& e : elements)
    if (e.getAttribute_None(attr) == value) return e;
  return std::nullopt;
}

// Answers with a default Value when there are no settings or no such key, which lets
// isDigitalPress() and isSignAndDisplay() compare without a check of their own.
Value SettingOrNone(Settings* settings, std::string_view key) {
  if (!settings || !settings->contains(key)) return {};
  return (*settings)[key].plain();
}

}  // namespace

// ---- layout ------------------------------------------------------------------------------

const zyn::AttributeSorter& AttributeOrderMap() {
  using Order = std::vector<std::string>;
  auto row = [](bool multiLine, Order order) {
    return zyn::AttributeDetails{multiLine, std::move(order)};
  };
  // Built on the first call and shared from then on. asData() and saveAs() both use it, so the
  // text handed to an encoder and the file written directly have the same attribute order.
  static const zyn::AttributeSorter sorter(zyn::AttributeSorter::SimpleMap{
      {"TPGroup", row(true, {"Version", "GroupID", "GroupName", "GroupIcon", "GroupIconGlow",
                             "TPType", "TPSubType", "GroupType", "GroupConstitution", "TPOrder",
                             "JobTypeCompatibilityFlags", "HelpID", "HelpIDGroups"})},
      {"Operation", row(true, {"Version", "OperationID", "OperationName", "OperationIconSmall",
                               "OperationIconLarge", "ProcUnitType", "OperationClass",
                               "InputStorageType", "HelpID", "HelpIDGroups"})},
      {"TaskProcClass", row(true, {"Version", "TPType", "TPSubType", "TPOrder", "IconNormal",
                                   "IconGlow", "ConcurrentTasks", "ProgressUpdateInterval",
                                   "Teaser", "HelpID", "HelpIDGroups"})},
      {"Version", row(false, {"Major", "Minor", "Patch", "Build"})},
      {"OperationFlowEdge", row(false, {"LeftOperationID", "RightOperationID", "LeftX", "LeftY",
                                        "RightX", "RightY"})},
      {"OperationOverride", row(true, {"OperationID", "OpIconSmall", "OpIconLarge",
                                       "UIDescSignature", "UIDefaultDisplayName"})},
      {"UIGroup", row(false, {"Key", "Border", "ShowLevel", "EditLevel"})},
      {"UIField", row(false, {"Key", "ParamName", "PresentationType", "Required", "ShowLevel",
                              "EditLevel", "PrefHeight", "PrefWidth"})},
      {"UILayout", row(false, {"Column", "Row", "Columns", "Rows", "Label", "Fill"})},
      {"Unit", row(false, {"UnitName", "Precision"})},
      {"ValidationConstraint", row(false, {"ParamName", "LiveUpdate", "DefaultValue"})},
      {"DependencyTrigger", row(false, {"ParamName", "Equal"})},
      {"ParamValidation_Real", row(false, {"Min", "Max"})},
      {"ParamValidation_Integer", row(false, {"Min", "Max"})},
      {"ComponentView", row(false, {"ComponentID"})},
      {"Action", row(true, {"ActionType", "ActionOrder", "JobTypeCompatibilityFlags",
                            "PublicationTypeCompatibilityFlags", "HelpID", "HelpIDGroups"})},
  });
  return sorter;
}

// ---- operations --------------------------------------------------------------------------

std::optional<Settings> GetOperationSettings(const Element& operation) {
  // An operation without FOperationSettings is a normal case and gives nothing. Once that element
  // is there, its data description and ParamTupleList are required, and a missing one raises
  // KeyError.
  std::optional<Element> settings = operation.getElement("FOperationSettings");
  if (!settings) return std::nullopt;
  const Element data = Child(*settings, "FLUIDDataDescription",
                             "FOperationSettings/fluid:FLUIDDataDescription");
  return Settings(Child(data, "ParamTupleList",
                        "FOperationSettings/fluid:FLUIDDataDescription/ParamTupleList"));
}

// The ids are copied from the XML once, so a later change to these attributes in the tree does not
// reach the object. An absent attribute becomes an empty string.
ZynFOperation::ZynFOperation(Element element)
    : element_(std::move(element)),
      operationID_(Attr(element_, "OperationID")),
      fOperationID_(Attr(element_, "FOperationID")),
      fTPGroupRef_(Attr(element_, "FTPGroupRef")),
      fSignatureID_(Attr(element_, "FSignatureID")) {}

// Reads the settings at the first call and then hands out the same object, so changes made through
// the pointer are seen by later callers. The separate flag also remembers that there are none. It
// is set after the read, so a read that throws is tried again at the next call.
Settings* ZynFOperation::getSettings() {
  if (!settingsRead_) {
    settings_ = GetOperationSettings(element_);
    settingsRead_ = true;
  }
  return settings_ ? &*settings_ : nullptr;
}

Value ZynFOperation::getEngineType() { return SettingOrNone(getSettings(), "EP_EngineType"); }
Value ZynFOperation::getDeviceName() { return SettingOrNone(getSettings(), "EP_DeviceName"); }
bool ZynFOperation::isDigitalPress() { return getEngineType() == Value("DP"); }
bool ZynFOperation::isSignAndDisplay() {
  return SettingOrNone(getSettings(), "EP_SDType") == Value("True");
}

Dict ZynFOperation::EPMap() {
  Dict out;
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test: "EP_DeviceName" is taken, "My_EP_Name" is not. The keys keep their prefix in the
  // result.
  if (Settings* s = getSettings())
    for (const std::string& key : s->keys())
      if (key.rfind("EP_", 0) == 0) out.set(Value(key), (*s)[key].plain());
  return out;
}

std::vector<Element> ZynFOperation::getWunList() const {
  std::optional<Element> list = element_.getElement("WunList");
  return list ? list->elemsOfType("Wun") : std::vector<Element>{};
}

std::vector<Element> ZynFOperation::elemsOfType(std::string_view name) const {
  return element_.elemsOfType(name);
}

std::string ZynFOperation::str() const {
  return "<FOperation " + operationID_ + "-" + fOperationID_ + ">";
}

// ---- media -------------------------------------------------------------------------------

std::string MediaData::str() const {
  // snprintf() cuts the text at the buffer's end instead of writing past it. A width of 210 and a
  // height of 297.04 give "210.0x297.0".
  char size[64];
  std::snprintf(size, sizeof size, "%.1fx%.1f", Width, Height);
  return "MediaData[" + (ByName ? "ByName=" + Name.value_or("") : std::string("ByType")) + "|" +
         Type.str() + "|" + Substrate.str() + "|" + (Sheet ? "Sheet" : "Roll") + "|" + size +
         "|" + Thickness.str() + "|" + (Polarity ? "POS" : "NEG") + "|" +
         (DoubleSided ? "DS" : "SS") + "]";
}

// The category setting decides which other setting holds the media map; both maps are then read
// with the same keys, and a name is taken for the by-name category alone. An operation without
// settings gives nothing, a category of neither kind raises ValueError.
std::optional<MediaData> GetMediaDataFromOperation(ZynFOperation& operation) {
  namespace K = ZynProcResDefines;
  Settings* s = operation.getSettings();
  if (!s) return std::nullopt;
  const Value category = (*s)[K::OUTPUT_MEDIAINFO_CATEGORY].plain();
  MediaData m;
  Value map;
  if (category == Value(K::OUTPUT_MEDIAINFO_CATEGORY_NAME)) {
    map = (*s)[K::OUTPUT_MEDIAINFO_NAME].plain();
    m.ByName = true;
  } else if (category == Value(K::OUTPUT_MEDIAINFO_CATEGORY_TYPE)) {
    map = (*s)[K::OUTPUT_MEDIAINFO_TYPE].plain();
  } else {
    throw ValueError("media category " + category.repr() + " of " + operation.str() +
                     " is neither by name nor by type");
  }
  if (!map.isDict()) throw zyn::TypeError("the media of " + operation.str() + " is not a map");
  const Dict& d = map.asDict();
  auto at = [&](std::string_view key) -> const Value& { return d.at(Value(key)); };
  m.Type = at(K::PRKEY_MEDIA_TYPE);
  m.Substrate = at(K::PRKEY_MEDIA_SUBSTRATE);
  // The map says whether the medium is a roll and the structure says the opposite, so a truthy
  // entry gives Sheet false.
  m.Sheet = !at(K::PRKEY_MEDIA_ROLL).truthy();
  m.Width = at(K::PRKEY_MEDIA_WIDTH).asReal();
  m.Height = at(K::PRKEY_MEDIA_HEIGHT).asReal();
  m.Thickness = at(K::PRKEY_MEDIA_THICKNESS);
  // Whatever differs from the positive constant counts as negative polarity.
  m.Polarity = at(K::PRKEY_MEDIA_POLARITY) == Value(K::POLARITY_VALUE_POS);
  m.DoubleSided = at(K::PRKEY_MEDIA_DOUBLESIDED).truthy();
  if (m.ByName) m.Name = at(K::PRKEY_MEDIA_ID).str();
  return m;
}

// ---- the model ---------------------------------------------------------------------------

ZynJobDescription::ZynJobDescription(Element root) : xml_(std::move(root)) {
  // A ticket without these two elements cannot be constructed. An FOperationList without entries
  // is accepted and gives a ticket with no operations.
  const Element flow = Child(xml_, "FlowDescription", "FlowDescription");
  const Element list = Child(flow, "FOperationList", "FlowDescription/FOperationList");
  for (const Element& e : list.elemsOfType("FOperation")) {
    auto op = std::make_unique<ZynFOperation>(e);
    // The index holds plain pointers to objects that operations_ owns; they stay valid while the
    // vector grows, since just the unique_ptrs move. The entry is made before op is moved from.
    // Duplicate ids are refused because the flow edges name operations by this id, and two
    // operations lacking the attribute collide too, both having an empty id.
    if (!byFOperationID_.emplace(op->FOperationID(), op.get()).second)
      throw ValueError("two operations of the job ticket have the FOperationID " +
                       QuoteText(op->FOperationID()));
    operations_.push_back(std::move(op));
  }
}

ZynJobDescription ZynJobDescription::FromData(std::string_view bytes) {
  return ZynJobDescription(zyn::XMLFromData(bytes));
}

ZynJobDescription ZynJobDescription::Open(const std::string& fileName) {
  // Binary mode hands the file's bytes to the XML reader without any line-end conversion.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw zyn::OSError("cannot open " + QuoteText(fileName));
  std::ostringstream data;
  data << in.rdbuf();
  return FromData(data.str());
}

XMLItem ZynJobDescription::operator[](std::string_view xpath) const {
  return zyn::XPath(xpath).getFrom(xml_);
}

std::string ZynJobDescription::asData() const { return xml_.asXML(AttributeOrderMap()); }

void ZynJobDescription::saveAs(const std::string& fileName,
                               const std::function<std::string(std::string_view)>& encoder) const {
  if (!encoder) {
    xml_.saveAs(fileName, AttributeOrderMap());
    return;
  }
  // The encoder runs before the file is opened with trunc, so an encoder that throws leaves an
  // existing file as it was.
  const std::string bytes = encoder(asData());
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw zyn::OSError("cannot write " + QuoteText(fileName));
}

namespace {
Element VersionOf(const Element& root) { return Child(root, "Version", "ver:Version"); }
}  // namespace

// Reads the attributes in the order of zyn::VersionAttributes, which setVersion() and upgrade()
// also use, so index 0 means the same part in all three.
std::array<std::int64_t, 4> ZynJobDescription::version() const {
  const Element v = VersionOf(xml_);
  std::array<std::int64_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& name = zyn::VersionAttributes[i];
    const std::string text = v.getAttribute(name);
    try {
      std::size_t used = 0;
      out[i] = std::stoll(text, &used);
      // The whole text has to be used: "12a" is read as 12 with used at 2 of 3. This exception and
      // the two of stoll(), for text without a number and for overflow, are all logic_errors, so
      // one handler turns them into the ValueError.
      if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::logic_error&) {
      throw ValueError("version part " + name + " is not a whole number: " + QuoteText(text));
    }
  }
  return out;
}

// The attributes are set on a local Element, so this relies on a copy referring to the same node
// of the tree as xml_ does.
void ZynJobDescription::setVersion(const std::array<std::int64_t, 4>& version) {
  Element v = VersionOf(xml_);
  for (std::size_t i = 0; i < 4; ++i) v.setAttribute(zyn::VersionAttributes[i], Value(version[i]));
}

// Built from the numbers of version() and not from the stored text, so a part written "007"
// appears as "7" and a part that is not a number raises ValueError.
std::string ZynJobDescription::versionStr() const {
  const auto v = version();
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

void ZynJobDescription::upgrade(std::string_view version) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dot = version.find('.', at);
    // For the last part dot is npos, and substr() with npos as its length takes the rest of the
    // text.
    parts.emplace_back(version.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 4) throw ValueError("a version has four parts: " + QuoteText(version));
  Element v = VersionOf(xml_);
  for (std::size_t i = 0; i < 4; ++i) v.setAttribute(zyn::VersionAttributes[i], Value(parts[i]));
}

std::optional<std::string> ZynJobDescription::getJobDescType() const {
  return xml_.getAttribute_None("JobDescType");
}

namespace {
// Both levels are required. The setters for order number and job name write through the Element
// returned here.
Element JobInfo(const Element& root) {
  return Child(Child(root, "Administration", "Administration"), "JobInfo",
               "Administration/JobInfo");
}
// Guards reading and writing of the job name; the order number has no such condition. An absent
// JobDescType also differs from "JTManual" and is refused, with its own wording in the message.
void NeedManual(const ZynJobDescription& jd) {
  const std::optional<std::string> type = jd.getJobDescType();
  if (type != "JTManual")
    throw ValueError("the job name belongs to JTManual tickets, not to " +
                     (type ? QuoteText(*type) : std::string("a ticket without JobDescType")));
}
}  // namespace

std::optional<std::string> ZynJobDescription::getOrdernumber() const {
  return JobInfo(xml_).getAttribute_None("Ordernumber");
}
void ZynJobDescription::setOrdernumber(std::string_view number) {
  JobInfo(xml_).setAttribute("Ordernumber", Value(number));
}
std::optional<std::string> ZynJobDescription::getJobname() const {
  NeedManual(*this);
  return JobInfo(xml_).getAttribute_None("Jobname");
}
void ZynJobDescription::setJobname(std::string_view name) {
  NeedManual(*this);
  JobInfo(xml_).setAttribute("Jobname", Value(name));
}

// ---- operations and groups ---------------------------------------------------------------

std::vector<ZynFOperation*> ZynJobDescription::getOperations(
    std::optional<std::string_view> operationID) {
  // Keeps the order of the FOperationList. Without an id every operation is taken; with one there
  // may be several, since uniqueness is enforced for the FOperationID and not for the OperationID.
  std::vector<ZynFOperation*> out;
  for (const auto& op : operations_)
    if (!operationID || op->OperationID() == *operationID) out.push_back(op.get());
  return out;
}

std::vector<Element> ZynJobDescription::getTPGroups() const {
  return ChildrenAt(xml_, {"FlowDescription", "FTPGroupList"}, "FTPGroup");
}

std::vector<ZynFOperation*> ZynJobDescription::getOperationsForTPGroup(const Element& group) {
  const std::string id = Attr(group, "FTPGroupID");
  std::vector<ZynFOperation*> out;
  for (const auto& op : operations_)
    if (op->FTPGroupRef() == id) out.push_back(op.get());
  return out;
}

std::map<std::string, Settings*> ZynJobDescription::getOperationSettingsForTPGroup(
    const Element& group) {
  // Keyed by OperationID, so of several operations in the group with the same one the last stays.
  // An operation without settings is entered with a null pointer, which callers have to expect.
  std::map<std::string, Settings*> out;
  for (ZynFOperation* op : getOperationsForTPGroup(group)) out[op->OperationID()] = op->getSettings();
  return out;
}

// Uses the index made by the constructor. An unknown id raises, so callers such as Neighbours()
// can take the address of the result without a check.
ZynFOperation& ZynJobDescription::getOperationForFOperationID(std::string_view id) {
  auto it = byFOperationID_.find(id);
  if (it == byFOperationID_.end())
    throw KeyError("the job ticket has no operation " + QuoteText(id));
  return *it->second;
}

// The constructor refuses duplicate ids, so the list has at most one entry. An unknown id gives an
// empty list here, where getOperationForFOperationID() raises.
std::vector<ZynFOperation*> ZynJobDescription::getOperationsForFOperationID(std::string_view id) {
  std::vector<ZynFOperation*> out;
  for (const auto& op : operations_)
    if (op->FOperationID() == id) out.push_back(op.get());
  return out;
}

std::vector<ZynFOperation*> ZynJobDescription::getOperationsForOperationID(
    std::string_view operationID) {
  return getOperations(operationID);
}

// Looks at the first operation with this id and no further. Null means either that there is no
// such operation or that it has no settings.
Settings* ZynJobDescription::getOperationSettingsForOperation(std::string_view operationID) {
  std::vector<ZynFOperation*> ops = getOperations(operationID);
  return ops.empty() ? nullptr : ops.front()->getSettings();
}

std::vector<ZynFOperation*> ZynJobDescription::getOperationSettingsListForOperation(
    std::string_view operationID) {
  return getOperations(operationID);
}

// The caller's function chooses the operations: it gets the ticket to search and an empty list to
// fill.
std::vector<ZynFOperation*> ZynJobDescription::getOperationSettingsListForOperation(
    const std::function<void(ZynJobDescription&, std::vector<ZynFOperation*>&)>& fill) {
  std::vector<ZynFOperation*> out;
  fill(*this, out);
  return out;
}

// The edges are read at the first call and the graph is kept, so later changes to the FlowEdgeList
// do not show in it. It is put together in a local variable: if an element is missing and the
// reading throws, graph_ stays unset and the next call starts again.
const zyn::Graph& ZynJobDescription::getGraph() {
  if (!graph_) {
    const Element flow = Child(xml_, "FlowDescription", "FlowDescription");
    const Element edges = Child(flow, "FlowEdgeList", "FlowDescription/FlowEdgeList");
    zyn::Graph g;
    for (const Element& e : edges.elemsOfType("FlowEdge"))
      g.addEdge(e.getAttribute("LeftOpID"), e.getAttribute("RightOpID"));
    graph_ = std::move(g);
  }
  return *graph_;
}

namespace {
// Shared by getPrevOperations() and getNextOperations(), which differ in the step alone. An
// operation that no edge names has no node and therefore no neighbours, while an edge that names
// an operation the ticket lacks ends in a KeyError from the look-up.
template <class Step>
std::vector<ZynFOperation*> Neighbours(ZynJobDescription& jd, const ZynFOperation& op, Step step) {
  const zyn::Graph& g = jd.getGraph();
  const zyn::GraphNode* node = g.getNode(op.FOperationID());
  std::vector<ZynFOperation*> out;
  if (!node) return out;
  for (const zyn::GraphNode& n : step(g, *node))
    out.push_back(&jd.getOperationForFOperationID(n.name));
  return out;
}
}  // namespace

std::vector<ZynFOperation*> ZynJobDescription::getPrevOperations(const ZynFOperation& operation) {
  return Neighbours(*this, operation, [](const zyn::Graph& g, const zyn::GraphNode& n) {
    return g.getPreviousNodes(n);
  });
}

std::vector<ZynFOperation*> ZynJobDescription::getNextOperations(const ZynFOperation& operation) {
  return Neighbours(*this, operation, [](const zyn::Graph& g, const zyn::GraphNode& n) {
    return g.getNextNodes(n);
  });
}

// Walks back along the flow as long as a predecessor lies in the same group. With edges A to B to
// C, and B and C in one group, a start at C moves to B and stops there because A belongs to
// another group. Of several predecessors in the group the first one listed is followed, and an
// operation without any is its own answer.
ZynFOperation& ZynJobDescription::getFirstOperation(ZynFOperation& operation) {
  ZynFOperation* at = &operation;
  std::set<const ZynFOperation*> seen{at};
  for (;;) {
    ZynFOperation* before = nullptr;
    for (ZynFOperation* prev : getPrevOperations(*at))
      if (prev->FTPGroupRef() == at->FTPGroupRef()) {
        before = prev;
        break;
      }
    if (!before) return *at;
    // Each operation may be visited once. Without this test, edges forming a loop inside the group
    // would keep the walk going for ever.
    if (!seen.insert(before).second)
      throw ValueError("the flow of group " + QuoteText(at->FTPGroupRef()) + " has a cycle at " +
                       QuoteText(before->FOperationID()));
    at = before;
  }
}

// Adds the action to the groups with this signature that do not have it yet, so a second call with
// the same arguments adds nothing. Without a matching group the ticket stays as it is.
void ZynJobDescription::applyActionForOperation(std::string_view groupSignature,
                                                std::string_view actionId) {
  // The lists are gathered first and changed afterwards, so a matching group that lacks its
  // FActionList raises KeyError before any group has been altered.
  std::vector<Element> lists;
  for (const Element& group : getTPGroups()) {
    if (group.getAttribute_None("TPGroupSignature") != groupSignature) continue;
    const Element list = Child(group, "FActionList", "FTPGroup/FActionList");
    if (!FirstWithAttr(list.elemsOfType("FAction"), "ActionId", actionId)) lists.push_back(list);
  }
  for (Element& list : lists) {
    Element action = list.appendElement("FAction", {{"ActionId", Value(actionId)}});
    // The new action takes no parameters: its UI description shows one static field with the text
    // "No options", and the ParamTupleList of its data description stays empty.
    Element fluid = action.appendElement("fluid:FLUIDDescription");
    Element ui = fluid.appendElement("FLUIDUIDescription");
    Element group = ui.appendElement("UIGroup", {{"Key", Value("keepresult_group")},
                                                 {"Border", Value(0)},
                                                 {"ShowLevel", Value(5)},
                                                 {"EditLevel", Value(5)}});
    Element field = group.appendElement("UIField", {{"Key", Value("nooptions")},
                                                    {"PresentationType", Value("STATIC")},
                                                    {"Required", Value("false")},
                                                    {"ShowLevel", Value(0)},
                                                    {"EditLevel", Value(10)},
                                                    {"PrefHeight", Value(0)},
                                                    {"PrefWidth", Value(0)},
                                                    {"FolderBrowseAddsSlash", Value("true")}});
    field.appendElement("UILayout", {{"Column", Value(0)},
                                     {"Row", Value(-1)},
                                     {"Columns", Value(1)},
                                     {"Rows", Value(1)},
                                     {"Label", Value("LEFT")},
                                     {"Fill", Value("NONE")},
                                     {"Align", Value("LEFT")},
                                     {"Anchor", Value("WEST")},
                                     {"Ipadx", Value(0)},
                                     {"Ipady", Value(0)},
                                     {"WeightX", Value(1)},
                                     {"WeightY", Value(1)}});
    field.appendElement("UITranslation",
                        {{"Translation", Value("No options")}, {"TranslationID", Value(34389)}});
    Element data = fluid.appendElement("FLUIDDataDescription", {{"Locked", Value("true")}});
    data.appendElement("ParamTupleList");
    fluid.appendElement("FLUIDValidationDescription");
    fluid.appendElement("FLUIDDependencyDescription");
  }
}

// The sharing group is matched against each operation's FSignatureID, and params maps setting
// names to new values. The heading line is logged for a matching operation even if no setting
// changes after it.
void ZynJobDescription::applyParamSetUpdate(zyn::Logger& logger, std::string_view sharingGroup,
                                            const Dict& params) {
  for (const auto& op : operations_) {
    if (op->FSignatureID() != sharingGroup) continue;
    logger.info("Updating ParamSet parameters for \"" + std::string(sharingGroup) + "\"");
    Settings* s = op->getSettings();
    if (!s) continue;
    for (const auto& [key, value] : params) {
      const std::string& name = key.asText();
      // Parameters the operation does not have are passed over, so existing settings are changed
      // but none is added.
      if (!s->contains(name)) continue;
      // The old value is fetched before the change because the log line needs it. Equal values are
      // skipped, so the log lists real changes alone.
      const Value old = (*s)[name].plain();
      if (old == value) continue;
      logger.info(name + " \"" + old.str() + "\"->\"" + value.str() + "\"", 1);
      s->set(name, zyn::FluidValue(value));
    }
  }
}

// Passes two kinds of stored path through newPath and keeps the answers: the Name of
// JobDescriptionSource and the selected file of each "impose" operation. Absent and empty paths
// are left alone, so newPath does not have to handle an empty string from the source name or the
// setting.
void ZynJobDescription::UpdateFilePaths(
    const std::function<std::string(const std::string&)>& newPath) {
  if (std::optional<Element> source = xml_.getElement("JobDescriptionSource")) {
    const std::optional<std::string> name = source->getAttribute_None("Name");
    if (name && !name->empty()) source->setAttribute("Name", Value(newPath(*name)));
  }
  for (ZynFOperation* op : getOperations("impose")) {
    Settings* s = op->getSettings();
    if (!s || !s->contains("impose_fileSelected")) continue;
    const Value old = (*s)["impose_fileSelected"].plain();
    if (!old.truthy()) continue;
    s->set("impose_fileSelected", zyn::FluidValue(newPath(old.str())));
  }
}

void ZynJobDescription::renameTP(std::string_view, std::string_view) {}

// ---- products and resources --------------------------------------------------------------

std::vector<Element> ZynJobDescription::getProducts() const {
  // These products sit under CPROD:Products. The single CPROD:Product directly below the root,
  // which findProduct() and getParts() read, is another place in the ticket.
  return ChildrenAt(xml_, {"CPROD:Products"}, "Product");
}

// With several products the first in document order is taken; a ticket with none raises, where
// getProducts() gives an empty list.
Element ZynJobDescription::getProduct() const {
  std::vector<Element> products = getProducts();
  if (products.empty()) throw KeyError("the job ticket has no CPROD:Products/Product");
  return products.front();
}

std::vector<Element> ZynJobDescription::getProductParts(const Element& product) const {
  return ChildrenAt(product, {"Parts"}, "Part");
}

std::vector<Element> ZynJobDescription::getParts() const {
  return ChildrenAt(xml_, {"CPROD:Product", "Parts"}, "Part");
}

std::optional<Element> ZynJobDescription::findProduct() const {
  return xml_.getElement("CPROD:Product");
}

std::optional<Element> ZynJobDescription::findWunResource(std::string_view id) const {
  return FirstWithAttr(ChildrenAt(xml_, {"FlowDescription", "WunResourceList"}, "WunResource"),
                       "WunResourceID", id);
}

std::optional<Element> ZynJobDescription::findPropertySet(std::string_view id) const {
  return FirstWithAttr(
      ChildrenAt(xml_, {"FlowDescription", "MetaData", "RMD:Metadata"}, "PropertySet"), "ID", id);
}

// Turns the settings map of the first "runlist" operation into a list whose index is the run-list
// position. A key is one character and a number, a value ends its match in "$number#number" or
// "$number#B": the key "p0" with the value "x$3#7" gives the entry {2, 7} at index 0. Without such
// an operation or its settings the answer is nothing, while a malformed entry raises ValueError.
std::optional<std::vector<RunListEntry>> ZynJobDescription::findRunListMapping() {
  Settings* s = getOperationSettingsForOperation("runlist");
  if (!s) return std::nullopt;
  const Value mappings = (*s)["runlist_mappings"].plain();
  if (!mappings.isDict()) throw zyn::TypeError("runlist_mappings is not a map");
  // The match recurses once per character (see kMaxKeyText).
  static const std::regex pattern(R"(.+\$(\d+)#(\d+|B))");
  std::map<std::int64_t, RunListEntry> byPosition;
  for (const auto& [key, value] : mappings.asDict()) {
    const std::string name = key.str();
    std::int64_t position = -1;
    std::size_t used = 0;
    try {
      // The first character of the key is skipped unseen. A key too short for a number and a
      // number that does not parse or overflows both leave position at -1, which the next test
      // refuses.
      position = name.size() > 1 ? std::stoll(name.substr(1), &used) : -1;
    } catch (const std::logic_error&) {
    }
    // Testing position first makes sure that name[1] exists. stoll() would also accept blanks or a
    // plus sign before the number, hence the look at that character. Comparing used with the
    // length refuses trailing text: "p12" uses 2 of 2, "p12x" uses 2 of 3.
    if (position < 0 || used != name.size() - 1 || !std::isdigit(static_cast<unsigned char>(name[1])))
      throw ValueError("not a run-list position: " + QuoteText(name));
    const std::string text = value.str();
    std::smatch m;
    // The length has to be tested before the regex runs, as it bounds the depth of the match.
    // match_continuous ties the match to the first character, and text after the match is allowed.
    // The error message quotes no more than 64 characters.
    if (text.size() > ZynJobStoreDefs::kMaxKeyText ||
        !std::regex_search(text, m, pattern, std::regex_constants::match_continuous))
      throw ValueError("run-list mapping " + QuoteText(name) + " names no page: " +
                       QuoteText(text.substr(0, 64)));
    RunListEntry entry;
    // With "B" after the "#" the entry keeps its default values. Otherwise the first number is
    // lowered by one, so "$1#" is stored as 0, and the second is stored as it stands.
    if (m[2] != "B") {
      try {
        // The pattern has already made sure of digits, so stoll() can fail here by overflow alone.
        entry = {std::stoll(m[1]) - 1, std::stoll(m[2])};
      } catch (const std::logic_error&) {
        throw ValueError("run-list mapping " + QuoteText(name) + " out of range: " +
                         QuoteText(text.substr(0, 64)));
      }
    }
    // Different keys can name the same position, as "a1" and "b01" both give 1, so the map's own
    // unique keys do not rule this out.
    if (!byPosition.emplace(position, entry).second)
      throw ValueError("run-list position " + std::to_string(position) + " given twice");
  }
  // The positions are distinct and not negative, so they have no gap exactly when the last is one
  // less than their count. Positions 0, 1 and 3 are three entries whose last is 3 instead of 2,
  // and are refused. An empty map passes and gives an empty list.
  if (!byPosition.empty() &&
      byPosition.rbegin()->first != static_cast<std::int64_t>(byPosition.size()) - 1)
    throw ValueError("run-list positions are not 0 to " + std::to_string(byPosition.size() - 1) +
                     ": the last is " + std::to_string(byPosition.rbegin()->first));
  std::vector<RunListEntry> out;
  // std::map runs through its keys in ascending order, so each entry lands at the index equal to
  // its position.
  for (auto& [position, entry] : byPosition) out.push_back(entry);
  return out;
}

namespace {
// Absent settings and an absent key both give nothing, while a setting that is there but not
// binary raises TypeError.
std::optional<Element> BinarySettingXML(Settings* s, std::string_view key) {
  if (!s || !s->contains(key)) return std::nullopt;
  // Held in a local variable because binary points into it and is used until the XML has been
  // read.
  const zyn::FluidValue value = (*s)[key];
  const zyn::xmlBinary* binary = value.get<zyn::xmlBinary>();
  if (!binary) throw zyn::TypeError(std::string(key) + " is not a binary setting");
  return zyn::XMLFromData(binary->data());
}
}  // namespace

std::optional<Element> ZynJobDescription::findLayout() {
  return BinarySettingXML(getOperationSettingsForOperation("impose"), "Layout_BIN");
}

// The AXI object is required, so its absence raises KeyError, where findLayout() answers with
// nothing. Both look at the first "impose" operation alone.
Element ZynJobDescription::findAXI() {
  std::optional<Element> axi =
      BinarySettingXML(getOperationSettingsForOperation("impose"), "AXI_Object");
  if (!axi) throw KeyError("the impose operation has no AXI_Object");
  return *axi;
}

// Keyed by the FSignatureID of the "output" operations; if two share one, the later replaces the
// earlier. The id is tested before the media is read, so an operation without an id raises even if
// it has no settings and would be left out.
std::map<std::string, MediaData> ZynJobDescription::getMediaDataMap() {
  std::map<std::string, MediaData> out;
  for (ZynFOperation* op : getOperations("output")) {
    if (op->FSignatureID().empty())
      throw ValueError("output operation " + QuoteText(op->FOperationID()) +
                       " has no FSignatureID");
    if (std::optional<MediaData> m = GetMediaDataFromOperation(*op))
      out[op->FSignatureID()] = *m;
  }
  return out;
}

// ---- original names ----------------------------------------------------------------------

namespace {

// The bytes in code page `digits`, as UTF-8; nothing when the converter does not know the
// code page or the bytes are not of it.
std::optional<std::string> FromCodePage(std::string_view bytes, const std::string& digits) {
  // The digits become a converter name, as "1252" becomes "CP1252".
  iconv_t cd = iconv_open("UTF-8", ("CP" + digits).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A UTF-8 character takes at most four bytes, hence four for each input byte, with a little room
  // for the flush. If the space did run out, iconv() would report failure and the function would
  // answer with nothing.
  std::string in(bytes), out(bytes.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
  // Converters of code pages with combining marks (1258) hold the last character back for
  // a mark that may follow: the flush writes it.
  if (rc != static_cast<std::size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &op, &ol);
  // Closed before the result is tested, so a failed conversion releases the converter as well.
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
  // ol counts the bytes still free, so the difference is the length of the text written.
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

// Collects the decoded OriginalName values of the element and everything below it, without
// changing the tree. A stack of its own replaces recursion, so deep nesting does not use up the
// call stack. A name that cannot be decoded is logged and left out, so positions in the result do
// not correspond to elements.
std::vector<std::string> ApplyRevertOriginalName(const Element& element, zyn::Logger& logger) {
  std::vector<std::string> names;
  std::vector<Element> todo{element};
  while (!todo.empty()) {
    const Element e = todo.back();
    todo.pop_back();
    const std::vector<Element> kids = e.elems();
    // Pushed in reverse, so the first child is popped first and the names come out in document
    // order.
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
    const std::optional<std::string> original = e.getAttribute_None("OriginalName");
    if (!original || !zyn::IsBinaryData(*original)) continue;
    const std::string encoding = Attr(e, "Encoding");
    // The encoding becomes part of a converter name, so it is limited to one to five digits;
    // anything else leaves name unset and ends in the warning.
    const bool digits = !encoding.empty() && encoding.size() <= 5 &&
                        std::all_of(encoding.begin(), encoding.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    std::optional<std::string> name;
    if (digits) {
      try {
        name = FromCodePage(zyn::DecodeBinaryData(*original), encoding);
      } catch (const ValueError&) {
      }
    }
    if (!name) {
      logger.warning("OriginalName of " + e.type() + " not decoded with the encoding " +
                     QuoteText(encoding));
      continue;
    }
    names.push_back(*name);
  }
  return names;
}

std::vector<std::string> ZynJobDescription::RevertOriginalName(zyn::Logger& logger) const {
  return ApplyRevertOriginalName(xml_, logger);
}

// ---- differences -------------------------------------------------------------------------

DiffResult Diff(ZynJobDescription& a, ZynJobDescription& b) {
  // Operations are paired by index, so both tickets need the same FOperationIDs in the same order.
  // This is checked in full before any settings are read.
  const std::vector<ZynFOperation*> x = a.getOperations(), y = b.getOperations();
  if (x.size() != y.size())
    throw ValueError("tickets with " + std::to_string(x.size()) + " and " +
                     std::to_string(y.size()) + " operations cannot be compared");
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i]->FOperationID() != y[i]->FOperationID())
      throw ValueError("operation " + std::to_string(i) + " is " + QuoteText(x[i]->FOperationID()) +
                       " in one ticket and " + QuoteText(y[i]->FOperationID()) + " in the other");
  DiffResult out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    Settings* sa = x[i]->getSettings();
    Settings* sb = y[i]->getSettings();
    // A pair in which either operation has no settings is passed over and leaves no trace in the
    // result.
    if (!sa || !sb) continue;
    const Value da = sa->asPy(), db = sb->asPy();
    std::map<std::string, std::pair<Value, Value>> diff;
    for (const auto& [key, value] : da.asDict()) {
      // The loop runs over the first ticket's keys and needs a partner in the second, so a setting
      // that just one ticket has is not reported. With a value of 1 in a and 2 in b the entry is
      // the pair {1, 2}.
      const Value* other = db.asDict().find(key);
      if (other && !(*other == value)) diff[key.str()] = {value, *other};
    }
    // Operations without a difference get no entry, so an empty result means that no setting found
    // in both tickets differs.
    if (!diff.empty()) out[x[i]->FOperationID()] = std::move(diff);
  }
  return out;
}

}  // namespace ZynJobDescription
