// A DNS client that asks one given server for the A records of a name (UDP, one question,
// recursion desired), for the checks that compare what a DNS server says about a host
// with the host's own address. The wire format is RFC 1035; only what an A query needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/net/Socket.h"

namespace zyn {

// A reply that does not read as the answer to our query, or one that reports a failure
// (rcode): code() is 9002 (the server failed), 9003 (name unknown), 11002 (no answer in
// time) or 13 (malformed data); the text says which.
class DnsError : public SocketError {
 public:
  DnsError(int code, const std::string& text) : SocketError(code, 0, text) {}
};

struct DnsOptions {
  int port = 53;
  int timeoutMs = 2000;  // per try
  int tries = 2;
};

// The query message for the A records of name with the given identifier. A name that is
// not a DNS name (an empty label, a label over 63 bytes, over 253 bytes in all, NUL or a
// dot at its start) is DnsError 13.
std::string BuildAQuery(std::uint16_t id, std::string_view name);

// The IPv4 addresses of the A records in a reply to the query id, in their order (records
// of other types, CNAMEs among them, are passed over). Every length the reply claims is
// checked against its size, and compressed names may only point backwards; anything else
// is DnsError 13. A reply of another identifier or without the response flag is 13 too; an
// error rcode is 9003 for NXDOMAIN, 9002 otherwise.
std::vector<std::string> ParseAReply(std::uint16_t id, std::string_view reply);

// Asks server (an IPv4 address, or a name of the installation, reached at its traffic
// address) for the A records of name: each try waits timeoutMs for the reply, replies from
// other addresses or to other queries are ignored. A destination outside ZYN_NET_ALLOW is
// refused (reported) as SocketError 10065; no reply after the tries is DnsError 11002.
// A server the local host's description answers for (platform::DescribedDnsAnswerOf) is
// not asked: its addresses come back, a name it does not list is 9003, its failure 9002
// and its silence 11002, at once.
std::vector<std::string> QueryARecords(const std::string& server, const std::string& name,
                                       const DnsOptions& options = {});

}  // namespace zyn
