// The collector of the category ZynInfo: how the server product is installed and configured
// on the server host — registry values, patches, installation history, binary differences,
// uptime, shares, host roles and the configuration kept in the server database — with the
// checks that judge it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Value.h"
#include "support/diag/collector.h"

namespace zyn::diag::collectZynInfo {

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);

// The clock the collector reads "now" from (local time); tests replace it. Empty: the
// system clock.
void setClock(std::function<DateTime()> clock);

// Entry key (the subkey name after "InstallHistory") -> "Date: Description: ReleaseID".
std::vector<std::pair<std::string, std::string>> getZyXInstallHistory(const std::shared_ptr<Logger>& logger,
                                                                       const std::string& host);
// Per patch subkey its values (name -> value); the count is the list's size.
std::vector<std::pair<std::string, Dict>> getZyXPatches(const std::shared_ptr<Logger>& logger,
                                                       const std::string& host);
struct ShareInfo {
  std::string name, folder;
  bool writable = false;
};
std::vector<ShareInfo> getShareInfo(const std::shared_ptr<Logger>& logger, const std::string& host);

// The amount converted from unit to displayUnit (minutes, hours, days, weeks in any case),
// truncated; 0 when not enabled or for an unknown unit; an unknown display unit is days.
std::int64_t calcPeriod(const Value& unit, const Value& amount, const Value& enabled,
                        const std::string& displayUnit = "days");
// "HH:MM:SS" of the time of day after the first blank of a FLUID time; empty is midnight.
std::string convertFLUIDTime(const Value& value);
// "2 days, 3:04:05.000123" as a duration prints.
std::string durationText(std::int64_t microseconds);
// The calendar date (at midnight) of a Julian day number.
DateTime julianDay2Datetime(std::int64_t dayNumber);

// The checks of the collection.
DiagCheck checkNetworkShare(const ShareInfo& share, const std::string& host);
DiagCheck checkFullBackupEnabled(bool enabled);
// None unless the backup is known and at least one day older than now.
std::optional<DiagCheck> checkBackUpDateTime(const std::optional<DateTime>& backup, const DateTime& now);
DiagCheck checkJobLoggingParameterChanges(const Value& option);
DiagCheck checkLoggingOption(const Value& value, const std::string& option);
// Whether the address answers: its last "/"-separated part dropped, the rest fetched by GET
// (http and https only, no redirect followed, 10 s for connecting and for the answer); 200
// and 302 answer.
bool urlAnswers(const std::string& url, int timeoutS = 10);
DiagCheck checkMisURL(const std::string& url);
// probe: false fails the check without a request.
DiagCheck checkApprovalURL(const std::string& url, bool probe = true);
DiagCheck checkTomcatConf(const std::string& path);
DiagCheck checkTomcatIsRunning(bool running, const std::string& caption);
DiagCheck checkSystemStorageSets(int systemSets, const std::vector<std::string>& types);
DiagCheck checkPathCanBeAccessed(bool exists, const std::string& path);
DiagCheck checkTPStatus(std::int64_t status, const std::string& displayName);
DiagCheck checkInfoAndCallTracing(bool acceptable, const std::string& kind, const std::string& component);
DiagCheck checkDebugTracing(const std::string& kind, const std::string& component);
DiagCheck checkTpsUsePortRange(const std::shared_ptr<Logger>& logger, const Value& value);
// Mirror disk -> (file count, size in bytes); a check only with more than one mirror.
std::optional<DiagCheck> checkMirroredStorageSets(const std::shared_ptr<Logger>& logger, const std::string& storageSet,
                                                  const std::map<std::string, std::pair<std::int64_t, std::uint64_t>>& mirrors);

// The tracing and debug rows of one component's configuration parameters.
void collectTracing(DiagResultSet& results, bool quick, const std::string& machine, const std::string& category,
                    const std::string& kind, const std::string& component, const Dict& parameters);

// Files below a folder (all subfolders) and their total size; links are not followed.
std::pair<std::int64_t, std::uint64_t> getDirSize(const std::shared_ptr<Logger>& logger, const std::string& path);
// Each key, a TAB and its value, one a line, to standard output.
void dump(const Dict& dictionary);

}  // namespace zyn::diag::collectZynInfo
