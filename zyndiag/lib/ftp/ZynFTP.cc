/*
 * Moves dump archives between a local folder and an FTP server through libcurl, and runs the two
 * user actions built on that: opening a dump from the server and saving one to it. readFtpSettings
 * supplies the login; the FTP constructor resolves the host, logs in and keeps the curl handle for
 * later operations. Each request goes through prepare, which resets handle and transfer state,
 * then sets its own options and targets, then calls perform, so an FTP object can run only one
 * transfer at a time. Failures travel as exceptions until openFromFTP and saveToFTP log them and
 * return false.
 */
#include "zyndiag/lib/ftp/ZynFTP.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/Confined.h"
#include "platform/Host.h"
#include "platform/Network.h"
#include "platform/WinError.h"
#include "support/host/FileUtil.h"
#include "zyndiag/lib/report/serverDump.h"

namespace zyn::diag {

namespace {

namespace fs = std::filesystem;

// Limits both the delivered settings and the installed ones, in bytes.
constexpr std::size_t kMaxSettingsSize = 65536;
// Seconds, typed long because curl_easy_setopt is variadic and reads numeric options as long; a
// plain int would be passed with the wrong type.
constexpr long kConnectTimeoutS = 30;
constexpr long kResponseTimeoutS = 60;

// explicit_bzero is used because a compiler may drop an ordinary memset on memory that is about to
// be freed. The string keeps its length and then holds zero bytes.
void Wipe(std::string& s) { explicit_bzero(s.data(), s.size()); }

bool HasControl(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20,
  // and make every UTF-8 name count as holding a control character.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string Lower(std::string s) {
  // tolower is defined only for unsigned char values and EOF, hence the cast before the call.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithZip(const std::string& name) { return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".zip"; }

// Copies the delivered settings into place (below the folder held), owner-only from the start.
void InstallShipped(const platform::Root& folder, const std::string& shipped) {
  // The delivered file comes with the program, readable as the program is.
  std::ifstream from(LocalPath(shipped), std::ios::binary);
  if (!from) throw OSError(std::string("the delivered ") + kFtpSettingsFileName + " is missing");
  // One byte more than allowed, so that a file of exactly 65536 bytes can be told from a longer
  // one, which fills all 65537. The buffer is then cut to what was really read.
  std::string bytes(kMaxSettingsSize + 1, '\0');
  from.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(from.gcount()));
  if (bytes.size() > kMaxSettingsSize) {
    Wipe(bytes);
    throw OSError(std::string("the delivered ") + kFtpSettingsFileName + " is too large");
  }
  try {
    folder.replace(kFtpSettingsFileName, bytes, 0600);
  } catch (const platform::WinError& e) {
    Wipe(bytes);
    throw OSError(std::string("cannot write ") + kFtpSettingsFileName + ": " + e.detail());
  }
  Wipe(bytes);
}

// A new file below a folder held, under a fresh name beside the one it is for; removed
// unless it was renamed into place.
struct FreshFile {
  // Only a reference: the folder must outlive this object, so callers declare it first.
  const platform::Root& folder;
  // Empty once commit has renamed the file, which tells the destructor that there is nothing to
  // remove.
  std::string name;
  UniqueFd fd;

  FreshFile(const platform::Root& in, const std::string& target, mode_t mode) : folder(in) {
    static std::atomic<unsigned> counter{0};
    // A name that is taken (by anything, a planted link included) is passed over.
    for (int i = 0; i < 100 && fd.get() < 0; ++i) {
      // For "a.zip" in process 1234 the first name is "a.zip.~1234-0.tmp". The process number
      // keeps processes apart, and the shared atomic counter does so for threads and repeated
      // downloads.
      name = target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
      try {
        fd = folder.create(name, mode);
      } catch (const platform::WinError& e) {
        // Only a taken name leads to another try; any other failure would repeat with each name
        // and is reported at once.
        if (e.code() != platform::kErrorAlreadyExists) throw OSError("cannot write beside " + target + ": " + e.detail());
      }
    }
    if (fd.get() < 0) throw OSError("cannot write beside " + target + ": no free temporary name");
  }
  ~FreshFile() {
    if (name.empty()) return;
    // Errors are swallowed because an exception leaving a destructor ends the program, and this
    // one often runs while another exception is on its way.
    try {
      // Only the file made here goes: a name taken over meanwhile is left as it is.
      const std::optional<platform::FileIdentity> at = platform::IdentityAt(folder.fd(), name);
      if (at && *at == identity()) folder.removeFile(name);
    } catch (const std::exception&) {
    }
  }
  platform::FileIdentity identity() const {
    // Asked of the descriptor, not the name, so it describes the file created here whatever the
    // name refers to by now.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw OSError(std::string("cannot look at ") + name + ": " + std::strerror(errno));
    return {st.st_dev, st.st_ino};
  }
  // The file made here takes the target's name (replacing what is there; a link there is
  // replaced, not followed); OSError when its own name no longer names it.
  void commit(const std::string& target) {
    const std::optional<platform::FileIdentity> at = platform::IdentityAt(folder.fd(), name);
    if (!at || !(*at == identity())) throw OSError("cannot write " + target + ": its temporary file was replaced");
    // Both names lie in the same folder, so the rename replaces the target in one step and readers
    // see either the old file or the finished new one.
    if (::renameat(folder.fd(), name.c_str(), folder.fd(), target.c_str()) != 0)
      throw OSError("cannot write " + target + ": " + std::strerror(errno));
    name.clear();
  }
};

struct CurlGlobal {
  // Held as a static local of the FTP constructor, so it runs once, before the first handle is
  // made, even if several threads connect together.
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void CheckName(const std::string& name) {
  // FTP commands end at a line break, so a name holding one would be cut there and its rest sent
  // as a command of its own.
  if (HasControl(name)) throw FtpError("the remote name holds a control character", 0);
}

// A path on the server as the part of an address: each part percent-encoded, a leading "/"
// kept as "%2F" so that the path does not start from the login folder.
std::string UrlPath(CURL* curl, const std::string& path, bool folder) {
  CheckName(path);
  // "/a b/c" becomes "/%2Fa%20b/c" and "x/y.zip" becomes "/x/y.zip".
  std::string out = path.empty() || path[0] != '/' ? "/" : "/%2F";
  std::string joined;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // Empty parts are skipped, so "a//b" gives "a/b". The test is also needed for the escape call,
    // which takes a length of 0 to mean that it should measure the text itself and would encode
    // the rest of the path.
    if (next > pos) {
      char* esc = curl_easy_escape(curl, path.data() + pos, static_cast<int>(next - pos));
      if (!esc) throw FtpError("out of memory", 0);
      if (!joined.empty()) joined += '/';
      joined += esc;
      curl_free(esc);
    }
    pos = next + 1;
  }
  out += joined;
  // The closing slash makes curl list the folder instead of fetching a file of that name.
  if (folder && out.back() != '/') out += '/';
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Servers end lines with CR LF. "a\r\n\r\nb" gives "a" and "b": blank lines are dropped, and a
    // last line without a line break is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

// Each copy of the settings clears its own password, including the one held by the connection.
FtpSettings::~FtpSettings() { Wipe(password); }

FtpSettings readFtpSettings(const std::string& localAppDir, const std::string& shipped) {
  const fs::path target = LocalPath(localAppDir) / kFtpSettingsFileName;
  {
    const platform::Root folder = OpenRoot(localAppDir);
    // Installed only when absent, so settings already in place are kept. The inner scope closes
    // the folder before the file is read.
    if (!folder.exists(kFtpSettingsFileName)) InstallShipped(folder, shipped);
  }
  std::string bytes = ReadOwnerOnlyFile(target.string(), kMaxSettingsSize);
  // With exceptions turned off, malformed text gives a discarded value that is not an object, so
  // it is reported by the object check below.
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  Wipe(bytes);
  // Clears the parsed texts on every way out, the throws below included. It is declared after j
  // and is therefore destroyed before it, while the texts still exist.
  struct WipeJson {
    nlohmann::json& j;
    ~WipeJson() {
      if (j.is_object())
        for (auto& [key, v] : j.items())
          if (v.is_string()) Wipe(v.get_ref<std::string&>());
    }
  } wipe{j};
  if (!j.is_object()) throw OSError(std::string(kFtpSettingsFileName) + " is not a JSON object");
  FtpSettings s;
  // The first letter of the key selects the field to fill. That holds while the three letters
  // differ: a new key such as "path" would overwrite the password.
  for (const char* key : {"host", "user", "password"}) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
      throw OSError(std::string(kFtpSettingsFileName) + ": " + key + " is missing or not text");
    (key[0] == 'h' ? s.host : key[0] == 'u' ? s.user : s.password) = it->get<std::string>();
  }
  // The port may be left out, which keeps the default of FtpSettings. A quoted "21" or 21.0 is not
  // an integer in JSON and is refused.
  if (const auto it = j.find("port"); it != j.end()) {
    if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
      throw OSError(std::string(kFtpSettingsFileName) + ": port is not a number from 1 to 65535");
    s.port = static_cast<int>(it->get<long long>());
  }
  if (s.host.empty() || HasControl(s.host) || HasControl(s.user) || HasControl(s.password))
    throw OSError(std::string(kFtpSettingsFileName) + ": host, user or password is empty or holds a control character");
  return s;
}

// ---- the connection ----

struct FTP::Impl {
  FtpSettings settings;
  std::string base;  // "ftp://address:port"
  CURL* curl = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};

  // One transfer's state, read by the call-backs.
  std::string* body = nullptr;
  // OnWrite has three targets: with body set, data is gathered in memory up to bodyLimit;
  // otherwise it goes to outFd up to writeLimit; with neither, it is dropped. bodyTooLarge reports
  // either limit.
  std::size_t bodyLimit = 0;
  bool bodyTooLarge = false;
  int outFd = -1;
  std::uint64_t written = 0, writeLimit = 0;
  bool writeFailed = false;
  // Points at the caller's function, which need not outlive the call; prepare clears it before the
  // next request.
  const FtpBlockCallback* callBack = nullptr;
  int inFd = -1;
  std::size_t blockSize = kFtpBlockSize;
  std::vector<char> block;

  ~Impl() {
    // Still null when the constructor failed before it made the handle.
    if (curl) curl_easy_cleanup(curl);
  }

  // curl calls this through a plain function pointer, so it is static and gets the object as user
  // data. Returning less than was offered makes curl stop the transfer with a write error; the
  // flags set here tell perform the real cause.
  static size_t OnWrite(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view piece(data, size * n);
    if (self->body) {
      if (self->body->size() + piece.size() > self->bodyLimit) {
        self->bodyTooLarge = true;
        return 0;
      }
      self->body->append(piece);
      return piece.size();
    }
    if (self->outFd < 0) return piece.size();
    // Tested before writing, so the limit is never passed, not even by part of a piece.
    if (self->written + piece.size() > self->writeLimit) {
      self->bodyTooLarge = true;
      return 0;
    }
    std::size_t done = 0;
    while (done < piece.size()) {
      // A write may take only part of the data or be interrupted by a signal, so it is repeated
      // until the piece is done. The call-back sees only pieces that were written in full.
      const ssize_t w = ::write(self->outFd, piece.data() + done, piece.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        self->writeFailed = true;
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
    self->written += piece.size();
    if (self->callBack && *self->callBack) (*self->callBack)(piece);
    return piece.size();
  }

  static size_t OnRead(char* buffer, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    // The smaller of curl's buffer and the block size. store_binary sizes block to blockSize, so
    // the reads stay inside it. With blocks of 8192 and 65536 bytes offered, 8192 are sent per
    // call.
    const std::size_t room = std::min(size * n, self->blockSize);
    std::size_t got = 0;
    while (got < room) {  // whole blocks, as a buffered read gives them
      const ssize_t r = ::read(self->inFd, self->block.data() + got, room - got);
      if (r < 0 && errno == EINTR) continue;
      // Returning 0 would mean the end of the file and leave a cut-off upload looking complete, so
      // a read error aborts explicitly.
      if (r < 0) return CURL_READFUNC_ABORT;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    std::memcpy(buffer, self->block.data(), got);
    if (got > 0 && self->callBack && *self->callBack) (*self->callBack)(std::string_view(self->block.data(), got));
    return got;
  }

  // The options every request starts from; the handle keeps its connection across resets.
  void prepare(const std::string& path) {
    // Removes options such as UPLOAD, NOBODY or QUOTE that the previous request left on the
    // handle. Anything specific to a request must therefore be set after this method, not before.
    curl_easy_reset(curl);
    body = nullptr;
    bodyTooLarge = writeFailed = false;
    outFd = -1;
    callBack = nullptr;
    inFd = -1;
    errorText[0] = '\0';
    const std::string url = base + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // "*" matches all hosts, so proxy settings from the environment do not apply.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    // Limits the transfer as a whole, while the low-speed pair ends one that stays below the given
    // rate for the given number of seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    // Changes folder once per path part, which lets a leading "%2F" act as a step to the root of
    // its own.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    // Set for every request, since curl's default would print received data to standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  }

  long reply() {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Runs the prepared request; FtpError with curl's reason (which never holds the password).
  void perform(const std::string& what) {
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) return;
    // The flags come first because curl's own text would only speak of a failed write.
    if (bodyTooLarge) throw FtpError(what + ": the server sent more than allowed", reply());
    if (writeFailed) throw FtpError(what + ": the local file could not be written", reply());
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    throw FtpError(what + " failed: " + reason, reply());
  }

  std::string listing(const std::string& folder, bool namesOnly) {
    // An empty folder lists the login folder.
    prepare(folder.empty() ? "/" : UrlPath(curl, folder, true));
    if (namesOnly) curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    std::string out;
    body = &out;
    bodyLimit = kMaxListing;
    perform(namesOnly ? "NLST" : "LIST");
    return out;
  }
};

FTP::FTP(const FtpSettings& settings) : impl_(std::make_unique<Impl>()) {
  static CurlGlobal global;
  impl_->settings = settings;
  if (HasControl(settings.host) || settings.host.empty()) throw FtpError("not a host name", 0);
  const std::string name = platform::TrafficAddress(settings.host).value_or(settings.host);
  std::vector<std::string> resolved;
  try {
    // A failed lookup and an empty answer end the same way, in the FtpError below.
    resolved = platform::Current().resolveIPv4(name);
  } catch (const std::exception&) {
  }
  if (resolved.empty()) throw FtpError("could not resolve host " + settings.host, 0);
  // The check covers the very address that goes into base. curl is given that number rather than
  // the name, so no second lookup can lead to a different host.
  if (!platform::TrafficAllowed(resolved[0])) {
    platform::ReportRefusedTraffic("ftp", settings.host + " (" + resolved[0] + ")");
    throw FtpError("no route to host " + settings.host, 0);
  }
  impl_->base = "ftp://" + resolved[0] + ":" + std::to_string(settings.port);
  impl_->curl = curl_easy_init();
  if (!impl_->curl) throw FtpError("out of memory", 0);
  // Logging in: the connection stays open in the handle for the operations.
  impl_->prepare("/");
  // Logs in without transferring anything. A refused login throws from perform, so a constructed
  // FTP object has been logged in.
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  impl_->perform("Connecting to " + settings.host);
}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
FTP::~FTP() = default;

std::vector<std::string> FTP::get_dir_list(const std::string& folder) { return Lines(impl_->listing(folder, false)); }

std::vector<std::string> FTP::nlst(const std::string& folder) { return Lines(impl_->listing(folder, true)); }

bool FTP::dir_exists(const std::string& folder) {
  try {
    impl_->listing(folder, true);
    return true;
  } catch (const FtpError& e) {
    // A reply such as 550 means that the server answered and refused, which counts as absent.
    // Without a reply the code is 0, for instance after a lost connection, and the error goes on
    // to the caller.
    if (e.reply() >= 400 && e.reply() < 600) return false;
    throw;
  }
}

void FTP::mkd(const std::string& folder) {
  CheckName(folder);
  impl_->prepare("/");
  // curl does not copy this list, so it has to live until perform returns. The name goes into the
  // command unescaped, which is why CheckName runs first.
  std::unique_ptr<curl_slist, ListDeleter> quote(curl_slist_append(nullptr, ("MKD " + folder).c_str()));
  curl_easy_setopt(impl_->curl, CURLOPT_QUOTE, quote.get());
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  impl_->perform("MKD " + folder);
}

std::uint64_t FTP::get_size(const std::string& name) {
  impl_->prepare(UrlPath(impl_->curl, name, false));
  // Without a body curl asks for the size and fetches nothing. Binary mode is chosen because a
  // size in text mode may count converted line ends.
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(impl_->curl, CURLOPT_TRANSFERTEXT, 0L);
  impl_->perform("SIZE " + name);
  curl_off_t size = -1;
  curl_easy_getinfo(impl_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) throw FtpError("SIZE " + name + ": the server reported no size", impl_->reply());
  return static_cast<std::uint64_t>(size);
}

void FTP::store_binary(const std::string& name, const std::string& localFile, std::size_t blockSize,
                       const FtpBlockCallback& callBack) {
  if (blockSize == 0) throw UsageError("store_binary: a block size of 0");
  CheckName(name);
  // A file the caller names: opened once, and sent through that descriptor.
  UniqueFd in;
  try {
    in = OpenForReading(localFile);
  } catch (const std::exception& e) {
    throw OSError("cannot open " + localFile + ": " + e.what());
  }
  store_binary(name, in.get(), blockSize, callBack);
}

void FTP::store_binary(const std::string& name, int localFd, std::size_t blockSize, const FtpBlockCallback& callBack) {
  // With blocks of 0, OnRead would return 0 at once, which curl takes as the end of the file, and
  // an empty upload would result.
  if (blockSize == 0) throw UsageError("store_binary: a block size of 0");
  const std::string url = UrlPath(impl_->curl, name, false);
  struct stat st {};
  // Only a regular file has a size that can be announced below and can be rewound.
  if (::fstat(localFd, &st) != 0 || !S_ISREG(st.st_mode)) throw OSError("the file to upload is not a file");
  ::fcntl(localFd, F_SETFL, ::fcntl(localFd, F_GETFL) & ~O_NONBLOCK);
  // The caller may have read or written through this descriptor, so sending starts at the
  // beginning again. Its position is moved for the caller as well.
  if (::lseek(localFd, 0, SEEK_SET) < 0) throw OSError(std::string("cannot read the file to upload: ") + std::strerror(errno));
  impl_->prepare(url);
  impl_->inFd = localFd;
  impl_->blockSize = blockSize;
  impl_->block.assign(blockSize, '\0');
  impl_->callBack = &callBack;
  curl_easy_setopt(impl_->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(impl_->curl, CURLOPT_READFUNCTION, &Impl::OnRead);
  curl_easy_setopt(impl_->curl, CURLOPT_READDATA, impl_.get());
  curl_easy_setopt(impl_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  impl_->perform("STOR " + name);
}

void FTP::retrieve_binary(const std::string& name, const std::string& localFile, const FtpBlockCallback& callBack,
                          std::uint64_t maxSize) {
  CheckName(name);
  // The folder of the file the caller names is opened once; the file is made in it afresh.
  const fs::path target = LocalPath(localFile);
  // A bare file name has an empty parent, which stands for the current folder.
  const platform::Root folder = platform::Root::Open(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  FreshFile download(folder, target.filename().string(), 0600);
  retrieve_binary(name, download.fd.get(), callBack, maxSize);
  // Reached only when the transfer and the flush succeeded; otherwise the destructor removes the
  // partial file and the old target stays.
  download.commit(target.filename().string());
}

void FTP::retrieve_binary(const std::string& name, int localFd, const FtpBlockCallback& callBack,
                          std::uint64_t maxSize) {
  const std::string url = UrlPath(impl_->curl, name, false);
  impl_->prepare(url);
  impl_->outFd = localFd;
  impl_->written = 0;
  impl_->writeLimit = maxSize;
  impl_->callBack = &callBack;
  // Lets curl refuse early when the server announces a larger size; writeLimit catches data that
  // arrives without a true announcement. The cap keeps a limit above the signed range from turning
  // negative.
  curl_easy_setopt(impl_->curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                                                maxSize, static_cast<std::uint64_t>(INT64_MAX))));
  impl_->perform("RETR " + name);
  impl_->outFd = -1;
  // Brings out write errors that the system reports late, before a caller renames the file into
  // place.
  if (::fsync(localFd) != 0) throw OSError(std::string("cannot write the downloaded file: ") + std::strerror(errno));
}

std::unique_ptr<FTP> OpenFTP(const std::shared_ptr<Logger>& logger, const FtpSettings& settings) {
  try {
    return std::make_unique<FTP>(settings);
  } catch (const std::exception&) {
    logger->exception("Connecting to the FTP server " + settings.host + " failed", 0, true);
    return nullptr;
  }
}

// ---- the window's actions ----

std::optional<std::string> ftpLocalName(const std::string& listed) {
  // The server chooses this name and it becomes a local file, so only its last part counts:
  // "x/a.zip" and "../a.zip" both give "a.zip", while "a.txt" gives none.
  const std::size_t slash = listed.find_last_of('/');
  const std::string last = slash == std::string::npos ? listed : listed.substr(slash + 1);
  if (last == "." || last == ".." || !EndsWithZip(last) || HasControl(last) || last.find('\\') != std::string::npos)
    return std::nullopt;
  return last;
}

std::optional<std::string> ftpRemoteName(const std::string& entered) {
  std::string name = entered;
  // "job 1" becomes "job 1.zip" below ftpDir, and "A.ZIP" is kept as it is. Bytes from 0x80 up are
  // left out further down, so "Käse" is stored as "Kse.zip".
  if (!EndsWithZip(name)) name += ".zip";
  if (name.find('/') != std::string::npos) return std::nullopt;
  std::string remote = std::string(ftpDir) + "/";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x80) remote += c;
  return remote;
}

namespace {

constexpr const char* kSavedDumpName = "tmp.zip";

// A connection with the dump folder in place; none (after the box) when there is none.
std::unique_ptr<FTP> OpenWithFolder(ExchangeUI& ui, const ExchangeEnv& env) {
  std::unique_ptr<FTP> ftp = env.open();
  if (!ftp) {
    ui.errorBox(kFtpConnectError, "FTP Server Error");
    return nullptr;
  }
  // Done before any listing or upload, both of which need the folder to exist.
  if (!ftp->dir_exists(ftpDir)) ftp->mkd(ftpDir);
  return ftp;
}

// Ends the busy state in the destructor, so it is also lifted when loading throws.
struct Busy {
  ExchangeUI& ui;
  explicit Busy(ExchangeUI& u) : ui(u) { ui.busy(true); }
  ~Busy() { ui.busy(false); }
};

}  // namespace

bool openFromFTP(ExchangeUI& ui, const ExchangeEnv& env, ServerDumpDataCollection& collection) {
  try {
    std::unique_ptr<FTP> ftp = OpenWithFolder(ui, env);
    if (!ftp) return false;
    std::vector<std::string> names = ftp->nlst(ftpDir);
    // Descending without regard to case, so of names that carry a rising number or date of equal
    // length the newest comes first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) > Lower(b); });
    if (names.empty()) {
      ui.infoBox("No dumps found on FTP server.", "No FTP dumps");
      return false;
    }
    const std::optional<std::string> chosen = ui.choose("Select the dump to import.", "Select FTP Dump", names);
    if (!chosen) return false;
    const std::optional<std::string> local = ftpLocalName(*chosen);
    if (!local) {
      env.logger->error("The FTP server listed a name that is not a dump file: " + *chosen);
      return false;
    }
    const std::string remote = std::string(ftpDir) + "/" + *chosen;
    const std::uint64_t size = ftp->get_size(remote);
    // Saves a pointless download. The same limit is passed to retrieve_binary, because the size is
    // only what the server claims.
    if (size > env.maxDownload) {
      env.logger->error("The FTP dump " + *chosen + " is larger than " + FmtFileSize(env.maxDownload));
      return false;
    }
    env.logger->info("Retrieving FTP " + *chosen + " (" + FmtFileSize(size) + ")");
    const std::string path = (LocalPath(env.localDir) / *local).string();
    // A local file of that name (a saved dump, the window's own) is replaced only by a
    // download that loaded: until then the download stays under a name of its own, made
    // afresh in the current folder held open, and is loaded through its descriptor.
    const platform::Root folder = OpenRoot(env.localDir);
    FreshFile download(folder, *local, 0600);
    ftp->retrieve_binary(remote, download.fd.get(), {}, env.maxDownload);
    Busy busy(ui);
    // If loading throws, commit is not reached: the file already at path stays and the download is
    // removed.
    collection.loadOrKeep(platform::FdPath(download.fd.get()), path);
    ui.collectionChanged();
    // The collection is loaded by now, so failing to keep the file is logged and the result is
    // still true.
    try {
      download.commit(*local);
    } catch (const std::exception&) {
      env.logger->exception("Keeping the dump as " + path + " failed", 0, true);
    }
    return true;
  } catch (const std::exception&) {
    env.logger->exception("Opening a dump from the FTP server failed", 0, true);
    return false;
  }
}

bool saveToFTP(ExchangeUI& ui, const ExchangeEnv& env, const ServerDumpDataCollection& collection,
               const std::string& proposedName) {
  try {
    std::unique_ptr<FTP> ftp = OpenWithFolder(ui, env);
    if (!ftp) return false;
    const std::vector<std::string> listed = ftp->nlst(ftpDir);
    const std::optional<std::string> entered =
        ui.enterText("Please enter FTP name of the server dump", "FTP Dump Name", proposedName);
    if (!entered || entered->empty()) return false;
    const std::optional<std::string> remote = ftpRemoteName(*entered);
    if (!remote) {
      ui.errorBox("You specified a subdirectory (" + *entered + "), which is not allowed. Upload is canceled.",
                  "Sub directories not allowed");
      return false;
    }
    // Servers list the folder's names bare or with the folder.
    const std::string base = remote->substr(std::string(ftpDir).size() + 1);
    const bool exists = std::any_of(listed.begin(), listed.end(),
                                    [&](const std::string& n) { return n == *remote || n == base; });
    if (exists && !ui.confirm("Are you sure you want to override " + *remote + "?", "Overwrite FTP File")) return false;
    // The dump is saved in a folder of its own that only this user may write to, reached
    // through its descriptor; the file saved is opened there once, takes the name tmp.zip in
    // the current folder, and is sent through that descriptor: nothing put at tmp.zip
    // meanwhile is sent instead.
    const platform::Root folder = OpenRoot(env.localDir);
    platform::RemoveStaleStaging(folder, kSavedDumpName);
    // Declared outside the block because the descriptor is needed for the upload after the staging
    // folder is gone; an open descriptor keeps its file through the rename.
    UniqueFd saved;
    {
      platform::StagingFolder staging(folder, kSavedDumpName);
      collection.save(platform::FdPath(staging.folder().fd()) + "/" + kSavedDumpName,
                      (LocalPath(env.localDir) / kSavedDumpName).string());
      saved = staging.folder().openRead(kSavedDumpName);
      if (::renameat(staging.folder().fd(), kSavedDumpName, folder.fd(), kSavedDumpName) != 0)
        throw OSError(std::string("cannot write ") + kSavedDumpName + ": " + std::strerror(errno));
    }
    struct stat st {};
    // Taken from the descriptor that is sent, so the size logged belongs to the uploaded file.
    if (::fstat(saved.get(), &st) != 0) throw OSError(std::string("cannot look at ") + kSavedDumpName);
    env.logger->info("Uploading FTP " + *remote + " (" + FmtFileSize(static_cast<std::uint64_t>(st.st_size)) + ")");
    ftp->store_binary(*remote, saved.get(), kFtpBlockSize);
    env.logger->info("Finished uploading");
    return true;
  } catch (const std::exception&) {
    env.logger->exception("Saving the dump to the FTP server failed", 0, true);
    return false;
  }
}

}  // namespace zyn::diag
