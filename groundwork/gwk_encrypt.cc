#include "groundwork/gwk_encrypt.h"

#include "groundwork/gwk_settings_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "platform/Confined.h"
#include "platform/Host.h"
#include "platform/Text.h"
#include "support/host/FileUtil.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// AES Crypt, version 2:
//   "AES" 02 00
//   extensions: u16 big-endian length, then "IDENTIFIER" NUL contents; a length 0 ends them
//   IV 1 (16)
//   AES-256-CBC under the key and IV 1 of IV 2 (16) + data key (32); their HMAC-SHA256 (32)
//   AES-256-CBC under the data key and IV 2 of the data, a partial last block filled up
//   plain length % 16 (1); HMAC-SHA256 under the data key of the encrypted data (32)
// key: 32 bytes of IV 1 and zeros, then kKeyRounds times SHA-256 of themselves followed by
// the password in UTF-16LE.
constexpr unsigned char kMagic[] = {'A', 'E', 'S', 2, 0};
constexpr std::string_view kCreatedById = "CREATED_BY";
constexpr std::string_view kCreatedBy = "Groundwork";
constexpr std::size_t kSpareExtension = 128;  // zero bytes left for later use
constexpr std::size_t kBlock = 16, kIvSize = 16, kKeySize = 32, kMacSize = 32;
constexpr std::size_t kKeysSize = kIvSize + kKeySize;  // IV 2 and the data key
constexpr std::size_t kTrailerSize = 1 + kMacSize;
constexpr int kKeyRounds = 8192;

// Every failure inside one call; its text is the debug reason (never a secret).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string SysReason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string OpenSSLReason(const char* what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

void Check(int ok, const char* what) {
  if (ok != 1) throw Failure(OpenSSLReason(what));
}

// Key material and the password, wiped when they go.
template <std::size_t N>
struct Secret {
  std::array<unsigned char, N> b{};
  ~Secret() { OPENSSL_cleanse(b.data(), N); }
  unsigned char* data() { return b.data(); }
};
struct SecretText {
  std::string s;
  ~SecretText() { OPENSSL_cleanse(s.data(), s.size()); }
};

using Fd = zyn::UniqueFd;

// The folder holding path, opened as the host opens it, and the name in it.
zyn::platform::OpenedEntry EntryOf(const std::string& path, const std::string& failure) {
  try {
    return zyn::platform::Current().openEntry(path);
  } catch (const std::exception& e) {
    throw Failure(failure + " " + path + ": " + e.what());
  }
}

// The input, opened in its held folder. followLink: a link at the file itself is followed
// (a file the user names); otherwise it is refused (a file the program wrote).
class Input {
 public:
  Input(const std::string& path, bool followLink) : path_(path) {
    const zyn::platform::OpenedEntry e = EntryOf(path, "cannot open");
    fd_.reset(::openat(e.folder.get(), e.name.c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW)));
    if (fd_.get() < 0) throw Failure(SysReason("cannot open " + path_));
    // A second name may be a file from outside linked in.
    struct stat st {};
    if (!followLink && (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1))
      throw Failure("cannot open " + path_ + ": not a regular file of one name");
  }
  // Up to n bytes; fewer only at the end of the file.
  std::size_t read(unsigned char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd_.get(), buf + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Failure(SysReason("cannot read " + path_));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }
  void readExact(unsigned char* buf, std::size_t n) {
    if (read(buf, n) != n) throw Failure(path_ + ": file ends early");
  }

 private:
  std::string path_;
  Fd fd_;
};

// The output, written under a temporary name in its held folder (owner-only) and renamed
// there onto its name by commit(); removed when it goes uncommitted.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& target) : target_(target) {
    zyn::platform::OpenedEntry e = EntryOf(target, "cannot create");
    folder_ = zyn::platform::Root(std::move(e.folder));
    name_ = std::move(e.name);
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < 100 && fd_.get() < 0; ++i) {
      std::string temp = ".gwk_encrypt." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      try {
        fd_ = folder_.create(temp, 0600);
        temp_ = std::move(temp);
      } catch (const zyn::platform::WinError& err) {
        // A name that is taken (a planted link included) is passed over.
        if (err.code() != zyn::platform::kErrorAlreadyExists)
          throw Failure("cannot create a file beside " + target_ + ": " + err.what());
      }
    }
    if (fd_.get() < 0) throw Failure("cannot create a file beside " + target_);
  }
  ~PendingOutput() {
    fd_.reset();
    if (!temp_.empty()) {
      try {
        folder_.removeFile(temp_);
      } catch (const std::exception&) {
      }
    }
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  void write(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_.get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw Failure(SysReason("cannot write " + temp_));
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  void write(const Bytes& b) { write(b.data(), b.size()); }
  void commit() {
    if (::close(fd_.release()) != 0) throw Failure(SysReason("cannot write " + temp_));
    try {
      folder_.rename(temp_, name_);
    } catch (const std::exception& e) {
      throw Failure("cannot replace " + target_ + ": " + e.what());
    }
    temp_.clear();
  }

 private:
  std::string target_;
  zyn::platform::Root folder_;
  std::string name_, temp_;
  Fd fd_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// AES-256-CBC without the cipher's padding: callers hand it whole blocks in the end.
class Cbc {
 public:
  Cbc(const unsigned char* key, const unsigned char* iv, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_) throw Failure(OpenSSLReason("cipher"));
    Check(EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0), "cipher");
    Check(EVP_CIPHER_CTX_set_padding(ctx_.get(), 0), "cipher");
  }
  // out must hold n + kBlock bytes; gives the bytes written.
  std::size_t update(const unsigned char* in, std::size_t n, unsigned char* out) {
    int len = 0;
    Check(EVP_CipherUpdate(ctx_.get(), out, &len, in, static_cast<int>(n)), "cipher");
    return static_cast<std::size_t>(len);
  }
  void finish() {
    unsigned char rest[kBlock];
    int len = 0;
    Check(EVP_CipherFinal_ex(ctx_.get(), rest, &len), "cipher");
    if (len != 0) throw Failure("cipher: unexpected final block");
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
};

class HmacSha256 {
 public:
  explicit HmacSha256(const unsigned char* key) : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
    if (mac_) ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
    if (!ctx_) throw Failure(OpenSSLReason("HMAC"));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    Check(EVP_MAC_init(ctx_.get(), key, kKeySize, params), "HMAC");
  }
  void update(const unsigned char* p, std::size_t n) { Check(EVP_MAC_update(ctx_.get(), p, n), "HMAC"); }
  std::array<unsigned char, kMacSize> final() {
    std::array<unsigned char, kMacSize> out{};
    std::size_t len = 0;
    Check(EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()), "HMAC");
    if (len != kMacSize) throw Failure("HMAC: unexpected length");
    return out;
  }

 private:
  std::unique_ptr<EVP_MAC, MacFree> mac_;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
};

Secret<kKeySize> DeriveKey(const unsigned char* iv1, const std::string& password) {
  SecretText utf16{zyn::platform::Utf8ToUtf16Le(password)};
  Secret<kKeySize> key;
  std::memcpy(key.data(), iv1, kIvSize);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) throw Failure(OpenSSLReason("SHA-256"));
  const EVP_MD* sha256 = EVP_sha256();
  for (int i = 0; i < kKeyRounds; ++i) {
    Check(EVP_DigestInit_ex(ctx.get(), sha256, nullptr), "SHA-256");
    Check(EVP_DigestUpdate(ctx.get(), key.data(), kKeySize), "SHA-256");
    Check(EVP_DigestUpdate(ctx.get(), utf16.s.data(), utf16.s.size()), "SHA-256");
    Check(EVP_DigestFinal_ex(ctx.get(), key.data(), nullptr), "SHA-256");
  }
  return key;
}

void Random(unsigned char* p, std::size_t n) { Check(RAND_bytes(p, static_cast<int>(n)), "random bytes"); }

void PutExtension(Bytes& out, std::string_view id, const Bytes& contents) {
  const std::size_t len = id.size() + 1 + contents.size();
  out.push_back(static_cast<unsigned char>(len >> 8));
  out.push_back(static_cast<unsigned char>(len & 0xFF));
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
  out.insert(out.end(), contents.begin(), contents.end());
}

SecretText Password() {
  std::optional<std::string> pw = read_report_password();
  if (!pw) throw Failure("no report password in the settings file");
  return SecretText{std::move(*pw)};
}

void Encrypt(const std::string& input, const std::string& output) {
  const SecretText password = Password();
  Input in(input, false);

  unsigned char iv1[kIvSize];
  Secret<kKeysSize> keys;  // IV 2, then the data key
  Random(iv1, kIvSize);
  Random(keys.data(), kKeysSize);
  const unsigned char* iv2 = keys.data();
  const unsigned char* dataKey = keys.data() + kIvSize;

  Bytes head(kMagic, kMagic + sizeof kMagic);
  PutExtension(head, kCreatedById, Bytes(kCreatedBy.begin(), kCreatedBy.end()));
  // The spare extension is all zeros: its length, then 128 zero bytes.
  head.push_back(0);
  head.push_back(static_cast<unsigned char>(kSpareExtension));
  head.insert(head.end(), kSpareExtension, 0);
  head.push_back(0);
  head.push_back(0);
  head.insert(head.end(), iv1, iv1 + kIvSize);
  {
    Secret<kKeySize> key = DeriveKey(iv1, password.s);
    unsigned char sealed[kKeysSize + kBlock];
    Cbc seal(key.data(), iv1, true);
    if (seal.update(keys.data(), kKeysSize, sealed) != kKeysSize) throw Failure("cipher: short output");
    seal.finish();
    HmacSha256 mac(key.data());
    mac.update(sealed, kKeysSize);
    const auto tag = mac.final();
    head.insert(head.end(), sealed, sealed + kKeysSize);
    head.insert(head.end(), tag.begin(), tag.end());
  }

  PendingOutput out(output);
  out.write(head);
  Cbc cbc(dataKey, iv2, true);
  HmacSha256 mac(dataKey);
  Bytes plain(kBufferSize), sealed(kBufferSize + kBlock);
  std::uint64_t total = 0;
  auto put = [&](const unsigned char* p, std::size_t n) {
    const std::size_t len = cbc.update(p, n, sealed.data());
    mac.update(sealed.data(), len);
    out.write(sealed.data(), len);
  };
  for (;;) {
    const std::size_t n = in.read(plain.data(), kBufferSize);
    if (n > 0) put(plain.data(), n);
    total += n;
    if (n < kBufferSize) break;
  }
  const auto rest = static_cast<unsigned char>(total % kBlock);
  if (rest != 0) {
    // Readers take only `rest` bytes of the last block; the filling is PKCS#7-like.
    unsigned char fill[kBlock];
    std::memset(fill, kBlock - rest, sizeof fill);
    put(fill, kBlock - rest);
  }
  cbc.finish();
  const auto tag = mac.final();
  out.write(&rest, 1);
  out.write(tag.data(), tag.size());
  out.commit();
}

void Decrypt(const std::string& input, const std::string& output) {
  const SecretText password = Password();
  Input in(input, true);

  unsigned char magic[sizeof kMagic];
  in.readExact(magic, sizeof magic);
  if (std::memcmp(magic, kMagic, 3) != 0) throw Failure(input + ": not an AES Crypt file");
  if (magic[3] != kMagic[3]) throw Failure(input + ": AES Crypt version " + std::to_string(magic[3]) + " is not read");
  Bytes skip(0xFFFF);
  for (;;) {
    unsigned char len[2];
    in.readExact(len, 2);
    const std::size_t n = (std::size_t{len[0]} << 8) | len[1];
    if (n == 0) break;
    in.readExact(skip.data(), n);
  }
  unsigned char iv1[kIvSize], sealedKeys[kKeysSize], keysTag[kMacSize];
  in.readExact(iv1, kIvSize);
  in.readExact(sealedKeys, kKeysSize);
  in.readExact(keysTag, kMacSize);

  Secret<kKeysSize + kBlock> keys;
  {
    Secret<kKeySize> key = DeriveKey(iv1, password.s);
    HmacSha256 mac(key.data());
    mac.update(sealedKeys, kKeysSize);
    if (CRYPTO_memcmp(mac.final().data(), keysTag, kMacSize) != 0)
      throw Failure(input + ": wrong password or damaged file (HMAC of the keys)");
    Cbc open(key.data(), iv1, false);
    if (open.update(sealedKeys, kKeysSize, keys.data()) != kKeysSize) throw Failure("cipher: short output");
    open.finish();
  }
  const unsigned char* iv2 = keys.data();
  const unsigned char* dataKey = keys.data() + kIvSize;

  PendingOutput out(output);
  Cbc cbc(dataKey, iv2, false);
  HmacSha256 mac(dataKey);
  // The last kTrailerSize bytes read are held back: at the end of the file they are the
  // trailer. The last plain block is held back too: only the trailer says how much of it
  // is data.
  Bytes buf(kTrailerSize + kBufferSize), plain(kBufferSize + 2 * kBlock);
  std::size_t held = 0;
  std::uint64_t sealedTotal = 0;
  unsigned char lastBlock[kBlock];
  bool haveLast = false;
  for (;;) {
    const std::size_t n = in.read(buf.data() + held, kBufferSize);
    held += n;
    if (held > kTrailerSize) {
      const std::size_t take = held - kTrailerSize;
      mac.update(buf.data(), take);
      sealedTotal += take;
      std::size_t len = cbc.update(buf.data(), take, plain.data());
      if (len > 0) {
        if (haveLast) out.write(lastBlock, kBlock);
        out.write(plain.data(), len - kBlock);
        std::memcpy(lastBlock, plain.data() + len - kBlock, kBlock);
        haveLast = true;
      }
      std::memmove(buf.data(), buf.data() + take, kTrailerSize);
      held = kTrailerSize;
    }
    if (n < kBufferSize) break;
  }
  if (held < kTrailerSize || sealedTotal % kBlock != 0) throw Failure(input + ": file ends early");
  cbc.finish();
  if (CRYPTO_memcmp(mac.final().data(), buf.data() + 1, kMacSize) != 0)
    throw Failure(input + ": damaged file (HMAC of the data)");
  const unsigned char rest = buf[0];
  if (rest >= kBlock || (sealedTotal == 0 && rest != 0)) throw Failure(input + ": damaged file (length byte)");
  if (haveLast) out.write(lastBlock, rest == 0 ? kBlock : rest);
  OPENSSL_cleanse(lastBlock, sizeof lastBlock);
  OPENSSL_cleanse(plain.data(), plain.size());
  out.commit();
}

void Log(const std::shared_ptr<zyn::Logger>& logger, const char* failure, const std::string& reason) noexcept {
  if (!logger) return;
  try {
    logger->error(failure);
    logger->debug(reason, 1);
  } catch (...) {
    // Nothing leaves these calls, not even a failing log.
  }
}

template <class F>
void Guarded(const std::shared_ptr<zyn::Logger>& logger, const char* failure, F&& body) noexcept {
  std::string reason;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    try {
      reason = e.what();
    } catch (...) {
    }
  } catch (...) {
    reason = "unknown failure";
  }
  ERR_clear_error();
  Log(logger, failure, reason);
}

std::mutex settingsMutex;
std::string settingsFile;

}  // namespace

void encrypt_file(const std::shared_ptr<zyn::Logger>& logger, const std::string& input,
                  const std::string& output) {
  Guarded(logger, "failed to encrypt file", [&] { Encrypt(input, output); });
}

void decrypt_file(const std::shared_ptr<zyn::Logger>& logger, const std::string& input,
                  const std::string& output) {
  Guarded(logger, "failed to decrypt file", [&] { Decrypt(input, output); });
}

void set_settings_file(std::string path) {
  std::lock_guard lock(settingsMutex);
  settingsFile = std::move(path);
}

std::optional<std::string> read_report_password() {
  std::string file;
  {
    std::lock_guard lock(settingsMutex);
    file = settingsFile;
  }
  if (file.empty()) return std::nullopt;
  const std::optional<SettingsFile> settings = read_settings_file(file);
  if (!settings || settings->report_password.empty()) return std::nullopt;
  return settings->report_password;
}

}  // namespace groundwork
