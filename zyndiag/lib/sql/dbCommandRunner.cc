/*
 * Runs maintenance commands by name against the server of a finder, each call on a connection of
 * its own. execDBCommand opens the connection, fills the parameters, lets getCommand build the
 * command and closes the connection whether execute returns or throws. shrinkdatabases is a fixed
 * sequence of such calls: read each recovery model, switch the full ones to simple, checkpoint,
 * shrink, and set the models back. No session state passes between these calls; what carries over
 * is what the server stores, such as the recovery model.
 */
#include "zyndiag/lib/sql/dbCommandRunner.h"

#include <map>

#include "platform/Text.h"
#include "support/sql/OdbcDriver.h"
#include "support/sql/SQLConnection.h"

namespace zyn::diag {

namespace {

// The command words for the log, every word after a "password" word masked: the new
// administrator password of "system password NEW" must not reach the log.
std::string commandLineForLog(const std::vector<std::string>& words) {
  std::string line;
  bool secret = false;
  for (const auto& w : words) {
    line += (line.empty() ? "" : " ") + (secret ? std::string("********") : w);
    // Set after the word is added, so "password" itself stays readable: "system password abc" is
    // logged as "system password ********".
    if (platform::EqualsNoCase(w, "password")) secret = true;
  }
  return line;
}

}  // namespace

void execDBCommand(const std::shared_ptr<Logger>& logger, const std::string& localSystem,
                   const ZynDBUtil::ConnectionFinder_Base& finder, const std::vector<std::string>& words,
                   const dbcommand::ResultCallback& callBack, const std::vector<std::string>& databaseNames,
                   const std::string& tableName, const std::string& indexName, const Value& context) {
  if (words.empty()) throw UsageError("execDBCommand without a command");
  try {
    // Opened for no database; the commands choose theirs with USE. conn is declared before cmd, so
    // it outlives the command that is given its raw pointer.
    std::unique_ptr<dbcommand::Connection> conn = dbcommand::CursorConnection(finder.openDatabase(""));
    dbcommand::Params p;
    p.logger = logger;
    p.conn = conn.get();
    p.server_hostname = localSystem;
    p.databasenames = databaseNames;
    p.tablename = tableName;
    p.indexname = indexName;
    p.output_filename = callBack;
    p.context = context;
    std::unique_ptr<dbcommand::dbcommand> cmd =
        dbcommand::getCommand(p, words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    if (cmd) {
      const std::string line = commandLineForLog(words);
      logger->debug("start executing\t" + line + "\t" + localSystem);
      try {
        cmd->execute();
      } catch (...) {
        conn->close();
        throw;
      }
      logger->debug("finished executing\t" + line + "\t" + localSystem);
    }
    // Also reached for an unknown command name, where cmd is null and nothing ran.
    conn->close();
  } catch (const SQLError& e) {
    logger->error("failed to connect to " + localSystem + " (" + e.what() + ")");
  } catch (const OdbcError& e) {
    logger->error("failed to connect to " + localSystem + " (" + e.what() + ")");
  } catch (const dbcommand::DatabaseError& e) {
    logger->error("failed to connect to " + localSystem + " (" + e.what() + ")");
  }
}

void shrinkdatabases(const std::shared_ptr<Logger>& logger, const std::string& localSystem,
                     const ZynDBUtil::ConnectionFinder_Base* cfDB, const std::string& mode) {
  if (!cfDB) return;
  const std::vector<std::string> names = cfDB->getDatabaseNames();
  if (names.empty()) return;
  const dbcommand::ResultCallback ignore = [](const Value&, const std::vector<List>&, const std::vector<std::string>&) {};

  // Each database's model is read on its own, so that a database whose read fails cannot
  // lend its model to another one.
  std::map<std::string, std::string> fullModel;  // database -> its model as read
  std::vector<std::string> full;
  for (const std::string& db : names) {
    std::optional<std::string> model;
    execDBCommand(logger, localSystem, *cfDB, {"info", "database", "recovery"},
                  [&](const Value&, const std::vector<List>& rows, const std::vector<std::string>&) {
                    if (!model && !rows.empty() && !rows[0].empty())
                      model = rows[0][0].isText() ? rows[0][0].asText() : rows[0][0].str();
                  },
                  {db});
    // A database whose model could not be read is not switched, but it still takes part in the
    // checkpoint and the shrink.
    if (model && platform::EqualsNoCase(*model, "full")) {
      fullModel[db] = *model;
      full.push_back(db);
    }
  }
  // The order counts: in simple recovery the checkpoint lets the server truncate the log, which
  // gives the shrink free space to release.
  if (!full.empty()) execDBCommand(logger, localSystem, *cfDB, {"set", "database", "recovery", "simple"}, ignore, full);
  execDBCommand(logger, localSystem, *cfDB, {"system", "checkpoint"}, ignore, names);
  execDBCommand(logger, localSystem, *cfDB, {"shrink", mode}, ignore, names);
  for (const std::string& db : full)
    execDBCommand(logger, localSystem, *cfDB, {"set", "database", "recovery", fullModel[db]}, ignore, {db});
}

}  // namespace zyn::diag
