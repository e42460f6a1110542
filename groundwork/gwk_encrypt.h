// Encrypted copies of the status report in the AES Crypt file format, version 2, which any
// reader of that format opens with the password. The format's layout is in gwk_encrypt.cc.
//
// Paths are Windows paths of the current host or native paths (support/host/FileUtil.h,
// LocalPath). Files are streamed in buffers of kBufferSize bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "support/core/Logger.h"

namespace groundwork {

inline constexpr std::size_t kBufferSize = 65536;
// The settings file's key of the password (groundwork/gwk_settings_file.h).
inline constexpr const char* kReportPasswordKey = "report_password";

// Encrypts `input` into `output` with the report password. Any failure (no password
// included) logs the ERROR "failed to encrypt file" with the reason on a debug line after
// it, and leaves no output file; nothing is raised. An existing output is replaced only
// when the whole copy has been written. The password never reaches the log.
void encrypt_file(const std::shared_ptr<zyn::Logger>& logger, const std::string& input,
                  const std::string& output);
// The reverse, with the ERROR "failed to decrypt file". Both HMACs and the length byte
// (0 to 15) are checked before the output appears, so a wrong password, damaged data or
// keys, a cut file or a length byte above 15 leave no plain output. The format does not
// authenticate the length byte: one damaged within 0 to 15 gives output of the wrong
// length (up to 15 bytes too few, or the filling as data).
void decrypt_file(const std::shared_ptr<zyn::Logger>& logger, const std::string& input,
                  const std::string& output);

// The wizard's settings file (JSON), named once by the wizard's start-up before its threads
// start (tests set it between cases); an empty path names none. encrypt_file and
// decrypt_file read the password from it each time they run.
void set_settings_file(std::string path);

// The text under kReportPasswordKey in the settings file; none when no file is named, the
// file is refused by read_settings_file (not owner-only among others), or the value is
// missing or empty.
std::optional<std::string> read_report_password();

}  // namespace groundwork
