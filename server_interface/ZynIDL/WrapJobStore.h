// The job store: job records from its items, job handles, a listener that keeps the
// current jobs, and the job-ticket operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <zynidl/Framework.h>

#include "server_interface/ZynIDL/Subscription.h"
#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace zyn {
class Graph;
}
namespace ZynJobDescription {
class ZynJobDescription;
}
namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapJobStore {

using Utils::NativeDict;
inline const std::vector<std::string> DefaultJobKeys = {"ID", "TYPE", "ORDER_NUMBER", "NAME", "THREAD_STATUS",
                                                        "BITFIELD", "EXT_BITFIELD"};
inline constexpr int jt_Job = 0;

class JobInfo {
 public:
  // KeyError for a missing required key ("ID", "ORDER_NUMBER", "NAME", "TYPE", "BITFIELD",
  // "EXT_BITFIELD").
  explicit JobInfo(const NativeDict& props);

  std::string JobID, OrderNumber, Name;
  std::int64_t JobType = 0;
  std::uint32_t BitField = 0, ExtBitField = 0;
  std::shared_ptr<ZynJobDescription::ZynJobDescription> JobDescription;  // with "JB_DESC"
  std::shared_ptr<zyn::Graph> Graph;                                      // with "OPER_GRAPH"
  std::optional<std::vector<std::string>> ThreadStatus;
  std::optional<std::uint32_t> GlobalThreadStatus;

  std::string JobTypeString() const;
  std::optional<std::string> Activity() const;
  std::string BitFieldString() const;
  std::string ExtBitFieldString() const;

  bool IsSuperActive() const;
  bool IsIdleOnly() const;
  bool IsActive() const;
  bool IsFinished() const;
  bool IsDeleted() const;
  bool IsTaskWaiting() const;
  bool IsArchived() const;
  bool IsImported() const;
  bool IsWrongMedia() const;

  std::string str() const;
  std::string shortInfo() const;
  std::string debugInfo() const;
};

// Whether the four identifying keys are there; otherwise "Bad JobInfo" and the
// dictionary go to standard output (zyn::Print).
bool ValidJobInfo(const NativeDict& props);

class Wrapper;

// A job on the server; destroying the handle releases the job (a failure is logged).
class Job {
 public:
  Job(Framework::JobStore_ptr store, Framework::Job_ptr job, std::string id, Framework::SessionIdentification sid,
      std::shared_ptr<zyn::Logger> logger);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  ZynJobDescription::ZynJobDescription getJobDescription();
  std::string getJobID();
  // No connection, connection lost or no answer in time: "Server not responding".
  void reprocessResults();

 private:
  Framework::JobStore_var _store;
  Framework::Job_var _job;
  std::string _id;
  Framework::SessionIdentification _sid;
  std::shared_ptr<zyn::Logger> _logger;
};

// Keeps the current job records by item name; call-backs and queries may run on different
// threads.
class JobListener : public Subscription::SubscribedListener {
 public:
  explicit JobListener(std::shared_ptr<zyn::Logger> logger = nullptr) : _logger(std::move(logger)) {}
  void handleProps(int eventType, Utility::UUIDType id, const std::string& name, const NativeDict& props) override;
  virtual void handleJob(int eventType, Utility::UUIDType id, const std::string& name, const JobInfo& job);
  std::optional<JobInfo> getJobInfo(const std::string& name) const;
  // With ids: the records of those ids (types and order numbers then not applied); else
  // by type, then by order number, where given.
  std::vector<JobInfo> getJobList(const std::optional<std::vector<int>>& types = std::nullopt,
                                  const std::optional<std::vector<std::string>>& orders = std::nullopt,
                                  const std::optional<std::vector<std::string>>& ids = std::nullopt) const;

 private:
  mutable std::recursive_mutex _lock;
  std::map<std::string, JobInfo> _jobs;
  std::shared_ptr<zyn::Logger> _logger;
};

class Wrapper {
 public:
  Wrapper(WrapCoreServer::Wrapper& core, Framework::JobStore_ptr ref);

  static std::vector<std::string> buildKeys(bool withJobDescription = false, bool withGraph = false);
  static std::vector<int> buildJobTypes(bool job, bool hotTicket, bool publicPageStore, bool system);

  // The filter: root items, by type, then by order numbers or else by ids.
  static Utility::Filter JobListFilter(const std::optional<std::vector<int>>& types,
                                       const std::optional<std::vector<std::string>>& orders,
                                       const std::optional<std::vector<std::string>>& ids);
  std::vector<JobInfo> getJobList(const std::optional<std::vector<int>>& types = std::nullopt,
                                  const std::optional<std::vector<std::string>>& orders = std::nullopt,
                                  const std::optional<std::vector<std::string>>& ids = std::nullopt,
                                  const std::vector<std::string>& keys = DefaultJobKeys);
  JobInfo getJobInfo(const std::string& id);  // KeyError when the store has no such job
  std::unique_ptr<Job> getJob(const std::string& id);  // KeyError when the store has no such job
  // No connection, connection lost or no answer in time: "Server not responding".
  void deleteJobsWithIds(const std::vector<std::string>& ids);
  void releaseJobsWithIds(const std::vector<std::string>& ids);
  // The server's ParseError becomes a TrMsgException; a missing file a zyn::ValueError.
  std::string importJob(const std::string& archive, zyn::Logger& logger);
  ZynJobDescription::ZynJobDescription upgradeJobDescription(const ZynJobDescription::ZynJobDescription& jd);
  std::string sendJobDescription(const ZynJobDescription::ZynJobDescription& jd);
  // From the store for a server above major version 110, else the "Blank Job" template's.
  std::array<std::int64_t, 4> getServerJobDescriptionVersion();

  void subscribeListener(const std::shared_ptr<JobListener>& listener, const std::vector<std::string>& keys = DefaultJobKeys);
  void unsubscribeListener(JobListener& listener);

  Framework::JobStore_ptr ref() const { return _ref.in(); }

 private:
  WrapCoreServer::Wrapper& _core;
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  Framework::JobStore_var _ref;
};

}  // namespace ZynIDL::WrapJobStore
