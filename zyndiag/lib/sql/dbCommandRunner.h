// The runner of the SQL Server maintenance commands (dbcommand.h) against the server of a
// database finder, and the shrinking of the product databases behind --shrinkdata and
// --shrinklog. Part of the host utilities (diagUtils.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "support/db/ZynDBUtil.h"
#include "zyndiag/lib/sql/dbcommand.h"

namespace zyn::diag {

// Runs the command named by words[0] with the other words as its arguments over a new
// connection of the finder (for no particular database), closed afterwards. Result rows go
// to the callback. A database error is logged as "failed to connect to %s (%s)"; a missing
// result that a command needs (dbcommand::MissingResult) reaches the caller.
void execDBCommand(const std::shared_ptr<Logger>& logger, const std::string& localSystem,
                   const ZynDBUtil::ConnectionFinder_Base& finder, const std::vector<std::string>& words,
                   const dbcommand::ResultCallback& callBack, const std::vector<std::string>& databaseNames,
                   const std::string& tableName = "all", const std::string& indexName = "all",
                   const Value& context = Value(""));

// Shrinks the data files (mode "file") or the log files (mode "log") of the product
// databases of the finder: each database in full recovery is switched to simple for the
// checkpoint and the shrink and then given back its own model; the others keep theirs.
// Nothing happens without a finder or without product databases.
void shrinkdatabases(const std::shared_ptr<Logger>& logger, const std::string& localSystem,
                     const ZynDBUtil::ConnectionFinder_Base* cfDB, const std::string& mode = "log");

}  // namespace zyn::diag
