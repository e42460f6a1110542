// Names of the server's well-known components. Wire texts, exactly as the server spells them.
#pragma once

#include "server_interface/ZynIDL/KeyTable.h"

// Each row pairs an identifier with its wire text, and the list does nothing until a macro is
// passed in as X. Take the text from the row and don't derive it from the identifier:
// DEFAULT_JOBSTORE maps to "DefaultJobStoreServer", but DEFAULT_PREVIEWSERVER maps to plain
// "PreviewServer". Every row except the last needs its trailing backslash, and a // comment inside
// the list would swallow the rows after it.
#define ZYN_DEFAULT_SERVICES_TABLE(X) \
  X(COMPONENT_SID_PREFIX, "COMPONENT_") \
  X(DEFAULT_JOBSTORE, "DefaultJobStoreServer") \
  X(DEFAULT_TASKSERVER, "DefaultTaskServer") \
  X(DEFAULT_NOTIFICATIONSERVER, "DefaultNotificationServer") \
  X(DEFAULT_STORAGESERVER, "DefaultStorageServer") \
  X(DEFAULT_LOGGINGSERVER, "DefaultLoggingServer") \
  X(DEFAULT_IMPOSITIONSERVICE, "ImpositionService") \
  X(DEFAULT_PLAITIMPOSITIONSERVICE, "PlaitImpositionService") \
  X(DEFAULT_PROCESSRESOURCESTORE, "ProcessResourceStore") \
  X(DEFAULT_RESOURCEINFORMATIONSERVICE, "ResourceInformationService") \
  X(DEFAULT_TRANSLATIONSERVER, "DefaultTranslationServer") \
  X(DEFAULT_PREVIEWSERVER, "PreviewServer") \
  X(DEFAULT_PREVIEWLOCATORSERVICE, "PreviewLocatorService") \
  X(DEFAULT_MEDIAUPDATESERVICE, "MediaUpdateService") \
  X(DEFAULT_CMSSERVICE, "CMSService") \
  X(DEFAULT_CUSTOMERDBSERVICE, "CustomerDBService") \
  X(DEFAULT_PPDGENERATORSERVICE, "PPDGeneratorService") \
  X(DEFAULT_TESTPAGESSERVICE, "TestPagesService") \
  X(DEFAULT_PROOFLINE, "ProoflineServer") \
  X(DEFAULT_SERVERLAUNCHER, "ServerLauncher") \
  X(DEFAULT_TRAPPINGSERVICE, "TrappingService") \
  X(PRIVILEGE_component_access, "privilege::component access") \
  X(DEFAULT_REPLICATIONSERVICE, "ReplicationService") \
  X(DEFAULT_MARKSSERVICE, "MarksService") \
  X(DEFAULT_CORVELSERVICE, "CorvelService") \
  X(DEFAULT_JDFSERVER, "JDFServer") \
  X(DEFAULT_STRIPPINGSERVICE, "StrippingService")

namespace ZynIDL::DefaultServices {
// The rows are expanded here, inside the namespace, so this line has to stay ahead of the #undef
// that drops the table.
ZYN_KEY_MODULE(ZYN_DEFAULT_SERVICES_TABLE)
}  // namespace ZynIDL::DefaultServices

#undef ZYN_DEFAULT_SERVICES_TABLE
