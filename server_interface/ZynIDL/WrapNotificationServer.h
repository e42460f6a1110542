// The notification server: notifications from its items, their message texts and buttons,
// answering them, and a listener.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zynidl/Framework.h>

#include "server_interface/ZynIDL/Subscription.h"
#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapNotificationServer {

using Utils::NativeDict;
inline const std::vector<std::string> snapshotkeys = {"Not_ID",  "Not_ErrCd",   "Not_EvtType", "Not_Data", "Not_Btns2",
                                                      "Not_OrdNr", "Not_JobName", "Not_Sndr",    "Not_AnsBy"};

class Notif {
 public:
  explicit Notif(NativeDict props) : props_(std::move(props)) {}
  const NativeDict& props() const { return props_; }

  std::int64_t getID() const;         // KeyError without "Not_ID"
  std::int64_t getErrorCode() const;  // 0 when absent
  std::optional<std::string> getOrder() const;
  std::optional<std::string> getJobName() const;
  std::string getData() const;  // the bytes of "Not_Data", empty when absent
  std::optional<zyn::Value> answeredBy() const;
  // "Not_Data" read once.
  const zyn::Element& getDataXML() const;
  // One line per UIField and UIGroup of FLUIDUIDescription (its Translation, one TAB per
  // group level); ValueError for another element there.
  std::string getMessage() const;
  // Button text -> the button's translated-string blob, in blob order; empty without
  // "Not_Btns2". Read once.
  const std::vector<std::pair<std::string, std::string>>& getButtonMap() const;
  std::vector<std::string> getButtons() const;
  std::string str() const;  // "Notif <id> (<error code>) <<message>>"

 private:
  NativeDict props_;
  mutable std::optional<zyn::Element> xml_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> buttons_;
};

class NotificationListener : public Subscription::SubscribedListener {
 public:
  explicit NotificationListener(std::shared_ptr<zyn::Logger> logger = nullptr) : _logger(std::move(logger)) {}
  void handleProps(int eventType, Utility::UUIDType id, const std::string& name, const NativeDict& props) override;
  virtual void handleNotification(int eventType, Utility::UUIDType id, const std::string& name, const Notif& notif);

 protected:
  std::shared_ptr<zyn::Logger> _logger;
};

class Wrapper {
 public:
  Wrapper(WrapCoreServer::Wrapper& core, Framework::NotificationServer_ptr ref);
  std::string str() const { return "NotificationServerWrapper"; }

  // Root items, narrowed by the first of order numbers, job ids, senders and error codes
  // that is given and not empty.
  static Utility::Filter createFilter(const std::vector<std::string>& orders = {},
                                      const std::vector<std::string>& jobIds = {},
                                      const std::vector<int>& errorCodes = {},
                                      const std::vector<std::string>& senders = {});
  std::vector<Notif> getSnapshotGeneric(const std::vector<std::string>& orders = {},
                                        const std::vector<std::string>& jobIds = {},
                                        const std::vector<int>& errorCodes = {});
  // ValueError for a button the notification does not offer (nothing is sent).
  void answerNotification(const Notif& notif, const std::string& button);
  void subscribeListener(const std::shared_ptr<NotificationListener>& listener, const std::vector<int>& errorCodes = {},
                         const std::vector<std::string>& keys = snapshotkeys);
  void unsubscribeListener(NotificationListener& listener);

 private:
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  Framework::NotificationServer_var _ref;
};

}  // namespace ZynIDL::WrapNotificationServer
