// The dump exchange with the support FTP server: an FTP client connection over libcurl with
// the few operations the window needs, its connection settings, and the window's two
// actions (open a dump from the server, save the shown dump to it) behind a small
// interface for the dialogs, so that they run without a display.
//
// Every connection goes only where the host layer lets real traffic go
// (platform/Network.h), speaks plain FTP without a proxy, and refuses names holding a
// control character before anything is sent (they would end the command). The password
// never reaches a log line or an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"

namespace zyn::diag {

class ServerDumpDataCollection;

inline constexpr const char* ftpDir = "/zyndiagdmp";
inline constexpr const char* kFtpSettingsFileName = "ZynDiagFTP.json";
inline constexpr std::size_t kFtpBlockSize = 8192;

// Where the connection goes and who logs in. Kept in the settings file, never in the code.
struct FtpSettings {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  // Every request (listing, download, upload) ends once it takes longer than timeLimit or
  // moves fewer than lowSpeedBytes a second for lowSpeedSeconds: no server can hold the
  // window longer. Not in the settings file.
  long timeLimitSeconds = 1800;
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 60;

  FtpSettings() = default;
  FtpSettings(const FtpSettings&) = default;
  FtpSettings& operator=(const FtpSettings&) = default;
  ~FtpSettings();  // wipes the password
};

// The settings file `ZynDiagFTP.json` in the folder localAppDir:
//   { "host": text, "port": 1..65535, "user": text, "password": text }
// read only when it is a regular file of the current user that nobody else may read or
// write. When it is missing, the delivered one (`shipped`, in the resource folder) is copied
// there first, owner-only. OSError naming the reason (never a value) when it cannot be read.
FtpSettings readFtpSettings(const std::string& localAppDir, const std::string& shipped);

// A failed FTP step. reply() is the server's last reply code (0 when none came).
struct FtpError : Error {
  FtpError(const std::string& what, long reply) : Error(what), reply_(reply) {}
  long reply() const { return reply_; }

 private:
  long reply_;
};

// Called with each block moved.
using FtpBlockCallback = std::function<void(std::string_view block)>;

// One logged-in connection; the operations reuse it. Remote names are paths on the server
// ("/zyndiagdmp/x.zip"); a name relative to the login folder has no leading "/".
class FTP {
 public:
  // Connects and logs in (FtpError when either fails).
  explicit FTP(const FtpSettings& settings);
  virtual ~FTP();
  FTP(const FTP&) = delete;
  FTP& operator=(const FTP&) = delete;

  // The lines of the listing (LIST) of a folder, the login folder by default.
  virtual std::vector<std::string> get_dir_list(const std::string& folder = "");
  // The names of the name listing (NLST) of a folder.
  virtual std::vector<std::string> nlst(const std::string& folder);
  // True when the folder can be entered and listed; false when the server refuses it with a
  // 4xx or 5xx reply (a server may answer the listing of a missing folder with an empty
  // success, so the folder is entered first). Other failures raise.
  virtual bool dir_exists(const std::string& folder);
  virtual void mkd(const std::string& folder);
  // "TYPE I", then the size the server reports (SIZE).
  virtual std::uint64_t get_size(const std::string& name);
  // Uploads (STOR) the local file in blocks of blockSize bytes.
  virtual void store_binary(const std::string& name, const std::string& localFile,
                            std::size_t blockSize = kFtpBlockSize, const FtpBlockCallback& callBack = {});
  // The same for a regular file open for reading, sent from its start through the descriptor.
  virtual void store_binary(const std::string& name, int localFd, std::size_t blockSize = kFtpBlockSize,
                            const FtpBlockCallback& callBack = {});
  // Downloads (RETR) into localFile, written to a fresh file beside it and renamed over it
  // once complete; more than maxSize bytes fail the transfer and leave localFile as it was.
  virtual void retrieve_binary(const std::string& name, const std::string& localFile,
                               const FtpBlockCallback& callBack = {}, std::uint64_t maxSize = kDefaultMaxDownload);
  // The same into a file open for writing (the caller's fresh one), synced when complete.
  virtual void retrieve_binary(const std::string& name, int localFd, const FtpBlockCallback& callBack = {},
                               std::uint64_t maxSize = kDefaultMaxDownload);

  // Listings longer than this fail (they are outside input).
  static constexpr std::size_t kMaxListing = 16u << 20;
  static constexpr std::uint64_t kDefaultMaxDownload = std::uint64_t(8) << 30;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A connection with the settings; on any failure the traceback is logged and the result is
// none.
std::unique_ptr<FTP> OpenFTP(const std::shared_ptr<Logger>& logger, const FtpSettings& settings);

// ---- the window's two actions ----

// The dialogs the actions show; the window answers them with its own, the tests with
// scripted ones.
class ExchangeUI {
 public:
  virtual ~ExchangeUI() = default;
  virtual void errorBox(const std::string& text, const std::string& caption) = 0;
  virtual void infoBox(const std::string& text, const std::string& caption) = 0;
  // OK and Cancel; true for OK.
  virtual bool confirm(const std::string& text, const std::string& caption) = 0;
  // The chosen one of choices, none when cancelled.
  virtual std::optional<std::string> choose(const std::string& text, const std::string& caption,
                                            const std::vector<std::string>& choices) = 0;
  // The entered text, none when cancelled.
  virtual std::optional<std::string> enterText(const std::string& text, const std::string& caption,
                                               const std::string& proposed) = 0;
  virtual void busy(bool) {}
  // The collection changed: rebuild the tree.
  virtual void collectionChanged() {}
};

struct ExchangeEnv {
  std::shared_ptr<Logger> logger;
  std::function<std::unique_ptr<FTP>()> open;  // a new connection, or none
  std::string localDir = ".";                  // the current folder of the program
  std::uint64_t maxDownload = FTP::kDefaultMaxDownload;
};

inline constexpr const char* kFtpConnectError = "Unable to connect to FTP server. You are most likely behind a firewall.";

// The local name of a listed dump: its last path part, or none when that does not end in
// ".zip" (any case), holds a control character or a "\", or is "." or "..".
std::optional<std::string> ftpLocalName(const std::string& listed);
// The remote name of an entered one: ".zip" appended unless it ends so (any case), none when
// it holds "/", every character outside ASCII removed, below the dump folder.
std::optional<std::string> ftpRemoteName(const std::string& entered);

// Open from the FTP server: pick a dump of the folder, download it, load it into the
// collection. True when the collection was replaced.
bool openFromFTP(ExchangeUI& ui, const ExchangeEnv& env, ServerDumpDataCollection& collection);
// Save to the FTP server: the collection as tmp.zip in localDir, uploaded under the entered
// name. True when it was uploaded.
bool saveToFTP(ExchangeUI& ui, const ExchangeEnv& env, const ServerDumpDataCollection& collection,
               const std::string& proposedName);

}  // namespace zyn::diag
