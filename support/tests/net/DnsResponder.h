// A DNS server for tests on 127.0.0.1 at a port of its own: it answers every A query with
// the addresses it was given (none: an empty answer), or stays silent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/net/LoopbackSocket.h"

namespace zyn::test {

class DnsResponder {
 public:
  // silent: queries are received and never answered.
  explicit DnsResponder(std::vector<std::string> answers, bool silent = false)
      : answers_(std::move(answers)), silent_(silent) {
    fd_ = zyn::test::BindLoopback(SOCK_DGRAM | SOCK_CLOEXEC, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  int port() const { return port_; }
  int queries() const { return queries_; }
  // The names asked for, in order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      unsigned char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries_;
      std::size_t q = 12;  // the question's name, then type and class
      std::string name;
      while (q < static_cast<std::size_t>(n) && buf[q] != 0) {
        std::size_t l = buf[q];
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(buf) + q + 1, std::min<std::size_t>(l, n - q - 1));
        q += l + 1;
      }
      q += 5;
      {
        std::lock_guard lock(mu_);
        names_.push_back(name);
      }
      if (silent_ || q > static_cast<std::size_t>(n)) continue;
      std::string reply(reinterpret_cast<const char*>(buf), q);
      reply[2] = static_cast<char>(0x81);
      reply[3] = static_cast<char>(0x80);
      reply[6] = 0;
      reply[7] = static_cast<char>(answers_.size());
      for (const auto& a : answers_) {
        in_addr addr{};
        inet_pton(AF_INET, a.c_str(), &addr);
        reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
        reply.append(reinterpret_cast<const char*>(&addr), 4);
      }
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::vector<std::string> answers_;
  bool silent_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  mutable std::mutex mu_;
  std::vector<std::string> names_;
  std::thread thread_;
};

}  // namespace zyn::test
