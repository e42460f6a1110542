/*
 * Installs the resources lying beside a job archive, then hands the archive itself to the job
 * store. All locations derive from the archive's parent folder. A missing archive ends the call
 * before anything is imported, whereas a missing "System" folder costs only a warning.
 */
#include "server_interface/ZynIDL/ImportJobArchive.h"

#include <filesystem>
#include <sstream>

#include "server_interface/ZynIDL/Utils.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapJobStore.h"
#include "support/core/Logger.h"

namespace fs = std::filesystem;

namespace ZynIDL::ImportJobArchive {

std::optional<std::string> ImportJobArchive(WrapCoreServer::Wrapper& core, const std::string& archive,
                                            zyn::Logger& logger, const PRImport::SharingGroupMapper& mapper,
                                            const PRImport::MimeFilter& filter) {
  PRImport::ComplexResourceInstaller& installer = core.getProcessResourceStore()->getComplexResourceInstaller();
  logger.info("Importing job archive " + archive);
  logger.inc();
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as no file instead of
  // throwing.
  if (!fs::is_regular_file(archive, ec)) {
    logger.error("Selected archive file does not exist");
    logger.dec();
    return std::string("0");
  }
  fs::path folder = fs::path(archive).parent_path();
  // A bare name such as "job.zip" has an empty parent path, so the current directory stands in.
  if (folder.empty()) folder = ".";
  const fs::path system = folder / "System";
  if (fs::is_directory(system, ec)) {
    installer.importMimeFiles(system.string(), folder.string(), true, logger, mapper, filter);
  } else {
    logger.warning("process resources are not found");
  }
  installer.importImpositionFiles(folder.string(), logger);
  std::optional<std::string> id;
  try {
    id = core.getJobStore()->importJob(archive, logger);
    logger.info("Job archive successfully imported");
  } catch (const Utils::TrMsgException& e) {
    logger.error("importJob FAILURE");
    // The reason may span several lines, and each gets its own log entry; id stays empty.
    std::istringstream lines(e.Reason);
    for (std::string line; std::getline(lines, line);) logger.info(line, 1);
  }
  logger.dec();
  return id;
}

}  // namespace ZynIDL::ImportJobArchive
