// The storage manager (the default storage server).
#pragma once

#include <string>

#include <zynidl/Framework.h>

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapStorageMgr {

class Wrapper {
 public:
  Wrapper(WrapCoreServer::Wrapper& core, Framework::StorageMgr_ptr ref);
  std::string str() const { return "StorageMgrWrapper"; }
  // Once the server answered: "ping StorageMgr None" (ping answers nothing) to standard
  // output. A failing ping writes nothing and passes its exception on.
  void ping();
  Framework::StorageMgr_ptr ref() const { return _ref.in(); }

 private:
  Framework::SessionIdentification _sid;
  Framework::StorageMgr_var _ref;
};

}  // namespace ZynIDL::WrapStorageMgr
