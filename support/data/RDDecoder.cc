/*
 * Holds one process-wide decoder that callers replace or fetch by reference; until one is set,
 * decoding throws OSError. The fixture decoder undoes its encoder by checking the prefix and
 * reversing the rest, so "abc" is stored as the prefix and "cba".
 */
#include "support/data/RDDecoder.h"

#include "support/core/Value.h"

namespace zyn {

namespace {
std::shared_ptr<RDDecoder>& Decoder() {
  static std::shared_ptr<RDDecoder> d = std::make_shared<NativeRDDecoder>();
  return d;
}
constexpr std::string_view kFixtureRDMagic = "ZYNITF-FIXTURE";
}  // namespace

std::string FixtureRDEncode(std::string_view plain) {
  return std::string(kFixtureRDMagic) + std::string(plain.rbegin(), plain.rend());
}

std::string FixtureRDDecoder::RDDecode(std::string_view data) {
  // Data shorter than the prefix compares unequal and throws too.
  if (data.substr(0, kFixtureRDMagic.size()) != kFixtureRDMagic)
    throw ValueError("RDDecode: data not encoded by the fixture");
  std::string_view body = data.substr(kFixtureRDMagic.size());
  return std::string(body.rbegin(), body.rend());
}

std::string NativeRDDecoder::RDDecode(std::string_view) {
  throw OSError("RDDecode: the module ZynITF is not available on this host");
}

void SetRDDecoder(std::shared_ptr<RDDecoder> decoder) {
  // A null pointer restores the native form, so GetRDDecoder has an object to return.
  Decoder() = decoder ? std::move(decoder) : std::make_shared<NativeRDDecoder>();
}
RDDecoder& GetRDDecoder() { return *Decoder(); }

}  // namespace zyn
