// The outside native module ZynITF, a provider of the host layer chosen with the
// installation: the decoder of stored descriptions and the database administrator
// passwords of the installation's hosts. The fixture half (fixture/FixtureZynITF.h) answers
// from the hosts' descriptions, the native half (native/NativeZynITF.h) has no module.
// Nothing is kept between calls; passwords and decoded data never appear in an error text.
#pragma once

#include <string>
#include <string_view>

namespace zyn::platform {

class ZynITFModule {
 public:
  virtual ~ZynITFModule() = default;
  // A stored description that is not XML, decoded; WinError when the module cannot.
  virtual std::string RDDecode(std::string_view data) const = 0;
  // The administrator password of the host named by a host name or an address; may be empty.
  virtual std::string GetComplexSAPassword(std::string_view hostOrAddress) const = 0;
  // The older form of that password for the host with this address; may be empty.
  virtual std::string GetSAPassword(std::string_view address) const = 0;
};

// The module of the current installation (Current().zynITF()).
namespace ZynITF {
std::string RDDecode(std::string_view data);
std::string GetComplexSAPassword(std::string_view hostOrAddress);
std::string GetSAPassword(std::string_view address);
}  // namespace ZynITF

}  // namespace zyn::platform
