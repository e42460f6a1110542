/*
 * Runs the 7-Zip program as a child process and turns its exit code and text into results, errors
 * or parsed records. Each run builds an argument list and ends in one spawning routine, which
 * feeds the standard input, drains the output and waits for the exit. Compression, plain
 * extraction and listing raise an error on a non-zero exit code, while unpacking a self-extracting
 * archive hands the code back to the caller. A second group works on the volume files beside such
 * an archive: it finds them by name in their folder, then renames, deletes or packs them.
 */
#include "support/archive/Z7Util.h"
#include "support/core/TextUtil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/archive/ZynZIP.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zyn {

namespace {

constexpr const char* k7ZipKey = "HKLM\\SOFTWARE\\7-Zip";
constexpr const char* k7ZipExe = "7z.exe";
constexpr const char* kPackaged7z = "7z";  // the name a package installs it under
// Ends the switches: the file and folder names after it are names even when they start
// with "-" or "@" (which would make them a switch or a list file).
constexpr const char* kEndOfSwitches = "--";

// The name without its last extension.
std::string BaseOf(const std::string& path) {
  // setup.exe gives "setup", setup.7z.001 gives "setup.7z", and a name whose only dot comes first,
  // such as ".exe", stays whole.
  std::string name = PathBaseName(path);
  auto pos = name.rfind('.');
  return pos == std::string::npos || pos == 0 ? name : name.substr(0, pos);
}

std::string Local(const std::string& path) { return LocalPath(path).string(); }

std::string DropInvalidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    int n = Utf8Decode(bytes, i, cp);
    if (n == 0) {
      // Skips a single byte and tries again, so one bad byte does not cost the valid characters
      // after it.
      ++i;
      continue;
    }
    out.append(bytes, i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

using Fd = UniqueFd;

Z7Result Checked(Z7Result r, const char* what) {
  if (r.first != 0) throw OSError(std::string(what) + " failed with exit code " + std::to_string(r.first) + ":\n" + r.second);
  return r;
}

}  // namespace

std::string getBinary() {
  try {
    KeyOptions options;
    options.x64 = isx64Reg();
    Key key(k7ZipKey, std::nullopt, options);
    Value path = key.get("Path");
    if (!path.isText()) throw ValueError(std::string(k7ZipKey) + " Path is not text");
    return PathJoin(path.asText(), k7ZipExe);
  } catch (const WindowsError& e) {
    // 2 is the Windows code for something not found; only then is the local program tried. Any
    // other registry error, or a search that finds nothing, passes the original error on.
    if (e.winerror == 2)
      if (auto found = platform::Current().local().findProgram(kPackaged7z)) return *found;
    throw;
  }
}

namespace {

// The descriptor a folder is handed to the program under: "/proc/self/fd/3" there.
constexpr int kHandedFd = 3;

// run7z, the working folder given by name or as a descriptor (workingFd), with handedFd
// (when set) open in the program as kHandedFd.
Z7Result Run(const std::vector<std::string>& arguments, const std::string& workingFolder, int workingFd, int handedFd,
             const std::string& executable, const std::string& input) {
  std::string exe = Local(executable.empty() ? getBinary() : executable);
  int out[2], in[2];
  if (::pipe(out) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));
  Fd outRead(out[0]), outWrite(out[1]);
  // A socket for the input, so that writing to a program that already ended raises no signal.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    throw OSError(std::string("socketpair: ") + std::strerror(errno));
  Fd inChild(in[0]), inParent(in[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> guard(
      &actions, posix_spawn_file_actions_destroy);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string folder;
  if (workingFd >= 0) {
    posix_spawn_file_actions_addfchdir_np(&actions, workingFd);
  } else if (!workingFolder.empty()) {
    folder = Local(workingFolder);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  // Above the three standard ones, so that the dup2 always clears close-on-exec.
  Fd handed(handedFd >= 0 ? ::fcntl(handedFd, F_DUPFD_CLOEXEC, 10) : -1);
  if (handedFd >= 0 && handed.get() < 0) throw OSError(std::string("dup: ") + std::strerror(errno));
  // Added last, because the actions run in order and descriptor 3 may be in use until then: if
  // out[0] is 3, an earlier dup2 would be undone by the close of out[0], and workingFd may be 3
  // too.
  if (handed.get() >= 0) posix_spawn_file_actions_adddup2(&actions, handed.get(), kHandedFd);
  std::vector<std::string> argv0{exe};
  argv0.insert(argv0.end(), arguments.begin(), arguments.end());
  // posix_spawn wants writable pointers ended by a null; they point into argv0, which must not
  // change until the program has started.
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // exe is taken as a path and not searched for on PATH; the child gets this process's
  // environment.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  if (rc != 0) throw OSError("cannot start " + exe + ": " + std::strerror(rc));
  // The parent must drop its copy of the write end, or the read loop below would never see the end
  // of the output.
  outWrite.reset();
  // Likewise the child's end of the socket: with it closed here, send fails once the program has
  // gone instead of waiting on a full buffer.
  inChild.reset();
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::send(inParent.get(), input.data() + done, input.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the program does not read its input
    done += static_cast<std::size_t>(n);
  }
  // Ends the program's input, so a prompt for more gets end of file rather than waiting.
  inParent.reset();
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(outRead.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Waits only after the output is drained: a program blocked on a full pipe would never exit.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 2 stays 2, while an end by signal 9 becomes -9.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  // Filtered as a whole rather than per read, since a character may be split between two reads of
  // the 8192-byte buffer.
  return {code, DropInvalidUtf8(text)};
}

}  // namespace

Z7Result run7z(const std::vector<std::string>& arguments, const std::string& workingFolder,
               const std::string& executable, const std::string& input) {
  return Run(arguments, workingFolder, -1, -1, executable, input);
}

Z7Result Compress(const std::string& source, const std::string& target, int compression, const std::string& password,
                  bool sfx, const std::string& workingFolder, const std::string& sfxModule,
                  const std::string& volumeSize) {
  // Values are joined to their switches without a blank: level 5 and volume size 100m give "-mx5"
  // and "-v100m".
  std::vector<std::string> args{"a", "-mx" + std::to_string(compression), "-bd"};
  if (!password.empty()) args.push_back("-p");  // asks for it on standard input
  if (sfx) args.push_back("-sfx" + sfxModule);
  if (!volumeSize.empty()) args.push_back("-v" + volumeSize);
  args.push_back(kEndOfSwitches);
  args.push_back(Local(target));
  args.push_back(Local(source));
  return Checked(run7z(args, workingFolder, {}, password.empty() ? std::string() : password + "\n"), "7-Zip compression");
}

// -y answers the program's questions with yes, so existing files in the target folder are
// overwritten without asking.
Z7Result Extract(const std::string& archive, const std::string& targetFolder, const std::string& password) {
  // Without "-p" the program asks on standard input when the archive needs a password.
  std::vector<std::string> args{"x", "-bd", "-o" + Local(targetFolder), "-y", kEndOfSwitches, Local(archive)};
  return Checked(run7z(args, {}, {}, password.empty() ? std::string() : password + "\n"), "7-Zip extraction");
}

Z7Result CreateSFXFromDVDDir(const std::string& workingFolder, const std::string& source, const std::string& target,
                             bool console, int compression, const std::string& volumeSize) {
  return Compress(source, target, compression, {}, true, workingFolder, console ? sfxCon : sfxWin, volumeSize);
}

Z7Result ExtractSFX(const std::string& sfxFileName, const std::string& targetDir) {
  // Read as a 7-Zip archive behind its program stub; nothing downloaded is executed. Made
  // with volumes, the stub holds no data: the archive starts in "<name>.001" beside it.
  const std::string first = Local(sfxFileName) + ".001";
  // An error from the lookup counts as no volume there; the archive itself is then passed on and
  // the exit code tells the rest.
  std::error_code ec;
  if (fs::is_regular_file(first, ec))
    return run7z({"x", "-t7z.split", "-bd", "-y", "-o" + Local(targetDir), kEndOfSwitches, first});
  return run7z({"x", "-t7z", "-bd", "-y", "-o" + Local(targetDir), kEndOfSwitches, Local(sfxFileName)});
}

Z7Result ExtractSFX(const platform::Root& folder, const std::string& sfxName, const platform::Root& target) {
  // The archive is read through its folder's descriptor and written into the target's, the
  // program's working folder: neither is looked up by name again.
  const std::string first = sfxName + ".001";
  // The child resolves "/proc/self" as itself, so "/proc/self/fd/3/setup.exe" is the file in the
  // folder handed over as descriptor 3.
  const std::string in = "/proc/self/fd/" + std::to_string(kHandedFd) + "/";
  std::optional<struct stat> st = folder.stat(first);
  const bool volumes = st && S_ISREG(st->st_mode);
  // A missing name or one that is not a regular file ends here before any program starts, reported
  // in the same form as a failed run so that callers handle both alike.
  for (const std::string& name : {volumes ? first : sfxName}) {
    std::optional<struct stat> at = folder.stat(name);
    if (!at || !S_ISREG(at->st_mode)) return {1, name + ": not a regular file"};
  }
  if (volumes) return Run({"x", "-t7z.split", "-bd", "-y", "-o.", kEndOfSwitches, in + first}, {}, target.fd(), folder.fd(), {}, {});
  return Run({"x", "-t7z", "-bd", "-y", "-o.", kEndOfSwitches, in + sfxName}, {}, target.fd(), folder.fd(), {}, {});
}

Z7Result ExtractSFX(const platform::UniqueFd& archive, const platform::Root& target) {
  struct stat st {};
  if (::fstat(archive.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return {1, "the archive is not a regular file"};
  // On Linux, opening this path gives a new file description, so the program reads from the start
  // wherever the caller's offset stands.
  const std::string in = "/proc/self/fd/" + std::to_string(kHandedFd);
  return Run({"x", "-t7z", "-bd", "-y", "-o.", kEndOfSwitches, in}, {}, target.fd(), archive.get(),
             {}, {});
}

namespace {
// The folder of a volume set, held open: the volumes are found, renamed and removed in it.
platform::Root FolderOf(const std::string& sfxFileName) {
  const std::string folder = PathDirName(sfxFileName);
  return folder.empty() ? platform::Root::Open(".") : OpenRoot(folder);
}

// The volumes as (part after the base name, file name as it stands in the folder).
std::vector<std::pair<std::string, std::string>> Volumes(const platform::Root& dir, const std::string& sfxFileName) {
  std::string base = BaseOf(sfxFileName);
  // The dot belongs to the prefix: for setup.exe, "setup.7z.001" matches and "setup2.exe" does
  // not.
  std::string lbase = LowerText(base) + ".";
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& name : dir.list()) {
    std::string lname = LowerText(name);
    if (lname.rfind(lbase, 0) != 0) continue;
    const std::optional<struct stat> st = dir.stat(name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    std::string lrest = lname.substr(base.size());
    bool numbered = lrest.rfind(".7z.", 0) == 0;
    bool exe = lrest.size() >= 4 && lrest.compare(lrest.size() - 4, 4, ".exe") == 0;
    // Matching ignores case, but the part returned keeps the file's own spelling: SETUP.EXE gives
    // ".EXE".
    if (numbered || exe) found.emplace_back(name.substr(base.size()), name);
  }
  std::sort(found.begin(), found.end());
  return found;
}
}  // namespace

std::vector<std::string> FindSFXVolumeExtensions(const std::string& sfxFileName) {
  std::vector<std::string> exts;
  try {
    for (const auto& v : Volumes(FolderOf(sfxFileName), sfxFileName)) exts.push_back(v.first);
  } catch (const std::exception&) {
    // No folder there: no volumes.
  }
  return exts;
}

void RenameSFXOutput(const std::string& oldName, const std::string& newName) {
  std::string folder = PathDirName(oldName);
  if (LowerText(folder) != LowerText(PathDirName(newName)))
    throw ValueError("RenameSFXOutput: " + oldName + " and " + newName + " are not in one folder");
  const platform::Root dir = FolderOf(oldName);
  // Listed in full before the first rename, so a renamed file cannot be picked up again.
  auto volumes = Volumes(dir, oldName);
  if (volumes.empty()) throw ValueError("RenameSFXOutput: no volume of " + oldName);
  const std::string newBase = BaseOf(newName);
  for (const auto& [ext, name] : volumes) {
    try {
      // Only the base changes: with newName tool.exe, setup.7z.001 becomes tool.7z.001. A failure
      // stops the loop, and the volumes before it keep their new names.
      dir.rename(name, newBase + ext);
    } catch (const platform::WinError& e) {
      throw OSError("cannot rename " + PathJoin(folder, name) + ": " + e.what());
    }
  }
}

void RemoveSFXOutput(const std::string& sfxFileName) {
  std::string folder = PathDirName(sfxFileName);
  platform::Root dir;
  try {
    dir = FolderOf(sfxFileName);
  } catch (const WindowsError& e) {
    // With no folder there is nothing to delete, which counts as success; other errors are passed
    // on.
    if (e.winerror == platform::kErrorFileNotFound || e.winerror == platform::kErrorPathNotFound) return;
    throw;
  }
  for (const auto& v : Volumes(dir, sfxFileName)) {
    try {
      dir.removeFile(v.second);
    } catch (const platform::WinError& e) {
      throw OSError("cannot delete " + PathJoin(folder, v.second) + ": " + e.what());
    }
  }
}

void PackSFXVolumes(const std::string& sfxFileName, const std::string& zipFileName) {
  std::string folder = PathDirName(sfxFileName);
  ZipFile zip(zipFileName, "w");
  for (const auto& v : Volumes(FolderOf(sfxFileName), sfxFileName)) zip.write(PathJoin(folder, v.second), v.second, ZIP_STORED);
  // Closed before the volumes are deleted: if writing or closing throws, they are all still there.
  zip.close();
  RemoveSFXOutput(sfxFileName);
}

namespace {

std::int64_t WholeNumber(const std::string& key, const std::string& v) {
  // Checked first because stoll would accept a sign, leading blanks or trailing text: "12 MB" is
  // refused here. The catch below is left with values above the 64-bit range.
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
    throw ValueError("listing: " + key + " is not a whole number: " + QuoteText(v));
  try {
    return std::stoll(v);
  } catch (const std::exception&) {
    throw ValueError("listing: " + key + " is out of range: " + v);
  }
}

// "%Y-%m-%d %H:%M:%S"; the program may add a fraction of a second, kept to the microsecond.
DateTime ListingTime(const std::string& key, const std::string& v) {
  DateTime t;
  int used = 0;
  // %n stores the number of characters read and is not counted among the six. The minimum of 19
  // refuses short forms such as "2024-1-2 3:4:5", which scan well but have 14 characters.
  if (std::sscanf(v.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                  &used) != 6 ||
      v.size() < 19)
    throw ValueError("listing: " + key + " is not a date-time: " + QuoteText(v));
  std::string rest = v.substr(static_cast<std::size_t>(used));
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.find_first_not_of("0123456789", 1) != std::string::npos)
      throw ValueError("listing: " + key + " is not a date-time: " + QuoteText(v));
    // Padded, then cut to six digits: ".5" becomes 500000 microseconds and ".1234567" becomes
    // 123456.
    std::string digits = (rest.substr(1) + "000000").substr(0, 6);
    t.microsecond = std::stoi(digits);
  }
  if (!t.isValid()) throw ValueError("listing: " + key + " is not a date-time: " + QuoteText(v));
  return t;
}

// The key decides the type stored. An empty "Packed Size" or "Created" is kept as an absent value,
// but an empty "Size" or "Modified" is a ValueError; a flag is true only for "+".
void SetListingValue(Dict& record, const std::string& key, const std::string& v) {
  static const char* texts[] = {"Path", "Type", "Method", "Attributes", "CRC", "Folder", "Comment", "Host OS"};
  static const char* flags[] = {"Solid", "Encrypted"};
  static const char* numbers[] = {"Blocks", "Physical Size", "Headers Size", "Size", "Version"};
  static const char* optionalNumbers[] = {"Packed Size", "Block"};
  static const char* optionalTimes[] = {"Created", "Accessed"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), key) != std::end(list); };
  if (in(texts))
    record.set(key, v);
  else if (in(flags))
    record.set(key, v == "+");
  else if (in(numbers))
    record.set(key, WholeNumber(key, v));
  else if (in(optionalNumbers))  // printed empty: the key stays, its value absent
    record.set(key, v.empty() ? Value() : Value(WholeNumber(key, v)));
  else if (key == "Modified")
    record.set(key, ListingTime(key, v));
  else if (in(optionalTimes))
    record.set(key, v.empty() ? Value() : Value(ListingTime(key, v)));
  else
    throw ValueError("listing: unknown key " + QuoteText(key));
}

}  // namespace

Dict ParseArchiveListing(const std::string& text) {
  Dict info, record;
  List files;
  // Points at the record being filled: null in the banner, info after "--", record after
  // "----------". Assigning a fresh Dict to record leaves the pointer valid.
  Dict* current = nullptr;
  bool inFiles = false;
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t e = text.find('\n', a);
    if (e == std::string::npos) e = text.size();
    std::string raw = text.substr(a, e - a), line = Trim(raw);
    a = e + 1;
    if (line == "----------") {
      inFiles = true;
      record = Dict();
      current = &record;
      continue;
    }
    if (line == "--" && !inFiles) {
      current = &info;
      continue;
    }
    if (!current) continue;  // the program's banner and scanning notices
    if (line.empty()) {
      // Several blank lines in a row add nothing, as the record is empty after the first.
      if (inFiles && !record.empty()) {
        files.push_back(record);
        record = Dict();
      }
      continue;
    }
    if (line.rfind("7-Zip", 0) == 0 || line.rfind("Listing", 0) == 0) continue;
    std::string key, value;
    // Cut at the first " = ", so "Path = a = b" gives the value "a = b".
    if (auto p = line.find(" = "); p != std::string::npos) {
      key = line.substr(0, p);
      value = line.substr(p + 3);
    } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " =") == 0) {
      key = line.substr(0, line.size() - 2);  // an empty value, its blank trimmed away
    } else {
      Print(raw);
      throw ValueError("listing: unexpected line " + QuoteText(line));
    }
    SetListingValue(*current, key, value);
  }
  // The last record is still open when the text ends without a blank line.
  if (inFiles && !record.empty()) files.push_back(record);
  Dict result;
  result.set("ArchiveInfo", info);
  result.set("Files", files);
  return result;
}

Dict ListArchive(const std::string& archive, const std::string& password) {
  auto r = Checked(run7z({"l", "-slt", kEndOfSwitches, Local(archive)}, {}, {}, password.empty() ? std::string() : password + "\n"),
                   "7-Zip listing");
  return ParseArchiveListing(r.second);
}

std::int64_t GetUnpackedSize(const std::string& archive, const std::string& password) {
  std::int64_t total = 0;
  const Dict listing = ListArchive(archive, password);
  // Entries without a "Size" are skipped: sizes 100 and 50 beside an entry lacking the key give
  // 150, and no files give 0.
  for (const auto& f : listing.at("Files").asList())
    if (const Value* size = f.asDict().find("Size")) total += size->asInt();
  return total;
}

}  // namespace zyn
