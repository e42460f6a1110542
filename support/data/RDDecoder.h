// The outside module ZynITF's decoder of stored descriptions that are not XML.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zyn {

class RDDecoder {
 public:
  virtual ~RDDecoder() = default;
  virtual std::string RDDecode(std::string_view data) = 0;
};
// Fixture form: data written by FixtureRDEncode ("ZYNITF-FIXTURE" then the bytes reversed)
// decodes back; anything else is a ValueError.
class FixtureRDDecoder : public RDDecoder {
 public:
  std::string RDDecode(std::string_view data) override;
};
std::string FixtureRDEncode(std::string_view plain);
// Native form: the module is not on this host; every call fails with OSError.
class NativeRDDecoder : public RDDecoder {
 public:
  std::string RDDecode(std::string_view data) override;
};
void SetRDDecoder(std::shared_ptr<RDDecoder> decoder);  // default: the native form
RDDecoder& GetRDDecoder();

}  // namespace zyn
