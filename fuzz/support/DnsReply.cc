// DNS replies as the A-record client reads them: the first two bytes are the query's
// identifier the reply must carry, the rest is the reply. A reply gives IPv4 address texts
// or a DnsError, never anything else.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "support/net/Dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto id = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const std::string_view reply(reinterpret_cast<const char*>(data) + 2, size - 2);
  try {
    for (const auto& a : zyn::ParseAReply(id, reply)) {
      in_addr parsed{};
      fuzz::Require(inet_pton(AF_INET, a.c_str(), &parsed) == 1, "not an IPv4 address:", a);
    }
  } catch (const zyn::DnsError&) {
  } catch (const std::exception& e) {
    fuzz::Fail("another failure than DnsError:", e.what());
  }
  return 0;
}
