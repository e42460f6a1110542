// The test process's one ORB, created on first use: native code set UTF-8 as the programs
// set it, call-back servants on 127.0.0.1, the root POA active. Marshalling (also into a
// cdrMemoryStream) needs it.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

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

// Hex digits of bytes, two per byte.
inline std::string HexOf(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Little-endian hex of what `value` marshals to (cdrMemoryStream writes host order).
template <class T>
std::string Cdr(const T& value) {
  Orb();
  cdrMemoryStream s;
  value >>= s;
  return HexOf(static_cast<const unsigned char*>(s.bufPtr()), s.bufSize());
}

// Hex of a text with its NUL, as a CDR string carries it after its length.
inline std::string Z(const std::string& text) {
  const std::string bytes = text + '\0';
  return HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// CDR leaves the content of alignment padding open: '.' in `want` matches any digit.
inline bool CdrMatches(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (want[i] != '.' && want[i] != got[i]) return false;
  return true;
}

}  // namespace zyn_test
