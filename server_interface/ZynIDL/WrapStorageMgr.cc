/*
 * Keeps the core's session and a duplicated reference to the storage manager, and pings it,
 * printing once the call has returned.
 */
#include "server_interface/ZynIDL/WrapStorageMgr.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapStorageMgr {

Wrapper::Wrapper(WrapCoreServer::Wrapper& core, Framework::StorageMgr_ptr ref)
    : _sid(core.sid()), _ref(Framework::StorageMgr::_duplicate(ref)) {}

void Wrapper::ping() {
  _ref->ping(_sid, -1);
  zyn::Print("ping StorageMgr None");  // ping answers nothing
}

}  // namespace ZynIDL::WrapStorageMgr
