// The collector of the category EventLog: per host that WMI reached, the system start-up
// events of the System log and the product's error events (code 256) of the Application
// log of the last 30 days, each event a group of rows, with totals per source. Quick runs
// collect nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Wmi.h"
#include "support/diag/collector.h"

namespace zyn::diag::collectEventLog {

DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params);
// now: the local time the age of the events is measured from.
DiagResultSet collect(const std::shared_ptr<Logger>& logger, RunParams& params, const DateTime& now);

// The events' rows; biasMinutes is the host's ActiveTimeBias, taken off the event times.
void logSystemStartupEvents(const std::shared_ptr<Logger>& logger, const std::string& hostname,
                            const std::string& category, const std::vector<platform::WmiObject>& events,
                            DiagResultSet& results, const std::string& object, std::int64_t biasMinutes = 0);
void logZynaroErrorEvents(const std::shared_ptr<Logger>& logger, const std::string& hostname,
                          const std::string& category, const std::vector<platform::WmiObject>& events,
                          DiagResultSet& results, const std::string& object, std::int64_t biasMinutes = 0);
// Whether the event time (WMI form) lies less than maxdeltaDays before now; a time that
// does not read counts as now.
bool recentEvent(const DateTime& now, const std::string& eventTime, int maxdeltaDays);
// The shown time: the event's time (offset ignored) minus the bias, to the second.
std::string eventTimeText(const std::string& wmiTime, std::int64_t biasMinutes);
// The insertion strings in list notation, ('a', 'b'), line breaks as CR LF; "None" for none.
std::string eventDescription(const platform::WmiValue& insertionStrings);

// A count above 0 fails (level 2); 0 gives none.
std::optional<DiagCheck> checkRorerudaError(const std::shared_ptr<Logger>& logger, std::int64_t count);

}  // namespace zyn::diag::collectEventLog
