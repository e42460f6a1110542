// The test process's one ORB, created on first use: native code set UTF-8 as the programs
// set it, call-back servants on 127.0.0.1, the root POA active. Marshalling (also into a
// cdrMemoryStream) needs it.
#pragma once

#include <omniORB4/CORBA.h>

namespace zyn_test {

inline CORBA::ORB_ptr Orb() {
  static CORBA::ORB_var orb = [] {
    const char* argv[] = {"test", "-ORBnativeCharCodeSet", "UTF-8", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
    int argc = 5;
    CORBA::ORB_var o = CORBA::ORB_init(argc, const_cast<char**>(argv));
    CORBA::Object_var p = o->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(p);
    poa->the_POAManager()->activate();
    return o;
  }();
  return orb;
}

inline PortableServer::POA_ptr Poa() {
  CORBA::Object_var p = Orb()->resolve_initial_references("RootPOA");
  return PortableServer::POA::_narrow(p);
}

}  // namespace zyn_test
