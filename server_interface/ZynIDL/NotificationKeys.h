// The property keys of a notification item of the notification server. Wire texts, exactly as the server spells them.
#pragma once

#include "server_interface/ZynIDL/KeyTable.h"

// Holds the notification keys as one X-macro list, from which both the named constants and the
// table kTable are generated. A new key is one more X line; its name must be unique, as each
// becomes a constant in the same namespace. Every line but the last ends in a backslash, and a //
// comment inside the list would swallow the entries after it.
#define ZYN_NOTIFICATION_KEYS_TABLE(X) \
  X(NotificationSenderKey, "Not_Sndr") \
  X(NotificationReceiversKey, "Not_Rcvrs") \
  X(NotificationErrorCodeKey, "Not_ErrCd") \
  X(NotificationCreationTimeKey, "Not_CreTm") \
  X(NotificationTouchedByKey, "Not_TouBy") \
  X(NotificationTouchedTimeKey, "Not_TouTm") \
  X(NotificationAnsweredByKey, "Not_AnsBy") \
  X(NotificationAnsweredTimeKey, "Not_AnsTm") \
  X(NotificationEventTypeKey, "Not_EvtType") \
  X(NotificationRequestorKey, "Not_Req") \
  X(NotificationRequestorCategoryKey, "Not_ReqC") \
  X(NotificationRequestorPartKey, "Not_ReqP") \
  X(NotificationContextKey, "Not_Cont") \
  X(NotificationShortDescriptionKey, "Not_SDesc") \
  X(NotificationShortDescription2Key, "Not_SDesc2") \
  X(NotificationIDKey, "Not_ID") \
  X(NotificationStatusKey, "Not_Stat") \
  X(NotificationDataKey, "Not_Data") \
  X(NotificationDataTypeKey, "Not_DType") \
  X(NotificationButtonsKey, "Not_Btns") \
  X(NotificationButtons2Key, "Not_Btns2") \
  X(NotificationButtonPushedKey, "Not_BtnP") \
  X(NotificationButtonPushed2Key, "Not_BtnP2") \
  X(NotificationJobIDKey, "Not_JobID") \
  X(NotificationJobNameKey, "Not_JobName") \
  X(NotificationOrderNumberKey, "Not_OrdNr") \
  X(NotificationJobOperatorKey, "Not_JOp") \
  X(NotificationHiddenDetailsKey, "Not_HD") \
  X(NotificationCustomDictionaryKey, "Not_CD") \
  X(NotificationOriginatedByKey, "Not_OB") \
  X(NotificationOverruleKey, "Not_Overr") \
  X(NotificationJSOperationIDKey, "Not_JSOK") \
  X(NotificationTSOperationIDKey, "Not_TSOK") \
  X(NotificationResultKey, "Not_RK") \
  X(NotificationSenderDNKey, "Not_SndDN") \
  X(NotificationProductionSetIDKey, "Not_PSID")

namespace ZynIDL::NotificationKeys {
// Expands the list twice: X(NotificationIDKey, "Not_ID") yields a constant NotificationIDKey with
// the value Not_ID, and a kTable entry pairing that name with that text.
ZYN_KEY_MODULE(ZYN_NOTIFICATION_KEYS_TABLE)
}  // namespace ZynIDL::NotificationKeys

#undef ZYN_NOTIFICATION_KEYS_TABLE
