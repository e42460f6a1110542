/*
 * Wraps a WMI service so that it answers on one thread only. BindToThread builds the wrapper,
 * which records the thread it is built on; each call compares the current thread with that one
 * before it passes its arguments on. A call from another thread throws and does not reach the
 * wrapped service.
 */
#include <thread>

#include "platform/WinError.h"
#include "platform/Wmi.h"

namespace zyn::platform {
namespace {

class ThreadBoundWmi : public WmiService {
 public:
  explicit ThreadBoundWmi(std::shared_ptr<WmiService> inner)
      : inner_(std::move(inner)), owner_(std::this_thread::get_id()) {}

  std::vector<WmiObject> query(std::string_view wql, std::string_view ns) override {
    check();
    return inner_->query(wql, ns);
  }
  std::vector<WmiObject> associators(const WmiObject& object, std::string_view assocClass) override {
    check();
    return inner_->associators(object, assocClass);
  }
  WmiMethodResult execMethod(std::string_view path, std::string_view method,
                             const WmiProperties& in) override {
    check();
    return inner_->execMethod(path, method, in);
  }

 private:
  void check() const {
    if (std::this_thread::get_id() != owner_)
      throw WinError(kRpcWrongThread, "the WMI connection belongs to another thread");
  }
  std::shared_ptr<WmiService> inner_;
  std::thread::id owner_;
};

}  // namespace

std::shared_ptr<WmiService> BindToThread(std::shared_ptr<WmiService> service) {
  // A null service stays null, so that no wrapper is built around a pointer its calls would
  // dereference.
  if (!service) return service;
  return std::make_shared<ThreadBoundWmi>(std::move(service));
}

}  // namespace zyn::platform
