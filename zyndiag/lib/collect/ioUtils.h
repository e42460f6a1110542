// The disk benchmark: one diskspd measurement of a drive with a profile made from the
// shipped "diskspd_default_config.xml". Profiles and results are written in the resource
// folder (params "extractedAppDir"); the test file goes to the drive's data folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/core/Value.h"
#include "support/diag/collector.h"

namespace zyn::diag::ioUtils {

// "X:\ZYNARODATASTORE" when it exists; else the last "MSSQL\DATA" folder below
// "X:\Program Files\Microsoft SQL Server" that holds a file whose name begins with "FW";
// else "X:\".
std::string getRootFolder(const std::shared_ptr<Logger>& logger, char driveLetter);

// The profile of one measurement saved as "diskspd_config_<block>k_<seq|ran>_w<write>.xml"
// in the resource folder; its path. A missing default profile or Target element throws.
std::string getConfigPath(const std::shared_ptr<Logger>& logger, const std::string& resourceFolder,
                          const std::string& testFile, int fileSizeGB, int writePerc, int blocksizeKB,
                          bool isRandom);

// The record of diskspd's XML result: iops_avg, iops_std, latency_avg, latency_std; empty
// without samples. A result that does not parse throws.
Dict parseIOStats(const std::shared_ptr<Logger>& logger, const std::string& xml);

// One measurement: the record, an empty record without samples, or none when diskspd gave
// no output. Failures of the profile or the result are passed on; the test file is
// removed in every case.
std::optional<Dict> getIOStats(const std::shared_ptr<Logger>& logger, const RunParams& params, char driveLetter,
                               int fileSizeGB, int writePerc, int blocksizeKB, bool isRandom);

}  // namespace zyn::diag::ioUtils
