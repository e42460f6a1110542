// Component, session, service-type, host, storage, placeholder and version keys of the
// server's property dictionaries. Wire texts, exactly as the server spells them.
#pragma once

#include "server_interface/ZynIDL/KeyTable.h"

#define ZYN_KEYS_TABLE(X) \
  X(ComponentIP, "ComponentIP") \
  X(ComponentPort, "ComponentPort") \
  X(ComponentHost, "ComponentHost") \
  X(ComponentSetupID, "SetupID") \
  X(ComponentNameKey, "NameKey") \
  X(ComponentTypeKey, "TypeKey") \
  X(ComponentStatusKey, "StatusKey") \
  X(ComponentIORKey, "IORKey") \
  X(ComponentXML, "XMLBLOB") \
  X(ComponentActivityKey, "ActKey") \
  X(ComponentNotBooted, "NO-IOR") \
  X(ComponentConfigurationData, "cfg_data") \
  X(ComponentConfigurationView, "cfg_view") \
  X(SystemConfigurationData, "sys_data") \
  X(SystemConfigurationView, "sys_view") \
  X(SessionIDKey, "NameKey") \
  X(SessionDisplayKey, "SDN") \
  X(SessionUserIDKey, "SessionUserID") \
  X(SessionAccessLevelKey, "SessionAccessLevel") \
  X(ComponentSessionID, "ComponentSessionID") \
  X(ComponentSessionDisplay, "CSD_") \
  X(TypeOfServiceName, "ServiceType") \
  X(TypeOfServiceSTORAGE, "StorageType") \
  X(TypeOfServicePREVIEWPLUGIN, "PreviewPlugInType") \
  X(TypeOfServicePREVIEWSERVER, "PreviewServerType") \
  X(TypeOfServicePDFPREVIEW, "PDFPreviewType") \
  X(TypeOfServiceTRAPPING, "TrappingType") \
  X(TypeOfServiceLAUNCHER, "LauncherType") \
  X(SQLServerKey, "SQLServer") \
  X(MACAddressKey, "MACAddress") \
  X(TP_PATH, "TP") \
  X(SERVICE_PATH, "SERVICE") \
  X(CLIENT_PATH, "CLIENT") \
  X(TEST_PATH, "TEST") \
  X(FileStorageServerRootsKey, "FSS_ROOTS") \
  X(StorageServerDataAllowedKey, "SS_DATA") \
  X(FileStorageServerSystemRootsKey, "FSS_ROSYS") \
  X(FileStorageServerRasterRootsKey, "FSS_RORAS") \
  X(FileStorageServerPDLRootsKey, "FSS_ROPDL") \
  X(FileStorageServerScratchRootsKey, "FSS_ROSCR") \
  X(TPNamePlaceholder, "%%_TaskProcessorName_%%") \
  X(TPProcessSpeedKey, "ProcessSpeed") \
  X(DateTimePlaceholder, "%%_DateTime_%%") \
  X(SystemNotificationNID, "_!_system_nid_!_") \
  X(ImpositionServiceUsingPlait, "PlaitIS") \
  X(VersionInfoDisplayName, "VersionInfoDisplayName") \
  X(VersionInfoXVersion, "VersionInfoXVersion") \
  X(VersionInfoYVersion, "VersionInfoYVersion") \
  X(ThirdPartyVersionInfoKey, "ThirdPartyVersionInfoKey") \
  X(ThirdPartyVersionInfoID, "ThirdPartyVersionInfoID") \
  X(ThirdPartyVersionInfoVersion, "ThirdPartyVersionInfoVersion")

namespace ZynIDL::Keys {
ZYN_KEY_MODULE(ZYN_KEYS_TABLE)

// The key text with which a session subscribes to the server's events. Nothing here sends
// it; it stays out of kTable so that walking the table never writes it anywhere.
inline constexpr std::string_view SecretSessionSubscribeKey = "PlotNearKite";
}  // namespace ZynIDL::Keys

#undef ZYN_KEYS_TABLE
