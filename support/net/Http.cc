/*
 * Runs one blocking HTTP or HTTPS transfer on libcurl and turns its outcome into a response or an
 * HttpError. HttpPerform splits the address, has Destination resolve and check it, and pins the
 * connection to that result. While curl runs, it calls OnHeader, OnBody and OnProgress, which
 * share one Transfer: they collect the answer there, or set a flag and make curl abort. After the
 * transfer HttpPerform reads those flags before curl's own code, because the flags hold the actual
 * reason.
 */
#include "support/net/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Host.h"
#include "platform/Network.h"
#include "support/core/Logger.h"

namespace groundwork {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The static is initialised once, even with several threads calling, so curl's global set-up is
// finished before the first handle is made.
void EnsureCurl() { static CurlGlobal global; }

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

struct Target {
  std::string scheme, host, port;
};

Target ParseTarget(const std::string& url) {
  if (url.find('\0') != std::string::npos) throw HttpError("the address holds a NUL", false);
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw HttpError("not an address: " + url, false);
  Target t{UrlPart(u.get(), CURLUPART_SCHEME), UrlPart(u.get(), CURLUPART_HOST),
           UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (t.scheme != "http" && t.scheme != "https") throw HttpError("scheme not allowed: " + t.scheme, false);
  if (t.host.empty()) throw HttpError("no host in the address", false);
  return t;
}

// The address the transfer goes to: the host's traffic address, within the allowed ranges.
std::string Destination(const Target& t) {
  // A resolver exception and an empty result end in the same error. Only the first address is
  // checked and returned, so no other address of the name may be used for the connection.
  const std::string name = zyn::platform::TrafficAddress(t.host).value_or(t.host);
  std::vector<std::string> resolved;
  try {
    resolved = zyn::platform::Current().resolveIPv4(name);
  } catch (const std::exception&) {
  }
  if (resolved.empty()) throw HttpError("could not resolve host: " + t.host, false);
  if (!zyn::platform::TrafficAllowed(resolved[0])) {
    zyn::platform::ReportRefusedTraffic("http", t.host + " (" + resolved[0] + ")");
    throw HttpError("no route to host " + t.host, false);
  }
  return resolved[0];
}

// What the callbacks and HttpPerform share during one transfer. It lives on HttpPerform's stack,
// which suffices because curl_easy_perform returns only when the transfer is over. The flags
// record why a callback aborted.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  bool answered = false;
  HttpResponse response;
  bool tooLarge = false;
  bool stopped = false;
  bool stalled = false;
  bool late = false;
  int stallTimeoutS = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Bytes moved either way, and when that last changed: curl's own low-speed check does not
  // cover the wait for an answer that never starts.
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point lastMove;
};

// Curl calls this about once a second even when nothing moves, so the limits also hold while
// waiting; a nonzero result aborts the transfer. With a deadline of 60 s, a peer sending one byte
// every 10 s keeps resetting lastMove but is still cut off by the deadline.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->proceed && !t->request->proceed()) {
    t->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (t->deadline && now > *t->deadline) {
    t->late = true;
    return 1;
  }
  // moved starts at -1, so the first call counts as a change even with 0 bytes and starts the
  // stall clock afresh.
  if (down + up != t->moved) {
    t->moved = down + up;
    t->lastMove = now;
  } else if (now - t->lastMove > std::chrono::seconds(t->stallTimeoutS)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view piece(data, size * n);
  if (t->request->sink) {
    if (!t->request->sink(piece)) {
      t->stopped = true;
      return 0;
    }
    return piece.size();
  }
  // Checked before appending, so the body held never exceeds maxBody. With a limit of 10 and 8
  // bytes held, a piece of 2 fits and one of 3 aborts; returning fewer bytes than were given is
  // what tells curl to fail.
  if (t->response.body.size() + piece.size() > t->request->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->response.body.append(piece);
  return piece.size();
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() && !t->answered && t->request->onAnswer) {
    // The end of an answer's headers; an interim (1xx) answer is not the answer.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // After a 100 and then a 200 answer, onAnswer runs only at the blank line that ends the 200's
    // headers.
    if (status >= 200) {
      t->answered = true;
      if (!t->request->onAnswer(status, t->response.headers)) {
        t->stopped = true;
        return 0;
      }
    }
  } else if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();  // an interim answer's headers are not the answer's
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // The full size counts, line end included; a smaller number would abort the transfer.
  return size * n;
}

}  // namespace

HttpError::HttpError(const std::string& what, bool reached, bool stalled)
    : std::runtime_error(zyn::EscapeLineBreaks(what)), reached_(reached), stalled_(stalled) {}

std::string UrlScheme(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (url.find('\0') != std::string::npos || !u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  return UrlPart(u.get(), CURLUPART_SCHEME);
}

std::string AppendQuery(const std::string& url, const std::string& name, const std::string& value) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string pair = name + "=" + value;
  if (url.find('\0') != std::string::npos || pair.find('\0') != std::string::npos || !u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
    throw HttpError("not an address: " + url, false);
  return UrlPart(u.get(), CURLUPART_URL);
}

HttpResponse HttpPerform(const HttpRequest& request, const HttpTransport& transport) {
  EnsureCurl();
  const Target target = ParseTarget(request.url);
  const std::string address = Destination(target);

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("cannot start a transfer", false);
  CURL* c = curl.get();
  Transfer t;
  t.request = &request;
  t.curl = c;
  t.stallTimeoutS = transport.stallTimeoutS;
  t.lastMove = std::chrono::steady_clock::now();
  if (transport.deadlineS > 0) t.deadline = t.lastMove + std::chrono::seconds(transport.deadlineS);
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> resolve(
      curl_slist_append(nullptr, (target.host + ":" + target.port + ":" + address).c_str()));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // No "Expect: 100-continue" round trip before a body.
  for (const std::string& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::unique_ptr<curl_mime, MimeDeleter> mime;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect could lead to a host that Destination has not checked; a 302 is returned to the
  // caller as the answer.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string roots;
  if (auto r = zyn::platform::Current().local().trustedRoots()) {
    roots = r->string();
    curl_easy_setopt(c, CURLOPT_CAINFO, roots.c_str());
    // Clears curl's default certificate directory, which could otherwise add roots beyond the
    // given file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(transport.connectTimeoutS));
  // Without this curl would not call OnProgress, and proceed, the deadline and the stall limit
  // would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.upload) {
    mime.reset(curl_mime_init(c));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, request.upload->partName.c_str());
    if (curl_mime_filedata(part, request.upload->path.c_str()) != CURLE_OK)
      throw HttpError("cannot read " + request.upload->path, false);
    // Must follow curl_mime_filedata, which sets the file name sent to the one taken from the
    // local path.
    curl_mime_filename(part, request.upload->fileName.c_str());
    curl_mime_type(part, request.upload->contentType.c_str());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.post) {
    // The explicit size lets the body hold NUL bytes. Curl does not copy the data, so request.body
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // Stays 0 when no status line arrived, which the errors below use to tell whether a server was
  // reached.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (t.tooLarge) throw HttpError("the answer is larger than " + std::to_string(request.maxBody) + " bytes", true);
  if (t.stopped) throw HttpError("transfer stopped", true);
  // Like a connection that fails: the portal did not answer in time.
  if (t.late)
    throw HttpError("no complete answer within " + std::to_string(transport.deadlineS) + " s from " + target.host,
                    false, true);
  if (t.stalled)
    throw HttpError("no data for " + std::to_string(transport.stallTimeoutS) + " s from " + target.host, status != 0,
                    true);
  if (rc != CURLE_OK) {
    const std::string reason = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    throw HttpError(reason, status != 0);
  }
  t.response.status = status;
  // The response is a member of t, so without the move its body would be copied.
  return std::move(t.response);
}

}  // namespace groundwork
