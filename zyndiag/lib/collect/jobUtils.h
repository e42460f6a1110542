// Job feature statistics: one job of the job store as a set of named features, from the
// flags of its three bit fields and from its job ticket (task-processor groups, job source
// and template, product structure, flow count, imposition, press, output, proofing and
// screening settings). The database collector sums the features over the recent jobs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "support/xml/XMLUtil.h"

namespace zyn::diag {

// Of BITFIELD.
inline constexpr std::int64_t BITFIELD_IS_DELETING = 16384;
inline constexpr std::int64_t BITFIELD_DELETED = 32768;
inline constexpr std::int64_t BITFIELD_ARCHIVED = 262144;
inline constexpr std::int64_t BITFIELD_INPUT_ACTIVE = 524288;
inline constexpr std::int64_t BITFIELD_ALL_OUTPUT_READY = 33554432;
// Of EXT_BITFIELD.
inline constexpr std::int64_t EXTENDED_BITFIELD_JOB_HANDLED = 131072;
inline constexpr std::int64_t EXTENDED_BITFIELD_ARCHIVING_ERROR = 4194304;
inline constexpr std::int64_t EXTENDED_BITFIELD_TOLVIK_JOB = 8388608;
inline constexpr std::int64_t EXTENDED_BITFIELD_PRINTBUYER_INITIATED = 16777216;
inline constexpr std::int64_t EXTENDED_BITFIELD_WEBSHOP_JOB = 268435456;  // Tradepost
inline constexpr std::int64_t EXTENDED_BITFIELD_GANGED_JOB = 536870912;
inline constexpr std::int64_t EXTENDED_BITFIELD_GANGING_JOB = 1073741824;
inline constexpr std::int64_t EXTENDED_BITFIELD_SIGN_AND_DISPLAY = 2147483648;
// Of EXT2_BITFIELD.
inline constexpr std::int64_t EXTENDED2_BITFIELD_DRIVE_UPLOAD = 16;
// Of the ticket's plan properties (Administration/JobInfo@PlanPropertiesFlag).
inline constexpr std::int64_t kPLANPROPERTY_HASPROOFLINE = 8;
inline constexpr std::int64_t PLANPROPERTIES_JDF_STRIPPING = 4096;

// The value feature that carries the number of flows rather than a count.
inline constexpr const char* kFlowCountValue = "Flow_Count_Value";

// Feature name -> 1, or the number of a value feature.
using Features = std::map<std::string, std::int64_t>;
// Template name -> number of jobs made from it, shared over the jobs of a run.
using TemplateCounts = std::map<std::string, std::int64_t>;

// One job as the database collector reads it.
struct JobRecord {
  Value uuid, jobid, order, jobname, creationtime;
  std::map<std::string, std::int64_t> info;  // the flags of AddBitFieldInfo
  Features features;                         // set by AddJobTicketInfo
  // {'uuid': ..., 'jobid': ..., ..., 'info': {...}, 'features': {...}}
  std::string repr() const;
};

// Sets in info the masked values (0 when clear): Deleted (being deleted or deleted),
// InputActive, ArchivingError, SelfService, Tradepost, HarrowBay (of the second extended
// field), Merged, Merging, Tolvik, LayoutJob, JobFinished.
void AddBitFieldInfo(std::map<std::string, std::int64_t>& info, std::int64_t bitField, std::int64_t extBitField,
                     std::int64_t ext2BitField);

// Replaces the job's features by those of its ticket (stored ticket bytes: XML, binary XML
// or data for the installation's decoder) and counts its template. A ticket that does not
// parse, or lacks what is read without a default, raises; the job and the template counts
// are then left as they were.
void AddJobTicketInfo(const std::shared_ptr<Logger>& logger, JobRecord& job, std::string_view ticket,
                      TemplateCounts& templates);

void setFeature(Features& features, const std::string& name);  // to 1
void setValue(Features& features, const std::string& name, std::int64_t value);
// The group's TPGroupID without a leading "gr_"; ValueError without one.
std::string GetTPGroupDN(const Element& group);
// The FOperationSettings of the operation's first DifferentProcessingSetup when it has one,
// else its own; none when that has none.
std::optional<Element> getOperationSettings(const Element& operation);

// The readers of one operation. `flow` is the operation's flow index.
void getImposeInfo(const std::shared_ptr<Logger>& logger, const JobRecord& job, Features& features,
                   const Element& operation, std::int64_t flow, bool stripping);
void getGenericPressInfo(Features& features, const Element& operation);
void getOutputInfo(Features& features, const Element& operation);
void getDFPInfo(Features& features, const Element& operation);
// Ignores its own failures.
void getScreenInfo(Features& features, const Element& operation);

}  // namespace zyn::diag
