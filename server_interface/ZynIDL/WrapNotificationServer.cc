/*
 * Turns notification items from the server into Notif objects and sends back the button a user
 * picks. A Notif keeps the item's properties and reads its XML and its button blob only when first
 * asked, so message, button and answer calls share the cached results. The Wrapper builds the
 * filter that snapshots and subscriptions both use, and hands its session identification to the
 * server with each request. Subscribed items arrive as property dictionaries, which handleProps
 * wraps in a Notif before handleNotification sees them.
 */
#include "server_interface/ZynIDL/WrapNotificationServer.h"

#include <algorithm>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "support/data/ZynDataKinds.h"

namespace ZynIDL::WrapNotificationServer {

using Utils::NativeValue;
using Utils::ToBlob;

namespace {

// Null stands both for an absent key and for a value that is not a zyn::Value, so callers treat
// the two alike.
const zyn::Value* Get(const NativeDict& d, std::string_view key) {
  const NativeValue* v = Utils::Find(d, key);
  return v ? std::get_if<zyn::Value>(v) : nullptr;
}

// A value that is not text is given in its str() form instead of being refused; only a missing key
// yields nullopt.
std::optional<std::string> Text(const NativeDict& d, std::string_view key) {
  const zyn::Value* v = Get(d, key);
  if (!v) return std::nullopt;
  return v->isText() ? v->asText() : v->str();
}

// Cuts at the last colon, so "ns:UIField" gives "UIField" and a name without a colon stays whole.
std::string LocalName(const zyn::Element& e) {
  const std::string t = e.type();
  const size_t colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(colon + 1);
}

// The element itself or its first descendant of that local name (walked without recursion).
std::optional<zyn::Element> FindLocal(const zyn::Element& root, std::string_view name) {
  // The list grows while it is walked, level by level, so the shallowest match wins over an
  // earlier but deeper one. The loop uses an index because the insert may move the elements and
  // would invalidate iterators.
  std::vector<zyn::Element> pending{root};
  for (size_t next = 0; next < pending.size(); ++next) {
    if (LocalName(pending[next]) == name) return pending[next];
    const std::vector<zyn::Element> kids = pending[next].elems();
    pending.insert(pending.end(), kids.begin(), kids.end());
  }
  return std::nullopt;
}

}  // namespace

std::int64_t Notif::getID() const {
  const zyn::Value* v = Get(props_, "Not_ID");
  if (!v) throw zyn::KeyError("'Not_ID'");
  return v->asInt();
}

std::int64_t Notif::getErrorCode() const {
  const zyn::Value* v = Get(props_, "Not_ErrCd");
  return v ? v->asInt() : 0;
}

std::optional<std::string> Notif::getOrder() const { return Text(props_, "Not_OrdNr"); }
std::optional<std::string> Notif::getJobName() const { return Text(props_, "Not_JobName"); }

std::string Notif::getData() const {
  const zyn::Value* v = Get(props_, "Not_Data");
  if (!v) return {};
  return v->isBytes() ? v->asBytes().data : v->asText();
}

std::optional<zyn::Value> Notif::answeredBy() const {
  const zyn::Value* v = Get(props_, "Not_AnsBy");
  if (!v) return std::nullopt;
  return *v;
}

const zyn::Element& Notif::getDataXML() const {
  // If parsing throws, the cache stays unset and the next call parses again. The reference
  // returned points into this Notif and must not outlive it.
  if (!xml_) xml_ = Utils::ParseXMLData(getData());
  return *xml_;
}

// Walks the description with an explicit stack instead of recursion. A group "A" holding a field
// "B" gives "A", a line break, a TAB and "B". Data without a description gives an empty message,
// while data that cannot be parsed fails in getDataXML.
std::string Notif::getMessage() const {
  const std::optional<zyn::Element> ui = FindLocal(getDataXML(), "FLUIDUIDescription");
  if (!ui) return {};
  std::vector<std::string> lines;
  // (element, indent level) still to walk, next first.
  std::vector<std::pair<zyn::Element, size_t>> pending;
  const auto push = [&pending](const zyn::Element& parent, size_t level) {
    const std::vector<zyn::Element> kids = parent.elems();
    // Children are pushed last to first, so the first child is popped first and the lines keep
    // document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.emplace_back(*it, level);
  };
  const auto line = [&lines](const zyn::Element& e, size_t level) {
    // Only the first UITranslation child counts. Without one, or without its attribute, the line
    // is still added with empty text, so each field and group keeps its place.
    std::string text;
    for (const zyn::Element& k : e.elems())
      if (LocalName(k) == "UITranslation") {
        text = k.getAttribute_None("Translation").value_or("");
        break;
      }
    lines.push_back(std::string(level, '\t') + text);
  };
  push(*ui, 0);
  while (!pending.empty()) {
    // Copied out before the pop, which destroys the entry; push may also reallocate the stack
    // later in this pass.
    auto [e, level] = pending.back();
    pending.pop_back();
    const std::string name = LocalName(e);
    if (name == "UIField") {
      line(e, level);
    } else if (name == "UIGroup") {
      line(e, level);
      push(e, level + 1);
    } else if (name != "UITranslation") {
      throw zyn::ValueError("notification message: unexpected element " + e.type());
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

const std::vector<std::pair<std::string, std::string>>& Notif::getButtonMap() const {
  if (!buttons_) {
    const zyn::Value* v = Get(props_, "Not_Btns2");
    // Set before the property is tested, so a notification without buttons is also remembered and
    // not looked up again.
    buttons_.emplace();
    if (v) *buttons_ = zyn::Blob_Buttons(nullptr, "", v->asBytes().data).buttonMap();
  }
  return *buttons_;
}

std::vector<std::string> Notif::getButtons() const {
  std::vector<std::string> out;
  for (const auto& b : getButtonMap()) out.push_back(b.first);
  return out;
}

std::string Notif::str() const {
  return "Notif " + std::to_string(getID()) + " (" + std::to_string(getErrorCode()) + ") <" + getMessage() + ">";
}

// --- listener ---

void NotificationListener::handleProps(int eventType, Utility::UUIDType id, const std::string& name,
                                       const NativeDict& props) {
  handleNotification(eventType, id, name, Notif(props));
}

void NotificationListener::handleNotification(int eventType, Utility::UUIDType id, const std::string& name,
                                              const Notif& notif) {
  // The type code of the event enumeration serves as the table of names. Its member_name raises an
  // exception for an index out of range, hence the test first, with negative values excluded
  // before the cast to unsigned.
  const CORBA::TypeCode_ptr tc = Utility::_tc_typeEventType;
  const bool known = eventType >= 0 && static_cast<CORBA::ULong>(eventType) < tc->member_count();
  if (known) {
    // Leaves before notif.str() is built, since that parses the message XML and throws when
    // "Not_ID" is missing.
    if (!_logger) return;
    const std::string typeName = tc->member_name(static_cast<CORBA::ULong>(eventType));
    // Drops the first six characters of the name; the minimum keeps substr from throwing on a
    // shorter one.
    _logger->debug(typeName.substr(std::min<size_t>(6, typeName.size())) + " " + notif.str());
  } else {
    zyn::Print("NotificationListener.handleNotification unknown eventtype " + std::to_string(eventType) + " " +
               std::to_string(id) + " " + name + " " + notif.str());
  }
}

// --- wrapper ---

Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Framework::NotificationServer_ptr ref)
    : _logger(core.logger() ? core.logger() : std::make_shared<zyn::Logger>()),
      _sid(core.sid()),
      _ref(Framework::NotificationServer::_duplicate(ref)) {}

// Only one criterion is used, by the order of the branches: orders {"17"} with error codes {5}
// tests "Not_OrdNr" alone and ignores the 5.
Utility::Filter Wrapper::createFilter(const std::vector<std::string>& orders, const std::vector<std::string>& jobIds,
                                      const std::vector<int>& errorCodes, const std::vector<std::string>& senders) {
  const Utility::Filter root = WrapCoreServer::HasParent(1);
  std::vector<Utility::DictionaryValue> vals;
  const char* key = nullptr;
  if (!orders.empty()) {
    key = "Not_OrdNr";
    // Order numbers travel as UTF strings, unlike job ids and senders, which are plain strings.
    for (const std::string& o : orders) vals.push_back(Utils::idlUtilityUTFString(o));
  } else if (!jobIds.empty()) {
    key = "Not_JobID";
    for (const std::string& j : jobIds) vals.push_back(Utils::idlUtilityString(j));
  } else if (!senders.empty()) {
    key = "Not_Sndr";
    for (const std::string& s : senders) vals.push_back(Utils::idlUtilityString(s));
  } else if (!errorCodes.empty()) {
    key = "Not_ErrCd";
    for (int c : errorCodes) vals.push_back(Utils::idlUtilityInteger(c));
  }
  if (!key) return root;
  return WrapCoreServer::FilterAnd({root, WrapCoreServer::KeyOpVals(key, Utility::operatorEQUAL, vals)});
}

std::vector<Notif> Wrapper::getSnapshotGeneric(const std::vector<std::string>& orders,
                                               const std::vector<std::string>& jobIds,
                                               const std::vector<int>& errorCodes) {
  Utility::seqEventPackets_var packets = _ref->getSnapshotGeneric(
      _sid, WrapCoreServer::SnapshotRequest(createFilter(orders, jobIds, errorCodes), snapshotkeys));
  return Utils::ParseSnapShotPackets<Notif>(packets.in(), [](NativeDict&& d) { return Notif(std::move(d)); });
}

void Wrapper::answerNotification(const Notif& notif, const std::string& button) {
  // The label is only the lookup key: what goes to the server is the blob paired with it. If two
  // buttons share a label, the first one is taken.
  const auto& buttons = notif.getButtonMap();
  const auto it = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.first == button; });
  if (it == buttons.end()) throw zyn::ValueError("notification " + std::to_string(notif.getID()) + " has no button " + button);
  Utility::Dictionary answer;
  // A CORBA sequence does not grow on assignment, so its length must be set before the element is
  // filled.
  answer.length(1);
  answer[0].Key = "Not_BtnP2";
  answer[0].Value = Utils::idlUtilityBlob(it->second);
  _ref->answerNotification(_sid, static_cast<Framework::NotificationID>(notif.getID()), ToBlob(notif.getData()), answer);
}

void Wrapper::subscribeListener(const std::shared_ptr<NotificationListener>& listener,
                                const std::vector<int>& errorCodes, const std::vector<std::string>& keys) {
  // Of the criteria createFilter knows, a subscription can be narrowed by error codes only; with
  // none given it covers the root items.
  Subscription::Subscribe(listener, Subscription::SnapshotUpdateRequest(createFilter({}, {}, errorCodes), keys),
                          [this](const Utility::SubscribeRequest& r, Framework::Handler_ptr h) {
                            return _ref->subscribeGeneric(_sid, r, h);
                          });
}

void Wrapper::unsubscribeListener(NotificationListener& listener) {
  Subscription::Unsubscribe(listener, [this](CORBA::Long id) { _ref->unsubscribe(_sid, id); });
}

}  // namespace ZynIDL::WrapNotificationServer
