// The fake core server: a separate process built from the same interface definitions,
// for the tests. One servant of Framework::ZynaroCoreServer on 127.0.0.1, driven by a JSON
// scenario; every request it receives is recorded as one JSON line.
//
// Command line: zyn_fake_server <scenario.json> <record.jsonl> [-ORB options...]
// (its endpoint is giop:tcp:127.0.0.1: unless the options name -ORBendPoint themselves)
// Standard output: one line "ZYN_FAKE_READY <ior> <finder port, 0 without finder>" once
// it serves. It ends when its standard input closes.
//
// Scenario keys (all optional):
//   "report": text, or "report_hex": bytes    reply blob of getReport
//   "subscription_id": number                 returned by subscribe (default 1)
//   "events": [packet...]                     sent after a subscribe returns, one
//                                             executeHandler call per packet, in order:
//       {"info": "ping"}                      an event_info packet (EventInfoType name)
//       {"data": {"collectible": n, "name": text, "parent": n,
//                 "event": "event_initial", "dict": [[key, value]...]}}
//   "finder": {"port": n (0: any), "major_version": n, "minor_version": n, "x64": bool}
//       answers the datagram "Cls IORRequest" on 127.0.0.1 with the reply document
//   "generic_ior": true                       the IOR names no interface (narrowing asks)
//   "items": [{"id": n, "name": text, "parent": n, "dict": [[key, value]...]}...]
//       the location service's items: snapshot answers snapshot_start, one data packet
//       per item the filter passes (keyopval and keyopvals with operatorEQUAL or
//       operatorNEQ, hasparent, filterand, filteror (an empty one passes every item);
//       cmr passes every item; any other case BAD_PARAM) with the requested keys in the request's
//       order, snapshot_stop. A value {"launcher_ior": name} stands for that launcher service's IOR
//       (isString).
//   "components": {"<name>": {"debug": {"<command>": [[key, value]...]}}}
//       a Framework::Component servant per name for getComponent: getName gives the
//       name, executeDebugCommand the command's dictionary (an unknown one: empty). With
//       this key getComponent answers an unknown name with an empty reference.
//   "launchers": [name...]                    a Services::LauncherService per name whose
//       getLauncher gives its Services::Launcher; the launcher records its component
//       operations {"launcher_op", "servant": "Launcher <name>", "arg"}, getComponentInfo
//       answers {"ComponentID": isString id}, getSystemOverview "overview of Launcher <name>"
//   "core_name": text, "display_name": text    getName, getServerDisplayName (refused without;
//       a dictionary value {"<kind>": value} is answered as it stands)
//   "descriptors": {"<component>": {"<key>": value}}   getCachedComponentDescriptorValue
//       (DescriptorException for an unknown key)
//   "faults": {"<operation>": {"delay_ms": n, "raise": name, "reason": text, "exit": code}}
//       per operation, any operation: wait, then end the process with the code, or
//       raise the named exception where the operation declares it
//       ("SessionException" with the reason as its blob, "GeneralFailure"); on the core
//       server also "forward": <ior>, a location forward to that reference
// getComponent gives the IOR of the fake's other servants by the component name:
// "DefaultJobStoreServer" (below), "ProoflineConfigData" and
// "MirrorProgressCallback"; they refuse every operation with NO_IMPLEMENT and record
// {"op": ..., "servant": name}. Faults by operation name apply to them too.
// "DefaultJobStoreServer" (Framework::JobStore) serves "job_store":
//   {"items": [...] (as "items", for getSnapshot), "events": [packet...] and
//    "subscription_id" (for subscribe), "jobs": [id...] (getJobs hands out a
//    Framework::Job per known id: getJobID, reprocessResults), "jd_version": [4 numbers]}
//   and records {"js_op", arguments..., "servant"} for getSnapshot, getJobs, releaseJobs,
//   purgeJobs, getServerJobDescriptionVersion, subscribe, unsubscribe, importJobEx ("path";
//   answers "imported-1"), sendJobDescription ("bytes"; "sent-1"), upgradeJobDescription
//   (answers the ticket given); a fault "raise": "ParseError" raises it for the last three
//   with "reason" as its blob; a job records
//   {"job_op", "job", ...}.
// "DefaultNotificationServer" (Framework::NotificationServer) serves
//   "notification_server": {"items", "events", "subscription_id"} as the job store does
//   (getSnapshotGeneric, subscribeGeneric) and records {"ns_op", ...} for those,
//   unsubscribe and answerNotification ("id", "data" in hex, "answer").
// "DefaultStorageServer" (Framework::StorageMgr) answers ping; "ImpositionService"
// (Services::ImpositionService) answers upgradeResources with "upgraded <version>".
// The core server records uninstall with "component" and "type". "JDFServer"
// (Services::ProoflineService) records UpdateAccount's account member by member
// {"pl_op", "account"} and answers with it, and serves GetAccountsSnapshot from
// "proofline": {"items": [...]}.
// "ProcessResourceStore" (Services::ProcessResourceStore) serves "pr_store":
//   {"categories": [[id, plural display name]...],
//    "resources": {"<category>": [[[key, value]...]...]}   pr_snapshot (the requested keys)
//    "properties": {"<category>/<id>/<key>": value}        getPropertyPR
//    "data": {"<category>/<id>": text}, "defaults": {"<category>": id},
//    "descriptions": {"<category>/<id>": text} (getDescription),
//    "category_items": [...] (as "items", for categories_snapshot)}
//   and records {"pr_op", arguments..., "servant"} for pr_snapshot, removeProcessResources,
//   changeLinks, addPropertyPR, getData, setDefaultProcessResource and the install data of
//   installProcessResources and createProcessResources (which answers the ids of
//   "created_ids": {"<unique name>": id, or null to leave it out}; other names keep theirs);
//   a fault "raise":
//   "ProcessResourceStoreException" raises it with "reason" as its blob.
// Configuration, component states that change between polls and process elements: the
// keys in fake/FakeConfig.h.
// A dictionary value is one pair {"<DictionaryElementType>": value}: isBoolean, isInteger,
// isFloat, isString, isUTFString, isTimeStamp (seconds), isBlob (hex), isStringSeq.
//
// Record: one JSON object per line, members in this order. Served operations: "op",
// "session_id", "display_case" (the DictionaryElementType name of the display name),
// "display_name", then for subscribe and snapshot "request" {"kind", "deliverValues",
// "keys" {"case", "keys", "deliverAlways"}, "filter" {"case", the case's fields, "filters"
// for AND/OR}, "maxItems"}, for unsubscribe "id", for getComponent "component" and "type",
// for getCachedComponentDescriptorValue "component", "type" and "key". A component's
// debug command: {"component", "command", "input"} after its {"op", "servant"} line. Every other
// request: {"op": name}. Finder datagrams: {"op": "finder", "datagram": text}. Call-backs:
// {"callback": "executeHandler", "ok": bool[, "error": exception name]}. Texts are UTF-8.
//
// With -ORBnativeCharCodeSet ISO-8859-1 the fake holds its strings in that set (scenario
// texts are converted from UTF-8), so that tests see the ORB convert on the wire.
#pragma once

namespace zyn_fake {
inline constexpr const char kReadyPrefix[] = "ZYN_FAKE_READY";
}  // namespace zyn_fake
