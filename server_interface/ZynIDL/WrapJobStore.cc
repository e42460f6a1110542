/*
 * Turns the job store's remote calls into native records, handles and exceptions. Jobs arrive as
 * dictionaries, either from a snapshot asked for with a filter or as events of a subscription, and
 * both ways end in the JobInfo constructor; a listener then keeps the records in a map behind its
 * lock. The state tests of a record read three bit words: the job's own two and the union of its
 * thread states, which may be absent. Remote calls carry the session id copied at construction. A
 * job handle has its own references, so it does not depend on the wrapper that made it.
 */
#include "server_interface/ZynIDL/WrapJobStore.h"

#include <algorithm>
#include <filesystem>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/ZynJobDescription.h"
#include "server_interface/ZynJobStoreDefs.h"
#include "support/data/ZynDataGraph.h"

namespace ZynIDL::WrapJobStore {

namespace Defs = ZynJobStoreDefs;
using Utils::NativeValue;
using Utils::ToBlob;

namespace {

// A server gone (no connection, the connection lost during the call, no answer in time).
template <class F>
void NotResponding(F&& call) {
  // Only these three CORBA exceptions are converted; anything else the call throws passes through
  // unchanged.
  try {
    call();
  } catch (const CORBA::TRANSIENT&) {
    throw ConnectToServerException("Server not responding");
  } catch (const CORBA::COMM_FAILURE&) {
    throw ConnectToServerException("Server not responding");
  } catch (const CORBA::TIMEOUT&) {
    throw ConnectToServerException("Server not responding");
  }
}

// A missing key and an entry that holds something other than a zyn::Value give the same KeyError,
// with the key in single quotes.
const zyn::Value& Need(const NativeDict& d, std::string_view key) {
  const NativeValue* v = Utils::Find(d, key);
  const zyn::Value* value = v ? std::get_if<zyn::Value>(v) : nullptr;
  if (!value) throw zyn::KeyError("'" + std::string(key) + "'");
  return *value;
}

// The counterpart of Need for optional entries: an entry of another kind counts as absent.
const zyn::Value* Get(const NativeDict& d, std::string_view key) {
  const NativeValue* v = Utils::Find(d, key);
  return v ? std::get_if<zyn::Value>(v) : nullptr;
}

// The length is set before the elements are assigned, because a CORBA sequence may not be indexed
// past its length. Assigning a const char* makes the sequence copy the text, so the result does
// not refer to the vector.
Framework::seqJobIDs ToIDs(const std::vector<std::string>& ids) {
  Framework::seqJobIDs s;
  s.length(static_cast<CORBA::ULong>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) s[static_cast<CORBA::ULong>(i)] = ids[i].c_str();
  return s;
}

// Builds one condition with an operand per value, in the order given. The caller's make function
// decides the wire type of the operands.
template <class T, class Make>
Utility::Filter EqualAny(const char* key, const std::vector<T>& values, Make make) {
  std::vector<Utility::DictionaryValue> vals;
  for (const T& v : values) vals.push_back(make(v));
  return WrapCoreServer::KeyOpVals(key, Utility::operatorEQUAL, vals);
}

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string Quoted(const std::string& s) { return " \"" + s + "\""; }

}  // namespace

// --- job record ---

JobInfo::JobInfo(const NativeDict& props) {
  JobID = Need(props, Defs::kJobID).asText();
  OrderNumber = Need(props, Defs::kOrderNumber).asText();
  Name = Need(props, Defs::kName).asText();
  JobType = Need(props, Defs::kJobType).asInt();
  // The cast keeps the low 32 bits, so a word that arrives as a negative number still gives its
  // bit pattern: -1 becomes 0xFFFFFFFF.
  BitField = static_cast<std::uint32_t>(Need(props, Defs::kBitField).asInt());
  ExtBitField = static_cast<std::uint32_t>(Need(props, Defs::kExtBitField).asInt());
  // Optional entries leave their field empty when absent. Copies of a record share one parsed
  // description and one graph, so a change made through one copy shows in the others.
  if (const zyn::Value* jd = Get(props, Defs::kJobDescription))
    JobDescription = std::make_shared<ZynJobDescription::ZynJobDescription>(
        ZynJobDescription::ZynJobDescription::FromData(jd->asBytes().data));
  if (const zyn::Value* g = Get(props, Defs::kGraphData))
    Graph = std::make_shared<zyn::Graph>(zyn::Blob_Graph(nullptr, "", g->asBytes().data).graph());
  if (const zyn::Value* ts = Get(props, Defs::kThreadStatus)) {
    std::vector<std::string> texts;
    for (const zyn::Value& t : ts->items()) texts.push_back(t.asText());
    // The union over all entries: states 0x1 and 0x4 give 0x5. With no entries it stays 0, which
    // is still a known status, unlike the empty optional left when the key is absent.
    std::uint32_t all = 0;
    const Defs::ThreadStatus status(texts);
    for (const auto& entry : status.entries()) all |= static_cast<std::uint32_t>(entry.second);
    // The texts are moved only now because the status above is built from them.
    ThreadStatus = std::move(texts);
    GlobalThreadStatus = all;
  }
}

std::string JobInfo::JobTypeString() const {
  // A type without a text is shown as its number.
  const auto t = Defs::JobTypeText(JobType);
  return t ? std::string(*t) : std::to_string(JobType);
}

std::optional<std::string> JobInfo::Activity() const {
  // Empty when the status is unknown; the text methods below then write "None".
  if (!GlobalThreadStatus) return std::nullopt;
  return Defs::THREAD_STATUS_BFM().getString(*GlobalThreadStatus);
}
std::string JobInfo::BitFieldString() const { return Defs::BITFIELD_BFM().getString(BitField); }
std::string JobInfo::ExtBitFieldString() const { return Defs::EXT_BITFIELD_BFM().getString(ExtBitField); }

// An unknown status counts as active. A processing thread decides alone; a flow that is merely
// active counts only while the job neither waits for a task nor has the wrong media.
bool JobInfo::IsSuperActive() const {
  if (!GlobalThreadStatus) return true;
  if (*GlobalThreadStatus & Defs::MASK_PROCESSING) return true;
  return (*GlobalThreadStatus & Defs::MASK_FLOW_ACTIVE) && !(BitField & Defs::MASK_TASK_WAITING) &&
         !(ExtBitField & Defs::MASK_WRONG_MEDIA);
}
// Without a thread status this test and IsActive are both true while IsFinished is false, so a job
// of unknown state is never taken for a finished one.
bool JobInfo::IsIdleOnly() const { return !GlobalThreadStatus || (*GlobalThreadStatus & Defs::MASK_IDLE); }
bool JobInfo::IsActive() const { return !GlobalThreadStatus || (*GlobalThreadStatus & Defs::MASK_FLOW_ACTIVE); }
bool JobInfo::IsFinished() const {
  if (!GlobalThreadStatus) return false;
  const std::uint32_t s = *GlobalThreadStatus;
  // The finished bit is not enough, since the status is a union and one thread may be finished
  // while another is active. If the job is also flagged as having active tasks, it counts as
  // finished only once the all-output-ready bit is set.
  return (s & Defs::MASK_FLOW_FINISHED) && !(s & Defs::MASK_FLOW_ACTIVE) &&
         (!(ExtBitField & Defs::MASK_HAS_ACTIVE_TASKS) || (s & Defs::MASK_ALL_OUTPUT_READY));
}
bool JobInfo::IsDeleted() const { return BitField & Defs::MASK_DELETED; }
bool JobInfo::IsTaskWaiting() const { return BitField & Defs::MASK_TASK_WAITING; }
bool JobInfo::IsArchived() const { return BitField & Defs::MASK_ISARCHIVED; }
bool JobInfo::IsImported() const { return ExtBitField & Defs::MASK_ISIMPORTED; }
bool JobInfo::IsWrongMedia() const { return ExtBitField & Defs::MASK_WRONG_MEDIA; }

std::string JobInfo::str() const {
  return "JobInfo " + JobTypeString() + " " + JobID + " " + OrderNumber + " " + Name + " " +
         Activity().value_or("None") + " " + BitFieldString() + " " + ExtBitFieldString() +
         " Active=" + (IsActive() ? "True" : "False") + " SuperActive=" + (IsSuperActive() ? "True" : "False");
}

std::string JobInfo::shortInfo() const {
  return "JobInfo<" + JobID + Quoted(Activity().value_or("None")) + Quoted(BitFieldString()) +
         Quoted(ExtBitFieldString()) + ">";
}

std::string JobInfo::debugInfo() const {
  return "Order=" + OrderNumber + " Name=" + Name + " " + Activity().value_or("None") + ";" + BitFieldString() + ";" +
         ExtBitFieldString() + " --> " + (IsFinished() ? "Finished" : "NotFinished") + "," +
         (IsSuperActive() ? "Active" : "Inactive");
}

bool ValidJobInfo(const NativeDict& props) {
  // Stops at the first key not found, so a bad dictionary is printed once. Only presence is
  // tested; the kind of value is left to the JobInfo constructor.
  for (std::string_view key : {Defs::kJobID, Defs::kOrderNumber, Defs::kName, Defs::kJobType})
    if (!Utils::Find(props, key)) {
      zyn::Print("Bad JobInfo" + Utils::LoggedEntries(props));
      return false;
    }
  return true;
}

// --- job handle ---

Job::Job(Framework::JobStore_ptr store, Framework::Job_ptr job, std::string id, Framework::SessionIdentification sid,
         std::shared_ptr<zyn::Logger> logger)
    : _store(Framework::JobStore::_duplicate(store)),
      _job(Framework::Job::_duplicate(job)),
      _id(std::move(id)),
      _sid(std::move(sid)),
      _logger(std::move(logger)) {}

// No exception may leave a destructor, as that would end the program. The logging has its own try
// blocks because building the message or writing it can throw too.
Job::~Job() {
  try {
    _store->releaseJobs(_sid, ToIDs({_id}));
  } catch (const CORBA::Exception& e) {
    try {
      _logger->error("releaseJobs " + _id + " FAILED " + e._name());
    } catch (...) {
    }
  } catch (...) {
    try {
      _logger->error("releaseJobs " + _id + " FAILED");
    } catch (...) {
    }
  }
}

// The Blob_var frees the server's answer after its bytes have been parsed into a new description.
ZynJobDescription::ZynJobDescription Job::getJobDescription() {
  Utility::Blob_var b = _job->getJobDescription(_sid);
  return ZynJobDescription::ZynJobDescription::FromData(Utils::BlobBytes(b.in()));
}

// Asks the server instead of returning the id the handle was made with.
std::string Job::getJobID() {
  CORBA::String_var id = _job->getJobID(_sid);
  return id.in();
}

void Job::reprocessResults() {
  NotResponding([&] { _job->reprocessResults(_sid, Framework::seqResultKeys(), true); });
}

// --- listener ---

void JobListener::handleProps(int eventType, Utility::UUIDType id, const std::string& name, const NativeDict& props) {
  // The record is built before handleJob takes the lock, so a KeyError from incomplete properties
  // leaves the map as it was. This holds for removals as well, although they need only the name.
  handleJob(eventType, id, name, JobInfo(props));
}

void JobListener::handleJob(int eventType, Utility::UUIDType id, const std::string& name, const JobInfo& job) {
  // Held to the end of the call, so a query on another thread sees the map before or after the
  // event, not during it. Being recursive, the lock can be taken again by the same thread.
  std::lock_guard<std::recursive_mutex> hold(_lock);
  const CORBA::TypeCode_ptr tc = Utility::_tc_typeEventType;
  // The event number is used as an index into the enum's member names, so it is checked against
  // their count first; an unknown number skips the log line and reaches the default case below.
  if (_logger && eventType >= 0 && static_cast<CORBA::ULong>(eventType) < tc->member_count()) {
    const std::string typeName = tc->member_name(static_cast<CORBA::ULong>(eventType));
    // Drops the first six characters of the member name. The minimum keeps substr from throwing on
    // a shorter one: a name of four characters gives an empty text.
    _logger->debug(typeName.substr(std::min<size_t>(6, typeName.size())) + " " + job.shortInfo());
  }
  switch (eventType) {
    case et_initial:
    case et_created:
    // The whole record is replaced, not merged: a field missing from the new properties is lost. A
    // modification of a job not yet known adds it.
    case et_modified: _jobs.insert_or_assign(name, job); break;
    // The map is keyed by item name, not by JobID; erasing an unknown name does nothing.
    case et_removed: _jobs.erase(name); break;
    default:
      zyn::Print("JobListener.handleJob unknown eventtype " + std::to_string(eventType) + " " + std::to_string(id) +
                 " " + name + " " + job.str());
  }
}

std::optional<JobInfo> JobListener::getJobInfo(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  auto it = _jobs.find(name);
  if (it == _jobs.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released.
  return it->second;
}

std::vector<JobInfo> JobListener::getJobList(const std::optional<std::vector<int>>& types,
                                             const std::optional<std::vector<std::string>>& orders,
                                             const std::optional<std::vector<std::string>>& ids) const {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  std::vector<JobInfo> out;
  for (const auto& [name, job] : _jobs) {
    // An absent list means no restriction, but a list that is present and empty matches nothing.
    // Results come in the order of the item names, not in that of the requested ids.
    if (ids) {
      if (Contains(*ids, job.JobID)) out.push_back(job);
      continue;
    }
    if (types && std::find(types->begin(), types->end(), job.JobType) == types->end()) continue;
    if (orders && !Contains(*orders, job.OrderNumber)) continue;
    out.push_back(job);
  }
  return out;
}

// --- wrapper ---

Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Framework::JobStore_ptr ref)
    : _core(core),
      _logger(core.logger() ? core.logger() : std::make_shared<zyn::Logger>()),
      _sid(core.sid()),
      _ref(Framework::JobStore::_duplicate(ref)) {}

// The two extra keys are what fills JobDescription and Graph in the records; without them those
// pointers stay null.
std::vector<std::string> Wrapper::buildKeys(bool withJobDescription, bool withGraph) {
  std::vector<std::string> keys = DefaultJobKeys;
  if (withJobDescription) keys.emplace_back(Defs::kJobDescription);
  if (withGraph) keys.emplace_back(Defs::kGraphData);
  return keys;
}

std::vector<int> Wrapper::buildJobTypes(bool job, bool hotTicket, bool publicPageStore, bool system) {
  std::vector<int> types;
  // The position in this array is the job type number, so the order must not change: job and
  // publicPageStore set give {0, 2}.
  const bool flags[] = {job, hotTicket, publicPageStore, system};
  for (int i = 0; i < 4; ++i)
    if (flags[i]) types.push_back(i);
  return types;
}

// Order numbers take precedence here and ids are then ignored, the reverse of
// JobListener::getJobList. An empty type list adds no condition, so it means all types. Types {0,
// 2} with order "A1" give: root item, and TYPE 0 or 2, and ORDER_NUMBER "A1".
Utility::Filter Wrapper::JobListFilter(const std::optional<std::vector<int>>& types,
                                       const std::optional<std::vector<std::string>>& orders,
                                       const std::optional<std::vector<std::string>>& ids) {
  std::vector<Utility::Filter> parts = {WrapCoreServer::HasParent(1)};
  if (types && types->size() == 1)
    parts.push_back(WrapCoreServer::KeyOpVal("TYPE", Utility::operatorEQUAL, Utils::idlUtilityInteger(types->front())));
  else if (types && types->size() > 1)
    parts.push_back(EqualAny("TYPE", *types, Utils::idlUtilityInteger));
  Utility::Filter f = WrapCoreServer::FilterAnd(parts);
  if (orders)
    return WrapCoreServer::FilterAnd({f, EqualAny("ORDER_NUMBER", *orders, [](const std::string& o) {
                                        // Order numbers go out as UTF strings, ids below as plain
                                        // strings.
                                        return Utils::idlUtilityUTFString(o);
                                      })});
  if (ids)
    return WrapCoreServer::FilterAnd(
        {f, EqualAny("ID", *ids, [](const std::string& id) { return Utils::idlUtilityString(id); })});
  return f;
}

std::vector<JobInfo> Wrapper::getJobList(const std::optional<std::vector<int>>& types,
                                         const std::optional<std::vector<std::string>>& orders,
                                         const std::optional<std::vector<std::string>>& ids,
                                         const std::vector<std::string>& keys) {
  // The keys decide which properties come back, so a caller's own list must still include those
  // the JobInfo constructor requires.
  Utility::seqEventPackets_var packets =
      _ref->getSnapshot(_sid, WrapCoreServer::SnapshotRequest(JobListFilter(types, orders, ids), keys));
  return Utils::ParseSnapShotPackets<JobInfo>(
      packets.in(), [](NativeDict&& d) { return JobInfo(d); }, nullptr, nullptr,
      [](const NativeDict& d) { return ValidJobInfo(d); });
}

JobInfo Wrapper::getJobInfo(const std::string& id) {
  // Uses the default keys, so the record has neither description nor graph.
  std::vector<JobInfo> jobs = getJobList(std::nullopt, std::nullopt, std::vector<std::string>{id});
  if (jobs.empty()) throw zyn::KeyError("no job " + id);
  return jobs.front();
}

std::unique_ptr<Job> Wrapper::getJob(const std::string& id) {
  Framework::seqJobs_var jobs = _ref->getJobs(_sid, ToIDs({id}));
  if (jobs->length() == 0) throw zyn::KeyError("no job " + id);
  // The handle duplicates both references, so it stays valid after the returned sequence is freed.
  // It also takes over the duty to release the job.
  return std::make_unique<Job>(_ref.in(), jobs[0].in(), id, _sid, _logger);
}

void Wrapper::deleteJobsWithIds(const std::vector<std::string>& ids) {
  NotResponding([&] { _ref->purgeJobs(_sid, ToIDs(ids), true); });
}

// Unlike deleteJobsWithIds, this lets CORBA exceptions through unconverted.
void Wrapper::releaseJobsWithIds(const std::vector<std::string>& ids) { _ref->releaseJobs(_sid, ToIDs(ids)); }

namespace {
// The server's refusal as a translated message; a reason too short to hold one is a refusal
// all the same.
Utils::TrMsgException Refusal(const Framework::ParseError& e) {
  const std::string blob = Utils::BlobBytes(e.Reason);
  if (blob.size() < 4)
    return Utils::TrMsgException("the server's reason is unreadable (" +
                                 std::to_string(blob.size()) + " bytes)");
  return Utils::ConvertTrMsgException(blob);
}
}  // namespace

std::string Wrapper::importJob(const std::string& archive, zyn::Logger& /*logger*/) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no file instead of raising a
  // filesystem error. Only the path text is sent to the server, not the contents.
  if (!std::filesystem::is_regular_file(archive, ec)) throw zyn::ValueError("no job archive " + archive);
  try {
    CORBA::String_var id = _ref->importJobEx(_sid, archive.c_str());
    return id.in();
  } catch (const Framework::ParseError& e) {
    throw Refusal(e);
  }
}

ZynJobDescription::ZynJobDescription Wrapper::upgradeJobDescription(const ZynJobDescription::ZynJobDescription& jd) {
  try {
    // The given description is left unchanged; the server's answer is parsed into a new one.
    Utility::Blob_var b = _ref->upgradeJobDescription(_sid, ToBlob(jd.asData()));
    return ZynJobDescription::ZynJobDescription::FromData(Utils::BlobBytes(b.in()));
  } catch (const Framework::ParseError& e) {
    throw Refusal(e);
  }
}

std::string Wrapper::sendJobDescription(const ZynJobDescription::ZynJobDescription& jd) {
  try {
    CORBA::String_var id = _ref->sendJobDescription(_sid, ToBlob(jd.asData()));
    return id.in();
  } catch (const Framework::ParseError& e) {
    throw Refusal(e);
  }
}

std::array<std::int64_t, 4> Wrapper::getServerJobDescriptionVersion() {
  // Major version 110 itself still takes the template route below.
  if (_core.version.first > 110) {
    const Framework::Version v = _ref->getServerJobDescriptionVersion(_sid);
    return {v.major, v.minor, v.patch, v.build};
  }
  const std::optional<std::string> data =
      _core.getProcessResourceStore()->getDataDN("job_ticket_templates", "Blank Job");
  if (!data) throw zyn::KeyError("no \"Blank Job\" job ticket template");
  // The version is read out of the parsed template.
  return ZynJobDescription::ZynJobDescription::FromData(*data).version();
}

void Wrapper::subscribeListener(const std::shared_ptr<JobListener>& listener, const std::vector<std::string>& keys) {
  // Subscribes to root items of every type; narrowing by type, order or id happens later, in the
  // listener's own queries.
  Subscription::Subscribe(listener, Subscription::SnapshotUpdateRequest(WrapCoreServer::HasParent(1), keys),
                          [this](const Utility::SubscribeRequest& r, Framework::Handler_ptr h) {
                            return _ref->subscribe(_sid, r, h);
                          });
}

void Wrapper::unsubscribeListener(JobListener& listener) {
  // Subscription::Unsubscribe supplies the id; the lambda adds only the session.
  Subscription::Unsubscribe(listener, [this](CORBA::Long id) { _ref->unsubscribe(_sid, id); });
}

}  // namespace ZynIDL::WrapJobStore
