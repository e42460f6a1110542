// The T-SQL of the database collector, one entry per query. The item stores keep nodes in
// IS2Structures (uuid, puuid, name; roots have puuid 1) and properties in IS2Properties.
// Server times are seconds since 1901; "{O}" stands for the collector's time offset, so
// that DATEADD(second, t - {O}, '20010101') shows them as the collecting host's time.
#include <utility>
#include <vector>

#include "support/core/TextUtil.h"
#include "zyndiag/lib/collect/collectZynDB.h"
#include "zyndiag/lib/sql/dbcommand.h"

namespace zyn::diag::collectZynDB {

namespace {

// The event nodes of one root (a job or originator node per event's parent), one record
// per event: the select list turns the event's properties into columns.
std::string EventPivot(const std::string& root, const std::string& types, const std::string& columns) {
  // An event takes part only when it sits two levels below the named root. One group is one event,
  // so each column must be an aggregate over its property rows, as IntCol and TextCol make it. The
  // HAVING also drops an event without an LE_Type: its MAX is NULL, and NULL matches no list.
  // Types and columns are pasted in as SQL text; columns brings its own commas, but none at its
  // end.
  return "SELECT e.puuid AS owner, e.uuid AS event,\n" + columns +
         "\nFROM IS2Structures r\n"
         "JOIN IS2Structures o ON o.puuid = r.uuid\n"
         "JOIN IS2Structures e ON e.puuid = o.uuid\n"
         "JOIN IS2Properties p ON p.uuid = e.uuid\n"
         "WHERE r.puuid = 1 AND r.name = '" + root + "'\n"
         "GROUP BY e.puuid, e.uuid\n"
         "HAVING MAX(CASE WHEN p.propKey = 'LE_Type' THEN CAST(p.propStrVal AS int) END) IN (" + types + ")";
}

// Turns one property into a column: the CASE gives NULL for the rows of other keys and MAX skips
// those, so the matching row remains. An event without the property yields NULL, not 0, and
// conditions such as snt = 0 rely on that. Text that is no number makes the whole statement fail
// in the CAST.
std::string IntCol(const std::string& key, const std::string& name, const std::string& type = "int") {
  return "  MAX(CASE WHEN p.propKey = '" + key + "' THEN CAST(p.propStrVal AS " + type + ") END) AS " + name;
}
std::string TextCol(const std::string& key, const std::string& name) {
  // The same pivot without the CAST; if a key occurred twice, the text that sorts last would be
  // taken.
  return "  MAX(CASE WHEN p.propKey = '" + key + "' THEN p.propStrVal END) AS " + name;
}
// Needs bigint because seconds since 1901 outgrew int in 1969: the start of 1970 is already
// 2177452800, above the limit of 2147483647.
std::string TimeCol() { return IntCol("LE_TimeStamp", "ts", "bigint"); }
// DATEADD takes an int, so the offset comes off before the CAST. With O = 3155760000 the time
// 3155846400 becomes 86400 and shows as 2001-01-02 00:00; without the subtraction it would not
// fit.
std::string At(const std::string& seconds) { return "DATEADD(second, CAST(" + seconds + " - {O} AS int), '20010101')"; }

// The size of one property row over the listed columns; absent values count 0 when nullable.
std::string Lengths(const std::vector<std::string>& columns, bool absentAsZero) {
  // DATALENGTH of NULL is NULL and makes the whole sum NULL, and an outer SUM skips such a row.
  // Pass absentAsZero when a row with empty columns must still count with the columns it has.
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += " + ";
    out += absentAsZero ? "ISNULL(DATALENGTH(" + c + "), 0)" : "DATALENGTH(" + c + ")";
  }
  return out;
}

// A blob when it is within the limit, and its length.
std::string Blob(const std::string& alias, const std::string& name) {
  // Fills two columns, the bytes and their length, so readers by position must count both. A blob
  // over the limit arrives as NULL with its real length, while an absent one has NULL in both;
  // this tells the two apart.
  return "CASE WHEN DATALENGTH(" + alias + ".propBlobVal) <= " + std::to_string(kBlobLimit) + " THEN CAST(" + alias +
         ".propBlobVal AS varbinary(max)) END AS " + name + ", DATALENGTH(" + alias + ".propBlobVal) AS " + name +
         "_size";
}

// (grp, node): the nodes `from` levels below the roots (the groups), each with itself and
// its subtree down to `levels` levels; with `only`, the subtrees of the groups in that table.
std::string Subtrees(int from, int levels, const std::string& only = {}) {
  // These aliases bound the depth: from + levels may be 4 at most. Each turn from the group's
  // level on adds one SELECT that reaches a level deeper; Subtrees(1, 2) joins r-a, then r-a-b,
  // then r-a-b-c, each with a.uuid as grp.
  static const char* const names[] = {"r", "a", "b", "c", "d"};
  const std::string group = names[from];
  std::string chain = "FROM IS2Structures r";
  std::string out;
  for (int depth = 0; depth <= from + levels; ++depth) {
    const std::string node = names[depth];
    // The chain must grow before the levels above the group are skipped, since the later SELECTs
    // need those joins to get from the root to the group.
    if (depth > 0) chain += " JOIN IS2Structures " + node + " ON " + node + ".puuid = " + names[depth - 1] + ".uuid";
    if (depth < from) continue;
    if (!out.empty()) out += "\n  UNION ALL ";
    out += "SELECT " + group + ".uuid AS grp, " + node + ".uuid AS node " + chain;
    if (!only.empty() && depth > from) out += " JOIN " + only + " t ON t.uuid = " + group + ".uuid";
    out += " WHERE r.puuid = 1";
  }
  return out;
}

// propBlobVal must stay last: LOGGING_SIZE_STATS_QUERY takes the last entry off and adds the blob
// in its own way.
const std::vector<std::string> kItemColumns = {"p.pid", "p.uuid", "p.puuid", "p.propKey", "p.propStrVal",
                                               "p.propBlobVal"};

// The order of the entries is the order queryNames reports. Rows are mostly read by position, so a
// change to a select list has to be matched where the rows are used.
std::vector<std::pair<std::string, std::string>> BuildTable() {
  std::vector<std::pair<std::string, std::string>> t;

  // Works in three steps: one row per event, one per job, one for the whole store. The 1/0 flags
  // say whether a job has at least one matching event, so their SUM counts jobs, while errors
  // counts events: a job with snt values 0, 0 and 1 adds 1 to AD_NrJobsInError and 2 to
  // AD_NrJobLogErrors. COUNT(job_type) leaves out jobs whose events carry no LE_JT.
  t.emplace_back("JOB_SUMMARY_QUERY",
                 "WITH ev AS (\n" +
                     EventPivot("Job", "25, 5, 31",
                                TimeCol() + ",\n" + IntCol("LE_JT", "jt") + ",\n" + IntCol("LE_JCT", "jct") + ",\n" +
                                    IntCol("LE_sn_t", "snt")) +
                     "\n), jobs AS (\n"
                     "SELECT owner, MIN(ts) AS first_ts, MAX(ts) AS last_ts,\n"
                     "  MAX(CASE WHEN jt = 0 AND jct = 0 THEN 1 ELSE 0 END) AS by_user,\n"
                     "  MAX(CASE WHEN jt = 0 AND jct = 1 THEN 1 ELSE 0 END) AS by_hot_ticket,\n"
                     "  MAX(CASE WHEN jt = 0 AND jct = 2 THEN 1 ELSE 0 END) AS proofline,\n"
                     "  MAX(CASE WHEN jt = 1 THEN 1 ELSE 0 END) AS hot_ticket,\n"
                     "  MAX(CASE WHEN jt = 2 THEN 1 ELSE 0 END) AS page_store,\n"
                     "  MAX(CASE WHEN snt = 0 THEN 1 ELSE 0 END) AS in_error,\n"
                     "  SUM(CASE WHEN snt = 0 THEN 1 ELSE 0 END) AS errors,\n"
                     "  MIN(jt) AS job_type\n"
                     "FROM ev GROUP BY owner\n"
                     ")\n"
                     "SELECT " + At("MIN(first_ts)") + " AS AD_FirstLogEventTime,\n"
                     "  " + At("MAX(last_ts)") + " AS AD_LastLogEventTime,\n"
                     "  SUM(by_user) AS AD_NrJobsCreatedByUser, SUM(by_hot_ticket) AS AD_NrJobsCreatedByHotTicket,\n"
                     "  SUM(proofline) AS AD_NrProoflineJobs, SUM(hot_ticket) AS AD_NrHotTickets,\n"
                     "  SUM(page_store) AS AD_NrPublicPageStoreJobs, COUNT(job_type) AS AD_NrTotalJobs,\n"
                     "  SUM(in_error) AS AD_NrJobsInError, SUM(errors) AS AD_NrJobLogErrors\n"
                     "FROM jobs");

  // A job counts with the highest page number among its events, not their sum, and jobs without
  // pages stay out of the average. pages is an int, so AVG drops the fraction: 3 and 4 pages
  // average 3.
  t.emplace_back("PAGESINFO_QUERY",
                 "WITH ev AS (\n" + EventPivot("Job", "46", IntCol("LE_pgs", "pgs")) +
                     "\n), jobs AS (SELECT owner, MAX(ISNULL(pgs, 0)) AS pages FROM ev GROUP BY owner)\n"
                     "SELECT MAX(pages) AS AD_max_pages_per_job, AVG(pages) AS AD_avg_pages_per_job,\n"
                     "  COUNT(*) AS AD_NrJobsWithRunlist\n"
                     "FROM jobs WHERE pages > 0");

  // An event without LE_sn_t adds 0. When there are no such events at all, SUM gives NULL rather
  // than 0.
  t.emplace_back("SYSTEMLOGERRORS_QUERY",
                 "WITH ev AS (\n" + EventPivot("System", "15", IntCol("LE_sn_t", "snt")) +
                     "\n)\nSELECT SUM(CASE WHEN snt = 0 THEN 1 ELSE 0 END) AS AD_NrSystemLogErrors FROM ev");

  {
    // Three columns for each name, which must also be a column of the days table below. The cast
    // to float keeps the fraction of the average: 1 and 2 jobs a day give 1.5 where int would give
    // 1.
    std::string daily;
    for (const char* f : {"jobs", "corrections", "pages", "plates", "films", "proofs"}) {
      const std::string n(f);
      if (!daily.empty()) daily += ",\n  ";
      daily += "MAX(" + n + ") AS AD_max_" + n + "_per_day, AVG(CAST(" + n + " AS float)) AS AD_avg_" + n +
               "_per_day, STDEVP(" + n + ") AS AD_std_" + n + "_per_day";
    }
    // A job belongs as a whole to the day of its first event, so plates made on a later day count
    // on that first day. An LE_rs_cnt text longer than three characters counts as 1: "12" adds 12,
    // "1234" adds 1. Corrections are summed over the events of a job, but pages take the highest
    // value, so that repeated page events do not add up.
    t.emplace_back(
        "STATISTICS_QUERY",
        "WITH ev AS (\n" +
            EventPivot("Job", "25, 19, 46, 31",
                       TimeCol() + ",\n" + IntCol("LE_rs_su", "su") + ",\n" +
                           "  MAX(CASE WHEN p.propKey = 'LE_rs_cnt' THEN CASE WHEN LEN(p.propStrVal) > 3 THEN 1 "
                           "ELSE CAST(p.propStrVal AS int) END END) AS cnt,\n" +
                           IntCol("LE_corr", "corr") + ",\n" + IntCol("LE_pgs", "pgs")) +
            "\n), jobs AS (\n"
            "SELECT owner, CONVERT(char(10), " + At("MIN(ts)") + ", 102) AS day,\n"
            "  SUM(ISNULL(corr, 0)) AS corrections, MAX(ISNULL(pgs, 0)) AS pages,\n"
            "  SUM(CASE WHEN su = 0 THEN ISNULL(cnt, 0) ELSE 0 END) AS plates,\n"
            "  SUM(CASE WHEN su = 1 THEN ISNULL(cnt, 0) ELSE 0 END) AS films,\n"
            "  SUM(CASE WHEN su = 2 THEN ISNULL(cnt, 0) ELSE 0 END) AS proofs\n"
            "FROM ev GROUP BY owner\n"
            "), days AS (\n"
            "SELECT day, COUNT(*) AS jobs, SUM(corrections) AS corrections, SUM(pages) AS pages,\n"
            "  SUM(plates) AS plates, SUM(films) AS films, SUM(proofs) AS proofs\n"
            "FROM jobs GROUP BY day\n"
            ")\n"
            "SELECT " + daily + "\nFROM days");
  }

  {
    // Writes an average minute of the day as h:mm. An average of 485 gives 485 / 60 = 8 and 485 %
    // 60 = 5; the leading '0' and RIGHT(..., 2) turn the 5 into 05, so the result is 8:05.
    auto minutes = [](const std::string& which) {
      return "CAST(AVG(" + which + ") / 60 AS varchar(10)) + ':' + RIGHT('0' + CAST(AVG(" + which +
             ") % 60 AS varchar(2)), 2)";
    };
    // Takes the first and last event minute of each day, then averages over the days that have
    // events; other days do not exist here. Days starting at 8:00 and 8:10 give 480 and 490, so
    // 485 or 8:05. STDEV is the sample deviation and is NULL for a single day.
    t.emplace_back("STATISTICS_TIME_QUERY",
                   "WITH ev AS (\n" + EventPivot("Job", "25, 19, 46, 31", TimeCol()) +
                       "\n), t AS (SELECT " + At("ts") + " AS at FROM ev WHERE ts IS NOT NULL\n"
                       "), days AS (\n"
                       "SELECT CONVERT(char(10), at, 102) AS day,\n"
                       "  MIN(DATEPART(hour, at) * 60 + DATEPART(minute, at)) AS first_minute,\n"
                       "  MAX(DATEPART(hour, at) * 60 + DATEPART(minute, at)) AS last_minute\n"
                       "FROM t GROUP BY CONVERT(char(10), at, 102)\n"
                       ")\n"
                       "SELECT COUNT(*) AS AD_nr_production_days,\n"
                       "  " + minutes("first_minute") + " AS AD_avg_start_time,\n"
                       "  AVG(first_minute) AS AD_avg_start_time_minutes, STDEV(first_minute) AS AD_std_start_time_minutes,\n"
                       "  " + minutes("last_minute") + " AS AD_avg_end_time,\n"
                       "  AVG(last_minute) AS AD_avg_end_time_minutes, STDEV(last_minute) AS AD_std_end_time_minutes\n"
                       "FROM days");
  }

  // The times stay raw server seconds, the unit of the nowServer that maintenanceRows compares
  // them with. They come oldest first, and events without a time are left out.
  t.emplace_back("MAINTENANCE_QUERY",
                 "WITH ev AS (\n" +
                     EventPivot("System", "54", TimeCol() + ",\n" + TextCol("LE_SD", "sd") + ",\n" + TextCol("LE_GT", "gt")) +
                     "\n)\nSELECT ts, sd, gt FROM ev WHERE ts IS NOT NULL ORDER BY ts");

  // The counts have no column names, so they are read by position: ts, pj, dj, aj, msg. A missing
  // count becomes 0, but msg can be NULL.
  t.emplace_back("HOUSEKEEPING_QUERY",
                 "WITH ev AS (\n" +
                     EventPivot("System", "45",
                                TimeCol() + ",\n" + IntCol("LE_PJ", "pj") + ",\n" + IntCol("LE_DJ", "dj") + ",\n" +
                                    IntCol("LE_AJ", "aj") + ",\n" + TextCol("LE_Msg", "msg")) +
                     "\n)\nSELECT ts, ISNULL(pj, 0), ISNULL(dj, 0), ISNULL(aj, 0), msg FROM ev WHERE ts IS NOT NULL ORDER BY ts");

  // Each node below the root Counters is a category and each of its properties a counter. IS2_CT
  // is left out because it holds the node's creation time, not a count.
  t.emplace_back("LOG_COUNTERS_QUERY",
                 "SELECT g.name AS category, p.propKey AS counter, p.propStrVal AS value\n"
                 "FROM IS2Structures r\n"
                 "JOIN IS2Structures g ON g.puuid = r.uuid\n"
                 "JOIN IS2Properties p ON p.uuid = g.uuid\n"
                 "WHERE r.puuid = 1 AND r.name = 'Counters' AND p.propKey <> 'IS2_CT'");

  // The inner join to the children leaves out categories without a resource. The uuid is kept
  // because the two resource queries below ask for the uuid of a parent node.
  t.emplace_back("RESOURCE_CATEGORY_OVERVIEW_QUERY",
                 "SELECT c.uuid, c.name, COUNT(*)\n"
                 "FROM IS2Structures r\n"
                 "JOIN IS2Structures c ON c.puuid = r.uuid\n"
                 "JOIN IS2Structures x ON x.puuid = c.uuid\n"
                 "WHERE r.puuid = 1 AND r.name = 'ProcessResourceDisk'\n"
                 "GROUP BY c.uuid, c.name ORDER BY c.name");

  // The ? is the parent's uuid. The LEFT JOINs keep a resource that lacks either property; its
  // columns are then NULL. The order is description, its size, name text.
  t.emplace_back("RESDESCRIPTION_RESOURCES_QUERY",
                 "SELECT " + Blob("d", "description") + ", n.propStrVal\n"
                 "FROM IS2Structures s\n"
                 "LEFT JOIN IS2Properties d ON d.uuid = s.uuid AND d.propKey = 'pr_description'\n"
                 "LEFT JOIN IS2Properties n ON n.uuid = s.uuid AND n.propKey = 'PR_G2'\n"
                 "WHERE s.puuid = ?");

  // Blob gives two columns each time, so the order is sharing, sharing_size, the PR_G2 text,
  // description, description_size.
  t.emplace_back("PARAMETERSET_RESOURCES_QUERY",
                 "SELECT " + Blob("l", "sharing") + ", n.propStrVal, " + Blob("d", "description") + "\n"
                 "FROM IS2Structures s\n"
                 "LEFT JOIN IS2Properties l ON l.uuid = s.uuid AND l.propKey = 'pr_sharing_list'\n"
                 "LEFT JOIN IS2Properties n ON n.uuid = s.uuid AND n.propKey = 'PR_G2'\n"
                 "LEFT JOIN IS2Properties d ON d.uuid = s.uuid AND d.propKey = 'pr_description'\n"
                 "WHERE s.puuid = ?");

  // Reads the reporting table, not the item store. The order keeps the events of one originator
  // together and in time, so that they can be followed as a sequence.
  t.emplace_back("STARTSTOP_QUERY",
                 "SELECT Originator, EventTime, EventTypeKind FROM SystemLogEvent WHERE EventType = 11 "
                 "ORDER BY Originator, EventTime");

  // Averages the daily peaks of Int2 for each originator: peaks of 4 and 7 on two days give 5.5,
  // and the decimal cast keeps that fraction. Days without an event do not lower the average. The
  // window starts 30 days before this moment, so its first day may be partial.
  t.emplace_back("QUEUED_TASK_COUNT_QUERY",
                 "SELECT Originator, AVG(daily) FROM (\n"
                 "SELECT Originator, CONVERT(char(8), EventTime, 112) AS day, MAX(CAST(Int2 AS decimal(18, 2))) AS daily\n"
                 "FROM SystemLogEvent\n"
                 "WHERE EventType = 59 AND EventTime >= DATEADD(day, -30, GETUTCDATE())\n"
                 "GROUP BY Originator, CONVERT(char(8), EventTime, 112)\n"
                 ") q GROUP BY Originator ORDER BY Originator");

  // The inner joins leave out a job without an order number or a name, so a lookup by node name
  // has to cope with finding nothing.
  t.emplace_back("JOBSTORE_JOB_INFO_QUERY",
                 "SELECT s.name, s.uuid, o.propStrVal, n.propStrVal\n"
                 "FROM IS2Structures s\n"
                 "JOIN IS2Properties o ON o.uuid = s.uuid AND o.propKey = 'ORDER_NUMBER'\n"
                 "JOIN IS2Properties n ON n.uuid = s.uuid AND n.propKey = 'NAME'\n"
                 "WHERE s.puuid = 1");

  // top100 ranks the roots by the nodes in three levels below them. The counts are DISTINCT
  // because the joins multiply rows: two children with three children each make 6 rows, but count
  // 2 + 6 = 8. The LEFT JOINs keep trees that end early. Grouping by uuid as well as name keeps
  // jobs of the same name apart.
  t.emplace_back("JOB_SIZE_STATS_QUERY",
                 "WITH top100 AS (\n"
                 "SELECT TOP 100 r.uuid FROM IS2Structures r\n"
                 "JOIN IS2Structures a ON a.puuid = r.uuid\n"
                 "LEFT JOIN IS2Structures b ON b.puuid = a.uuid\n"
                 "LEFT JOIN IS2Structures c ON c.puuid = b.uuid\n"
                 "WHERE r.puuid = 1\n"
                 "GROUP BY r.uuid ORDER BY COUNT(DISTINCT a.uuid) + COUNT(DISTINCT b.uuid) + COUNT(DISTINCT c.uuid) DESC\n"
                 "), nodes AS (\n" + Subtrees(0, 3, "top100") +
                     "\n)\n"
                     "SELECT TOP 20 s.name, COUNT(*) AS nrProperties, SUM(" + Lengths(kItemColumns, false) +
                     ") AS totalSize\n"
                     "FROM nodes n\n"
                     "JOIN IS2Structures s ON s.uuid = n.grp\n"
                     "JOIN IS2Properties p ON p.uuid = n.node\n"
                     "GROUP BY s.uuid, s.name ORDER BY totalSize DESC");

  // The Not_JobID property may sit on any node of a root's tree; all properties of that tree are
  // then counted for the job. Roots without one do not show. The ranking goes by the number of
  // properties, not by size.
  t.emplace_back("NOTIFICATIONS_STATS_QUERY",
                 "WITH nodes AS (\n" + Subtrees(0, 2) +
                     "\n), props AS (\n"
                     "SELECT n.grp, " + Lengths({"p.uuid", "p.puuid", "p.propKey", "p.propType", "p.propStrVal", "p.propBlobVal"}, true) +
                     " AS size\n"
                     "FROM nodes n JOIN IS2Properties p ON p.uuid = n.node\n"
                     "), jobs AS (\n"
                     "SELECT n.grp, p.propStrVal AS jobid FROM nodes n\n"
                     "JOIN IS2Properties p ON p.uuid = n.node AND p.propKey = 'Not_JobID'\n"
                     ")\n"
                     "SELECT TOP 20 j.jobid, COUNT(*) AS nrProperties, SUM(pr.size) AS totalSize\n"
                     "FROM jobs j JOIN props pr ON pr.grp = j.grp\n"
                     "GROUP BY j.jobid ORDER BY COUNT(*) DESC");

  {
    // The blob leaves the strict sum, where a NULL would void the whole row, and comes back below
    // with 0 for an absent one.
    std::vector<std::string> lengths(kItemColumns.begin(), kItemColumns.end() - 1);
    // Groups by the nodes one level below the roots, the same level that EventPivot calls the
    // owner, so each row is one owner's log.
    t.emplace_back("LOGGING_SIZE_STATS_QUERY",
                   "WITH nodes AS (\n" + Subtrees(1, 2) +
                       "\n)\n"
                       "SELECT TOP 20 s.name, COUNT(*) AS nrProperties, SUM(" + Lengths(lengths, false) +
                       " + ISNULL(DATALENGTH(p.propBlobVal), 0)) AS totalSize\n"
                       "FROM nodes n\n"
                       "JOIN IS2Structures s ON s.uuid = n.grp\n"
                       "JOIN IS2Properties p ON p.uuid = n.node\n"
                       "GROUP BY s.uuid, s.name ORDER BY totalSize DESC");
  }

  {
    // The columns both event tables share. The first seven have no ISNULL, so a NULL in one of
    // them would take the row out of the size sum; the others count 0 when absent.
    const std::string common = "DATALENGTH(EventID) + DATALENGTH(JobID) + DATALENGTH(Originator) + "
                               "DATALENGTH(EventTime) + DATALENGTH(EventType) + DATALENGTH(EventTypeKind) + "
                               "DATALENGTH(Event) + " +
                               Lengths({"UserName", "ResultDescription", "ResourceCategory", "ResourceValue", "Details",
                                        "Int1", "Int2", "Int3", "Float1", "Float2", "Float3"},
                                       true);
    // Job events are grouped by job and system events by originator in one ranking. Both keys are
    // cast to the same text type so that the two halves of the UNION ALL fit together.
    t.emplace_back("REPORTING_SIZE_STATS_QUERY",
                   "SELECT TOP 20 k, COUNT(EventID), SUM(size) FROM (\n"
                   "SELECT CAST(JobID AS nvarchar(256)) AS k, EventID, " + common + " + " +
                       Lengths({"ResultKey", "OperationJS", "Flow", "DetailsBlob"}, true) +
                       " AS size FROM JobLogEvent\n"
                       "UNION ALL\n"
                       "SELECT CAST(Originator AS nvarchar(256)), EventID, " + common +
                       " FROM SystemLogEvent\n"
                       ") e GROUP BY k ORDER BY SUM(size) DESC");
  }

  // One row per root node, with NULL where a property is missing. The bit fields are read as
  // bigint because a value above 2147483647 would make a cast to int fail.
  t.emplace_back("JOBSTORE_OVERVIEW_QUERY",
                 "SELECT s.uuid,\n" + TextCol("ID", "ID") + ",\n" + IntCol("JB_CR_DT", "JB_CR_DT", "bigint") + ",\n" +
                     IntCol("TYPE", "TYPE") + ",\n" + IntCol("STATUS", "STATUS") + ",\n" +
                     TextCol("ORDER_NUMBER", "ORDER_NUMBER") + ",\n" + TextCol("NAME", "NAME") + ",\n" +
                     TextCol("JB_OPERATOR", "JB_OPERATOR") + ",\n" + IntCol("EXT_BITFIELD", "EXT_BITFIELD", "bigint") +
                     ",\n" + IntCol("EXT2_BITFIELD", "EXT2_BITFIELD", "bigint") + ",\n" +
                     IntCol("BITFIELD", "BITFIELD", "bigint") +
                     "\nFROM IS2Structures s JOIN IS2Properties p ON p.uuid = s.uuid\n"
                     "WHERE s.puuid = 1 GROUP BY s.uuid");

  // The ? is the uuid of the job node. The result has two columns, the ticket and its length, and
  // no row when the job has no JB_DESC.
  t.emplace_back("JOB_TICKET_QUERY",
                 "SELECT " + Blob("p", "ticket") + " FROM IS2Properties p WHERE p.uuid = ? AND p.propKey = 'JB_DESC'");

  // Counts the nodes below the matching groups of all roots together; it returns one row, with 0
  // when there are none.
  t.emplace_back("WUNCOUNT_QUERY",
                 "SELECT COUNT(*)\n"
                 "FROM IS2Structures r\n"
                 "JOIN IS2Structures g ON g.puuid = r.uuid\n"
                 "JOIN IS2Structures w ON w.puuid = g.uuid\n"
                 "WHERE r.puuid = 1 AND g.name LIKE 'gr_%'");

  // The LEFT JOIN with COUNT(w.uuid) gives an empty group a row with 0, where COUNT(*) would say
  // 1. Grouping by g.uuid keeps two groups of the same name in a job apart. A job without TYPE or
  // BITFIELD is left out by the inner joins.
  t.emplace_back("JOBSTORE_STATISTICS_QUERY",
                 "SELECT r.uuid, g.name, COUNT(w.uuid)\n"
                 "FROM IS2Structures r\n"
                 "JOIN IS2Properties t ON t.uuid = r.uuid AND t.propKey = 'TYPE'\n"
                 "JOIN IS2Properties b ON b.uuid = r.uuid AND b.propKey = 'BITFIELD'\n"
                 "JOIN IS2Structures g ON g.puuid = r.uuid\n"
                 "LEFT JOIN IS2Structures w ON w.puuid = g.uuid\n"
                 "WHERE r.puuid = 1 AND CAST(t.propStrVal AS int) IN (0, 3) AND (CAST(b.propStrVal AS bigint) & 32768) = 0\n"
                 "GROUP BY r.uuid, g.uuid, g.name");
  return t;
}

const std::vector<std::pair<std::string, std::string>>& Table() {
  // Built at the first call and kept for the life of the process. Building it late matters because
  // BuildTable reads kItemColumns, which must be constructed by then.
  static const auto table = BuildTable();
  return table;
}

}  // namespace

// A query that contains {O} needs the real offset: with the default 0 a time such as 3155846400
// would overflow the int cast in At. The ? marks stay in the text for the caller to bind.
std::string queryText(const std::string& name, std::int64_t offset) {
  for (const auto& [n, text] : Table())
    if (n == name) return ReplaceAll(text, "{O}", std::to_string(offset));
  throw KeyError("no query " + name);
}

// Gives copies of the names, so the caller may change or sort the list freely.
std::vector<std::string> queryNames() {
  std::vector<std::string> out;
  for (const auto& entry : Table()) out.push_back(entry.first);
  return out;
}

// USE takes no bound parameter in T-SQL, so the name has to go into the text as a quoted
// identifier.
std::string useStatement(const std::string& database) { return "USE " + dbcommand::quoteIdentifier(database); }

}  // namespace zyn::diag::collectZynDB
