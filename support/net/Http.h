// HTTP and HTTPS transfers on libcurl: the wizard's portal client (the service description,
// the SOAP calls, uploads and downloads) and the diagnostics program's address probes. Every
// transfer:
// - goes only where the host layer lets real traffic go (platform/Network.h): the host of
//   the address is reached at its traffic address, and one outside ZYN_NET_ALLOW is refused
//   as unreachable before any connection;
// - speaks http or https only, follows no redirect and uses no proxy, whatever the
//   environment says;
// - over HTTPS checks the server's chain against the local host's trusted roots
//   (platform::Host::trustedRoots) and its name against the certificate;
// - gives up when connecting takes longer than the connect time-out, when no byte arrives
//   for the stall time-out, or, with a deadline, when the whole transfer takes longer (a
//   peer that trickles is never silent).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace groundwork {

struct HttpTransport {
  int connectTimeoutS = 30;
  int stallTimeoutS = 300;
  int deadlineS = 0;  // 0: none
};

// A transfer that did not end in an HTTP answer. `reached` is false when the request never
// reached a server (refused destination, name, connection or TLS failure).
class HttpError : public std::runtime_error {
 public:
  // The text may hold what a peer sent (an address, a reason): its line breaks are escaped.
  HttpError(const std::string& what, bool reached, bool stalled = false);
  bool reached() const { return reached_; }
  // No byte arrived for the stall time-out, or the deadline passed.
  bool stalled() const { return stalled_; }

 private:
  bool reached_, stalled_;
};

struct HttpRequest {
  std::string url;
  bool post = false;
  std::string body;                  // a POST's body (ignored with uploadFile)
  std::vector<std::string> headers;  // "Name: value"
  // A multipart/form-data POST with one file part.
  struct FilePart {
    std::string path;  // native path of the file
    std::string partName, fileName, contentType;
  };
  std::optional<FilePart> upload;
  // Bodies longer than this fail the transfer (answers are outside input).
  std::size_t maxBody = 16u << 20;
  // When set, the body goes here piece by piece instead of into the answer, unbounded;
  // returning false stops the transfer (HttpError, reached).
  std::function<bool(std::string_view)> sink;
  // Called once with the answer's status and headers when they are complete, before any
  // piece reaches the sink; returning false stops the transfer.
  std::function<bool(long, const std::vector<std::pair<std::string, std::string>>&)> onAnswer;
  // Asked while the transfer waits or moves; returning false stops it (HttpError, reached).
  std::function<bool()> proceed;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
};

// The scheme of an address in lower case ("http", "https"), or "" when it does not read as
// an absolute address.
std::string UrlScheme(const std::string& url);

// The address with name=value (percent-encoded) added to its query; HttpError when it is
// not an address.
std::string AppendQuery(const std::string& url, const std::string& name, const std::string& value);

// Performs the transfer; any HTTP status is an answer. Failures throw HttpError.
HttpResponse HttpPerform(const HttpRequest& request, const HttpTransport& transport);

}  // namespace groundwork
