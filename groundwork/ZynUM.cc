/*
 * Talks to the update portal over SOAP: it opens or reuses a session, lists updates, brackets
 * downloads with a start and an end call, and uploads files with their MD5. The constructor reads
 * the saved state first and then fetches the service description, from which the SOAP client is
 * built. The session record and the ids of active downloads share downloadLock_, and each change
 * to them is written to a JSON state file, so a later run can take both up again. connect comes
 * before the calls that pass the session, and disconnect keeps the session while downloads are
 * still listed.
 */
#include "groundwork/ZynUM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Confined.h"
#include "platform/Host.h"
#include "support/host/FileUtil.h"

namespace groundwork {

namespace {

using Json = nlohmann::ordered_json;

// Recurses with the depth counted from the caller's 0: a value at depth kMaxSoapDepth still
// converts, one level deeper throws. Dictionary keys become their text, so two keys with the same
// text end as one entry holding the later value. Kinds without a JSON counterpart are written as
// text and therefore read back as text.
Json ToJson(const zyn::Value& v, std::size_t depth) {
  if (depth > kMaxSoapDepth) throw zyn::ValueError("a value is nested too deeply");
  switch (v.kind()) {
    case zyn::Value::Kind::None: return nullptr;
    case zyn::Value::Kind::Bool: return v.asBool();
    case zyn::Value::Kind::Int: return v.asInt();
    case zyn::Value::Kind::Real: return v.asReal();
    case zyn::Value::Kind::Text: return v.asText();
    case zyn::Value::Kind::List:
    case zyn::Value::Kind::Tuple: {
      Json a = Json::array();
      for (const zyn::Value& item : v.items()) a.push_back(ToJson(item, depth + 1));
      return a;
    }
    case zyn::Value::Kind::Dict: {
      Json o = Json::object();
      for (const auto& [key, value] : v.asDict()) o[key.str()] = ToJson(value, depth + 1);
      return o;
    }
    default: return v.str();
  }
}

// The reverse of ToJson, with the same depth limit, so a deeply nested state file ends in an
// exception and not in an exhausted stack.
zyn::Value FromJson(const Json& j, std::size_t depth) {
  if (depth > kMaxSoapDepth) throw zyn::ValueError("nested too deeply");
  switch (j.type()) {
    case Json::value_t::null: return zyn::Value();
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>();
    // The JSON parser gives whole numbers without a minus sign this type and negative ones
    // number_integer, so both cases are needed: 5 arrives here, -5 above.
    case Json::value_t::number_unsigned: return zyn::Value(j.get<std::uint64_t>());
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::array: {
      zyn::List l;
      for (const Json& item : j) l.push_back(FromJson(item, depth + 1));
      return l;
    }
    case Json::value_t::object: {
      zyn::Dict d;
      for (const auto& [key, value] : j.items()) d.set(key, FromJson(value, depth + 1));
      return d;
    }
    default: throw zyn::ValueError("not a state value");
  }
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A record that is no dictionary, a missing key and a None value all give "", so callers need only
// one test for empty.
std::string TextField(const zyn::Value& record, const char* key) {
  if (!record.isDict()) return "";
  const zyn::Value* v = record.asDict().find(key);
  if (!v || v->isNone()) return "";
  return v->isText() ? v->asText() : v->str();
}

// 32 upper-case hexadecimal digits of the MD5 of what fd holds, read in pieces from its start.
std::string FileMD5(int fd, const std::string& shown) {
  // The offset belongs to the open descriptor, and an earlier reader may have moved it; without
  // the seek the sum could miss the beginning.
  if (::lseek(fd, 0, SEEK_SET) != 0) throw zyn::OSError("cannot read " + shown);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> buf(1048576);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal has failed without being an error of the file, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw zyn::OSError("cannot read " + shown);
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  return Md5Final(ctx.get());
}

// The folder holding path, held open, and the file's name in it.
std::pair<zyn::platform::Root, std::string> FolderOf(const std::string& path) {
  // Later steps use the name within the held folder and do not resolve the whole path again, so
  // they stay in the same folder even if a parent is renamed in between.
  zyn::platform::OpenedEntry e = zyn::platform::Current().openEntry(path);
  return {zyn::platform::Root(std::move(e.folder)), std::move(e.name)};
}

}  // namespace

// Ends the digest, so the context needs a new init before further use. Each byte gives two digits,
// high half first and leading zeros kept: 0xA7 becomes "A7" and 0x05 becomes "05".
std::string Md5Final(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

HttpTransport PortalTransport() {
  HttpTransport t;
  t.connectTimeoutS = kDefaultConnectTimeoutS;
  t.stallTimeoutS = kDefaultStallTimeoutS;
  t.deadlineS = kDefaultPortalCallTimeoutS;
  return t;
}

std::string ServiceEndpoint(const std::string& base) { return base + kServicePath; }
std::string ServiceDescriptionUrl(const std::string& base) { return ServiceEndpoint(base) + "?wsdl"; }

namespace {

// The description, fetched; HttpError for a failed transfer or an error status.
std::string FetchDescription(const std::string& base, const HttpTransport& transport) {
  HttpRequest req;
  req.url = ServiceDescriptionUrl(base);
  req.maxBody = 1u << 20;
  HttpResponse r = HttpPerform(req, transport);
  // An error status arrives as an ordinary response, so it is turned into an exception here; a 404
  // gives "HTTP Error 404".
  if (r.status >= 400) throw HttpError("HTTP Error " + std::to_string(r.status), true);
  return std::move(r.body);
}

}  // namespace

// Only tests that the service description can be fetched; no session is opened and the text is
// dropped. A failure is logged and returned as false, not thrown.
bool CheckConnection(const std::shared_ptr<zyn::Logger>& logger, const std::string& base,
                     const HttpTransport& transport) {
  const std::string url = ServiceDescriptionUrl(base);
  logger->debug("CheckConnection url: " + url);
  try {
    FetchDescription(base, transport);
    return true;
  } catch (const std::exception& e) {
    logger->error("Error connecting to " + url + ": " + e.what());
  }
  return false;
}

void CheckPeerAddress(const std::string& url, const std::string& base, bool upload) {
  const std::string scheme = Lower(UrlScheme(url));
  if (scheme != "http" && scheme != "https") throw HttpError("address refused: " + url, false);
  if (upload && scheme == "http" && Lower(UrlScheme(base)) == "https")
    throw HttpError("address refused (plain http under https): " + url, false);
}

// A missing size, another kind of value and malformed text all give 0. Text counts only if stoll
// used all of it: "1024" gives 1024, but "1024 KB" stops after 4 of 7 characters and gives 0.
// Empty or overflowing text makes stoll throw, which also ends in 0.
std::int64_t UMCUpdate::size() const {
  const zyn::Value* v = record_.find("size");
  if (!v) return 0;
  if (v->isInt()) return v->asInt();
  if (v->isText()) {
    try {
      std::size_t used = 0;
      const long long n = std::stoll(v->asText(), &used);
      if (used == v->asText().size()) return n;
    } catch (const std::exception&) {
    }
  }
  return 0;
}

// Tells a bad size from an absent one, which size() both reports as 0; an absent size is accepted.
// Text may hold only digits, at most 18 of them: the largest such number, 999999999999999999,
// still fits 64 bits, so size() cannot fail on overflow and pass its 0 off as valid. A negative
// integer is caught by the range test.
bool UMCUpdate::hasPlausibleSize() const {
  const zyn::Value* v = record_.find("size");
  if (!v || v->isNone()) return true;
  const bool whole = v->isInt() || (v->isText() && !v->asText().empty() &&
                                    v->asText().find_first_not_of("0123456789") == std::string::npos &&
                                    v->asText().size() <= 18);
  return whole && size() >= 0 && size() <= kMaxItemSize;
}

std::string UMCUpdate::text(const char* key) const { return TextField(zyn::Value(record_), key); }

std::string UMCUpdate::str() const { return "<UMCUpdate " + zyn::Value(record_).repr() + ">"; }

// Without a session the field is written as null, which readState takes as no session: an empty
// state gives {"session":null,"activeDownloads":[]}.
std::string StateToJson(const std::optional<zyn::Dict>& session, const std::vector<std::string>& active) {
  Json j = Json::object();
  j["session"] = session ? ToJson(zyn::Value(*session), 0) : Json(nullptr);
  j["activeDownloads"] = active;
  return j.dump();
}

UMDownloaderClient::UMDownloaderClient(std::shared_ptr<zyn::Logger> logger, std::string stateFile,
                                       std::string scratch, std::string base, UMConfig config, bool debugSoap)
    : logger_(std::move(logger)),
      stateFile_(std::move(stateFile)),
      scratch_(std::move(scratch)),
      base_(std::move(base)),
      config_(std::move(config)) {
  // Needs logger_ and stateFile_, which the initializer list has already set. The next statement
  // throws if the description cannot be fetched, so no client exists without a SOAP client.
  readState();
  soap_ = std::make_unique<SoapClient>(FetchDescription(base_, config_.transport), ServiceEndpoint(base_),
                                       config_.transport);
  if (debugSoap) {
    // The session id is a bearer token, and the identity values come from the settings
    // file, whose values never reach a log.
    std::vector<std::string> secret{"qvxSessionId", "sessionId"};
    // The description decides how the identity parameters are called, so their names are taken
    // from it and not from a fixed list.
    for (const SoapOperation& op : soap_->operations())
      if (op.name == "initialise")
        for (const SoapParameter& p : op.parameters) secret.push_back(p.name);
    soap_->setTrace(logger_, std::move(secret));
  }
}

UMDownloaderClient::~UMDownloaderClient() {
  // A subclass stops its threads first (they call its overrides); this is the last guard.
  alive_ = false;
  joinThreads();
}

// A missing folder or file quietly leaves the state as it is. Anything unreadable in the file
// gives a warning and an empty state, so a damaged file costs the session but does not stop the
// client.
void UMDownloaderClient::readState() {
  std::lock_guard lock(downloadLock_);
  try {
    std::pair<zyn::platform::Root, std::string> at;
    try {
      at = FolderOf(stateFile_);
    } catch (const zyn::platform::WinError& e) {
      // No folder yet: no state yet.
      if (e.code() == zyn::platform::kErrorPathNotFound || e.code() == zyn::platform::kErrorFileNotFound) return;
      throw;
    }
    const auto& [folder, name] = at;
    if (!folder.exists(name)) return;
    const std::string text = zyn::ReadRegularFile(folder, name, kMaxStateFileSize);
    const Json j = Json::parse(text);
    if (!j.is_object()) throw zyn::ValueError("not an object");
    // Both parts are read into locals first and moved to the members together, so a bad download
    // list cannot leave a new session beside old downloads.
    std::optional<zyn::Dict> session;
    std::vector<std::string> active;
    if (auto s = j.find("session"); s != j.end() && !s->is_null()) {
      if (!s->is_object()) throw zyn::ValueError("session is not a record");
      session = FromJson(*s, 0).asDict();
    }
    if (auto a = j.find("activeDownloads"); a != j.end() && !a->is_null())
      active = a->get<std::vector<std::string>>();
    session_ = std::move(session);
    activeDownloads_ = std::move(active);
  } catch (const std::exception&) {
    logger_->warning("Data file could not be read: " + stateFile_);
    session_.reset();
    activeDownloads_.clear();
  }
}

// Takes downloadLock_ again although addActiveDownload, removeActiveDownload and setSession
// already hold it, so the mutex has to stay a recursive one.
void UMDownloaderClient::saveState() {
  std::lock_guard lock(downloadLock_);
  // The text is complete before any file is touched.
  const std::string text = StateToJson(session_, activeDownloads_);
  try {
    // Written beside the state file in its held folder and renamed there: the session id
    // in it is a bearer token, so the file is always the owner's alone.
    const auto [folder, name] = FolderOf(stateFile_);
    const std::string tmp = name + ".tmp";
    // Removes what an interrupted run may have left, so that the file is created anew with mode
    // 0600.
    folder.removeFile(tmp);
    zyn::UniqueFd fd = folder.create(tmp, 0600);
    try {
      std::size_t done = 0;
      while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done until the whole
        // text is out.
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw zyn::OSError(std::strerror(errno));
        done += static_cast<std::size_t>(n);
      }
      // Closing can report a write error that came late, so it is checked before the rename.
      // release() gives up ownership first; otherwise the destructor would close the same number a
      // second time.
      if (::close(fd.release()) != 0) throw zyn::OSError(std::strerror(errno));
      // Up to this step the previous state file is untouched, so a failed write does not lose it.
      folder.rename(tmp, name);
    } catch (...) {
      folder.removeFile(tmp);
      throw;
    }
  } catch (const std::exception& e) {
    throw zyn::OSError("cannot write " + stateFile_ + ": " + e.what());
  }
}

std::optional<zyn::Dict> UMDownloaderClient::session() const {
  std::lock_guard lock(downloadLock_);
  return session_;
}

std::string UMDownloaderClient::sessionId() const {
  std::lock_guard lock(downloadLock_);
  return session_ ? TextField(zyn::Value(*session_), "qvxSessionId") : "";
}

std::vector<std::string> UMDownloaderClient::activeDownloads() const {
  std::lock_guard lock(downloadLock_);
  return activeDownloads_;
}

// The list in memory changes before the save: if saveState throws, the id stays listed for this
// run.
void UMDownloaderClient::addActiveDownload(const std::string& updateId) {
  std::lock_guard lock(downloadLock_);
  // A resumed download is already listed from the state file.
  if (std::find(activeDownloads_.begin(), activeDownloads_.end(), updateId) != activeDownloads_.end()) return;
  activeDownloads_.push_back(updateId);
  saveState();
}

// An id that is not listed is no error; the state is saved all the same.
void UMDownloaderClient::removeActiveDownload(const std::string& updateId) {
  std::lock_guard lock(downloadLock_);
  auto it = std::find(activeDownloads_.begin(), activeDownloads_.end(), updateId);
  if (it != activeDownloads_.end()) activeDownloads_.erase(it);
  saveState();
}

void UMDownloaderClient::setSession(std::optional<zyn::Dict> session) {
  std::lock_guard lock(downloadLock_);
  session_ = std::move(session);
  saveState();
}

// Without a session the argument is None, and the call is made all the same.
zyn::Value UMDownloaderClient::sessionArg() const {
  std::lock_guard lock(downloadLock_);
  return session_ ? zyn::Value(*session_) : zyn::Value();
}

zyn::Value UMDownloaderClient::call(const std::string& operation, const zyn::List& args) {
  return soap_->call(operation, args);
}

// A session taken from the state file is reused without asking the portal whether it still holds.
// Otherwise initialise is called, and its session is saved at once.
void UMDownloaderClient::connect() {
  if (session()) {
    logger_->debug("Re-using session: " + MaskSecret(sessionId()));
    return;
  }
  zyn::List identity;
  for (const SoapOperation& op : soap_->operations())
    if (op.name == "initialise")
      for (const SoapParameter& p : op.parameters) {
        // SOAP arguments are matched by position, so a parameter without a configured value sends
        // an empty string to keep its place: with parameters a, b, c and only a and c configured,
        // the list is a's value, "", c's value.
        auto it = config_.identity.find(p.name);
        identity.emplace_back(it == config_.identity.end() ? std::string() : it->second);
      }
  const zyn::Value result = call("initialise", identity);
  const zyn::Value* s = result.isDict() ? result.asDict().find("session") : nullptr;
  // A session record without an id is refused before it can be saved, since sessionId() would then
  // be empty as if there were no session.
  if (!s || !s->isDict() || TextField(*s, "qvxSessionId").empty())
    throw SoapError("initialise returned no session");
  setSession(s->asDict());
  logger_->debug("Created session: " + MaskSecret(sessionId()));
}

// Leaves the session open while a download is listed, because its download and end calls still
// need it. A failing release is logged and not thrown.
void UMDownloaderClient::disconnect() {
  std::string id;
  {
    // Only the window thread starts downloads, so the list cannot grow after this look;
    // the lock is not held over the call, which download threads would wait for.
    std::lock_guard lock(downloadLock_);
    if (!activeDownloads_.empty()) {
      zyn::List ids(activeDownloads_.begin(), activeDownloads_.end());
      logger_->debug("Not closing session: " + MaskSecret(sessionId()) + " (Downloads=" + zyn::Value(ids).repr() +
                     ")");
      return;
    }
    if (!session_) return;
    // Copied under the lock, as the release call below runs without it.
    id = sessionId();
  }
  logger_->debug("Close session: " + MaskSecret(id));
  try {
    call("release", {id});
  } catch (const SoapFault& f) {
    if (f.code() != kToleratedFault) logger_->error(std::string("Exception in release (") + f.what() + ")");
  } catch (const std::exception& e) {
    logger_->error(std::string("Exception in release (") + e.what() + ")");
  }
  // The session is dropped whether or not the portal accepted the release, so the next connect
  // asks for a new one.
  setSession(std::nullopt);
}

std::vector<UMCUpdate> UMDownloaderClient::getUpdateList(const std::string& productId, const std::string& releaseId,
                                                         const std::string& platform,
                                                         const std::string& languageFilter) {
  logger_->debug("getUpdateList " + productId + " " + releaseId + " " + platform);
  const zyn::Value result = call("getUpdateList", {sessionArg(), productId, releaseId, languageFilter, platform});
  const zyn::Value* updates = result.isDict() ? result.asDict().find("updates") : nullptr;
  std::vector<UMCUpdate> out;
  // An answer without updates is not an error: it is logged and gives an empty list. Entries that
  // are not records are skipped.
  if (updates && updates->isList() && !updates->asList().empty()) {
    for (const zyn::Value& u : updates->asList())
      if (u.isDict()) out.emplace_back(this, u.asDict());
    return out;
  }
  logger_->info("Empty getUpdateList: " + result.repr());
  return out;
}

// The type filter is applied here and is not sent to the portal; the portal's order is kept.
std::vector<UMCUpdate> UMDownloaderClient::getUpdateList2(const std::string& productId, const std::string& releaseId,
                                                          const std::string& platform,
                                                          const std::vector<std::string>& types) {
  std::vector<UMCUpdate> out;
  for (UMCUpdate& u : getUpdateList(productId, releaseId, platform))
    if (std::find(types.begin(), types.end(), u.type()) != types.end()) out.push_back(std::move(u));
  return out;
}

UMCUpdate UMDownloaderClient::getUpdate(const std::string& updateId) {
  const zyn::Value result = call("getUpdate", {sessionArg(), updateId});
  if (!result.isDict()) throw SoapError("getUpdate returned no update record");
  return UMCUpdate(this, result.asDict());
}

// The severity loop is the outer one, so the worst result wins wherever it stands: from INFO,
// WARNING, ERROR, ERROR the first ERROR is returned. Results of any other type are passed over,
// and no match gives no value. TextField returns "" for an entry that is no dictionary, so asDict
// only runs on real records.
std::optional<zyn::Dict> UMDownloaderClient::pickStatus(const zyn::Value& results, const char* operation) {
  if (!results.isList()) {
    logger_->error(std::string("Unexpected type in ") + operation);
    return std::nullopt;
  }
  logger_->debug(results.repr());
  for (const char* severity : {"ERROR", "WARNING", "INFO"})
    for (const zyn::Value& entry : results.asList())
      if (TextField(entry, "resultType") == severity) return entry.asDict();
  return std::nullopt;
}

std::optional<zyn::Dict> UMDownloaderClient::checkInstallStatus(const std::string& productId,
                                                                const std::string& releaseId,
                                                                const std::string& installType,
                                                                const std::string& countryName) {
  logger_->debug("checkInstallStatus session id " + MaskSecret(sessionId()));
  const zyn::Value result =
      call("checkInstallStatus", {sessionArg(), productId, releaseId, installType, countryName});
  // This operation wraps its list in a "results" field, while checkReleaseStatus returns the list
  // itself. An answer that is no dictionary is passed on as None, which pickStatus logs as an
  // unexpected type.
  return pickStatus(result.isDict() ? result.asDict().get("results") : zyn::Value(), "checkInstallStatus");
}

std::optional<zyn::Dict> UMDownloaderClient::checkReleaseStatus(const std::string& productId,
                                                                const std::string& releaseId,
                                                                const std::string& installType,
                                                                const std::string& countryName,
                                                                const std::string& flavour) {
  logger_->debug("checkReleaseStatus session id " + MaskSecret(sessionId()));
  const zyn::Value result =
      call("checkReleaseStatus", {sessionArg(), productId, releaseId, installType, countryName, flavour});
  return pickStatus(result, "checkReleaseStatus");
}

zyn::Dict UMDownloaderClient::sessionMeta(const std::string& key, const std::string& value) {
  return zyn::Dict{{"key", key}, {"value", value}};
}

zyn::List UMDownloaderClient::sessionMetaList(const MetaItems& items) {
  zyn::List l;
  for (const auto& [k, v] : items) l.emplace_back(sessionMeta(k, v));
  return l;
}

// Sends the items one by one. SOAP faults are dealt with in setSessionMetaItem and do not stop the
// loop; another exception ends it, so the items after the failing one are not sent, and the log
// shows the whole list.
void UMDownloaderClient::setSessionMeta(const MetaItems& items) {
  try {
    for (const auto& [k, v] : items) setSessionMetaItem(k, v);
  } catch (const std::exception&) {
    zyn::List shown;
    for (const auto& [k, v] : items) shown.push_back(zyn::Value::tuple({k, v}));
    logger_->exception("Error setSessionMeta : " + zyn::Value(shown).repr());
  }
}

// A fault is logged unless it has the tolerated code; a transport error goes on to the caller.
void UMDownloaderClient::setSessionMetaItem(const std::string& key, const std::string& value) {
  const std::string id = sessionId();
  logger_->debug("Call setSessionMetaItem: session id " + MaskSecret(id) + " " + key + "=" + value);
  try {
    call("setSessionMetaItem", {id, key, value});
  } catch (const SoapFault& f) {
    if (f.code() != kToleratedFault) logger_->error(f.what());
  }
}

// Works in three steps: startUpload gives an address and an upload id, the file goes there over
// HTTP, and endUpload sends its MD5. A failed step is logged and gives no value, and this includes
// the missing session, whose exception is thrown inside the try.
std::optional<zyn::Value> UMDownloaderClient::uploadFileData(const std::string& uploadType, const std::string& path) {
  logger_->info("Upload " + uploadType + " " + path);
  try {
    if (!session()) throw zyn::UsageError("no open session");
    const zyn::Value started = call("startUpload", {sessionArg(), uploadType});
    const std::string url = TextField(started, "url");
    if (url.empty()) {
      logger_->debug("Error in startUpload resonse " + started.repr());
      return std::nullopt;
    }
    // The address comes from the portal's answer, so it is checked before the file is opened or
    // anything is sent to it.
    CheckPeerAddress(url, base_, true);
    const std::string uploadSessionId = TextField(started, "uploadSessionId");
    // Sent and summed through the one descriptor opened in the held folder, so that what
    // is sent is what the sum describes, whatever is renamed over the name meanwhile.
    const auto [folder, name] = FolderOf(path);
    // Has to stay open until endUpload's arguments are built: the transfer reads the file through
    // this descriptor's path, and FileMD5 reads it again afterwards.
    const zyn::UniqueFd file = folder.openRead(name);
    HttpRequest req;
    req.url = AppendQuery(url, "uploadSessionId", uploadSessionId);
    req.upload = HttpRequest::FilePart{zyn::platform::FdPath(file.get()), "uploadFile", name,
                                       "application/octet-stream"};
    req.maxBody = 1u << 20;
    const HttpResponse answer = HttpPerform(req, config_.transport);
    // Only 200 counts as success, so another 2xx status also ends the upload without endUpload.
    // Line breaks in the answer are escaped to keep it on one log line.
    if (answer.status != 200) {
      logger_->error("Error with upload " + zyn::EscapeLineBreaks(answer.body));
      return std::nullopt;
    }
    return call("endUpload", {sessionArg(), uploadSessionId, FileMD5(file.get(), path)});
  } catch (const std::exception&) {
    logger_->exception("Exception in uploadFileData");
  }
  return std::nullopt;
}

void UMDownloaderClient::listSOAPmethods(const std::shared_ptr<zyn::Logger>& logger) const {
  logger->info("SOAP methods");
  logger->inc();
  for (const SoapOperation& op : soap_->operations()) {
    std::string params;
    // The separator is added only once params holds something: two parameters of type string named
    // a and b give "string: a, string: b".
    for (const SoapParameter& p : op.parameters) params += (params.empty() ? "" : ", ") + p.type + ": " + p.name;
    logger->info(op.name + "(" + params + ")");
  }
  logger->dec();
}

// Returns the portal's download record, which endDownload sends back later. The list of active
// downloads is not touched here; addActiveDownload does that.
zyn::Dict UMDownloaderClient::startDownload(const UMCUpdate& update) {
  const zyn::Value result = call("startDownload", {sessionArg(), update.record()});
  const zyn::Value* d = result.isDict() ? result.asDict().find("qvxDownload") : nullptr;
  if (!d || !d->isDict()) throw SoapError("startDownload returned no download record");
  return d->asDict();
}

// A failure is logged as an error and not thrown, so the caller's own clean-up goes on.
void UMDownloaderClient::endDownload(const zyn::Dict& download) {
  try {
    call("endDownload", {sessionArg(), download});
  } catch (const std::exception&) {
    logger_->exception("Exception in endDownload", 0, true);
  }
}

}  // namespace groundwork
