// Importing a job archive: the resource packages of its "System" folder, the imposition
// files of its "Marks" and "Templates" folders, then the job itself through the job store.
#pragma once

#include <optional>
#include <string>

#include "server_interface/ZynIDL/PRImport.h"

namespace ZynIDL::ImportJobArchive {

// The job id; nothing when the server refuses the job (its reason logged); "0" when the
// archive file does not exist. Resources imported before a refused job stay installed.
std::optional<std::string> ImportJobArchive(WrapCoreServer::Wrapper& core, const std::string& archive,
                                            zyn::Logger& logger, const PRImport::SharingGroupMapper& mapper = nullptr,
                                            const PRImport::MimeFilter& filter = nullptr);

}  // namespace ZynIDL::ImportJobArchive
