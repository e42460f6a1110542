/*
 * Clears a Windows host of an installed product suite: processes, packages, tasks, services,
 * shares, folders, registry entries and database engines. RunSequence drives the steps in an order
 * that matters, since early steps read registry keys that later ones delete; the folder paths wait
 * in the module state in between. The constant tables say what to look for, and the steps act on
 * the host through platform::Current(), registry keys opened in a chosen view, and the service and
 * share helpers. The state loads itself on first use and also holds the logger and the identities
 * of folders that removeDir refuses to touch. Many steps log a failure of their own and let the
 * next one run.
 */
#include "zynaro_zap/zynaro_zap.h"

#include <algorithm>
#include <cerrno>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/Host.h"
#include "platform/HostControl.h"
#include "platform/Text.h"
#include "platform/WinError.h"
#include "platform/WinPath.h"
#include "support/core/Value.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/host/ZynPyExeRunTime.h"
#include "zynaro_zap/W32Service.h"
#include "zynaro_zap/W32Share.h"
#include "zynaro_zap/zynaro_zap_db.h"
#include "zynaro_zap/zynaro_zap_util.h"

namespace zyn::zap {

// ---- tables ----

const std::array<InstallFolderRow, 15> kInstallFolders = {{
    {"HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders", "ProgramFiles", "Folder"},
    {"HKLM\\SOFTWARE\\Apache Software Foundation\\Tomcat", "6.0", "InstallPath"},
    {"HKLM\\SOFTWARE\\Apache Software Foundation\\Tomcat\\8.0", "Tomcat8", "InstallPath"},
    {"HKLM\\SOFTWARE\\QVX", "Product", "TargetDir"},
    {"HKLM\\SOFTWARE\\QVX", "Directories", "SandBox"},
    {"HKLM\\SOFTWARE\\Tarn", "PostgreSQL", "Data Directory"},
    {"HKLM\\SOFTWARE\\Tarn", "PostgreSQL", "Base Directory"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", "KilnWright.exe", "Path"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", "Roreruda.exe", "Path"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", "Velmar.exe", "Path"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", "HrzX.exe", "Path"},
    {"HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders", "SQLProgram", "Folder"},
    {"HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders", "SQLDatabase", "Folder"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Zynaro Drive", "InstallLocation"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "HarrowBay", "InstallLocation"},
}};

// Matched from the start of a process's file name, without regard to case: "setup.*" takes
// "Setup.exe" and "setup64.exe" alike. ProcessPattern repeats the count 17, so a new entry needs
// both numbers changed or it is left out of the pattern.
const std::array<const char*, 17> kProcessPatterns = {
    "s_launc.*", "fw_.*",      "TP_*",        "S_PDFPreview.*", "S_Preview.*",    "S_Trapping.*",
    "S_impos.*", "Consol.*",   "D_service.*", "setup.*",        "Roreruda.*",     "Velmar.exe",
    "Nerrila.exe", "KilnWright.exe", "HarrowBay.exe", "HRZ.exe", "WkSvMgr.exe"};

// The backslash makes the first dot of each name a plain dot, while the bare dot before "exe"
// takes any character.
const char* const kUpdateManagerPattern =
    "(QVX\\.Manager.exe|QVX\\.ProductStarter.exe|QVX\\.Service.exe)";

// The first %s of a command becomes the product code and the second the folder for the log, so the
// two must keep this order. /norestart leaves the restart to the end of the whole clean-up. Rows
// are worked from top to bottom.
const std::array<MsiRow, 6> kMsiPackages = {{
    {"Roreruda", "HKLM\\SOFTWARE\\Tarn\\ZynaroX", "Setup",
     "msiexec /x %s /L*v \"%s\\tarn_servermsi_uninstall.log\" CLEANUPTOOL=1 /quiet /norestart"},
    {"UM", "HKLM\\SOFTWARE\\QVX", "Product",
     "msiexec /x %s /L*v \"%s\\tarn_qvx_uninstall.log\" /quiet /norestart"},
    {"Roreruda Client", "HKLM\\SOFTWARE\\Tarn", "Roreruda Clients",
     "msiexec /x %s /L*v \"%s\\tarn_ui_P_uninstall.log\" /quiet /norestart"},
    {"Velmar Client", "HKLM\\SOFTWARE\\Tarn", "Velmar Clients",
     "msiexec /x %s /L*v \"%s\\tarn_ui_V_uninstall.log\" /quiet /norestart"},
    {"Zynaro Bridge", "HKLM\\SOFTWARE\\Tarn", "Zynaro Bridge",
     "msiexec /x %s /L*v \"%s\\tarn_zynarobridge_uninstall.log\" /quiet /norestart"},
    {"Zynaro Color", "HKLM\\SOFTWARE\\Tarn", "GlazeMill",
     "msiexec /x %s /L*v \"%s\\tarn_glazemill_uninstall.log\" /quiet /norestart"},
}};

// Serves twice: as the parent of the kUninstallers rows, and as the place where UninstallMSIs
// looks for a product code that is still registered after msiexec ran.
const char* const kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Each switch text starts with a blank because ApplySwitchRule joins it straight to what stands
// before it. The insert rule is for commands whose own arguments must stay behind the switch.
const std::array<ExeRow, 8> kUninstallers = {{
    {"Apache Tomcat", "Apache Tomcat 6.0", SwitchRule::Append, " /S"},
    {"Apache Tomcat", "Apache Tomcat 8.0 Tomcat8", SwitchRule::InsertAfterUninstallExe, " /S"},
    {"i1Diagnostics", "i1Diagnostics 4_is1", SwitchRule::Append, " /S"},
    {"OpenSSL", "OpenSSL Light (64-bit)_is1", SwitchRule::Append, " /SILENT"},
    {"Drive Client", "Zynaro Drive", SwitchRule::InsertAfterUninstallExe, " /S"},
    {"HarrowBay Client", "HarrowBay", SwitchRule::InsertAfterUninstallExe, " /S"},
    {"Mimaki Driver 4.1.100", "{A40B38DE-464D-4614-9EED-5DCCAB0CDF44}", SwitchRule::Append, " /quiet"},
    {"Mimaki Driver 4.1.300", "{647466CE-5E61-4E9E-951E-EF941D99B51C}", SwitchRule::Append, " /quiet"},
}};

// The names go into the schtasks command line without quotes, so a name with a blank in it would
// be split into two arguments.
const std::array<const char*, 4> kScheduledTasks = {"Tarn_Defrag", "Tarn_Dangling", "Tarn_Tomcat",
                                                    "Start_ProductStarter"};

const std::vector<std::string> XServices = {"XLogonService", "Tomcat6", "Tomcat8"};

// Beginnings of share names, not whole names: "HPRoot" also takes "hproot2". SharePattern repeats
// the count 43, which has to change together with this list.
const std::array<const char*, 43> kSharePrefixes = {
    "ZYNARODATASTOREC", "ZYNARODATASTORED", "ZYNARODATASTOREE", "ZYNARODATASTOREF",
    "AccurioJetRoot", "AccurioWideRoot", "BrevanRoot", "KestravaRoot", "ArchiveRoot", "PelloryRoot",
    "ATPColorRoot", "OrlenzRoot", "DigitalPrintRoot", "DurstRoot", "EFI_VUTEkRoot", "EpsonRoot",
    "ExportRoot", "FinishingRoot", "GenericPlanarImagerRoot", "GenericPressRoot", "GenericSDRoot",
    "HotFolderRoot", "HPRoot", "ImageSetterPSRoot", "ImageSetterTIFFRoot", "ImpositionReportRoot",
    "IncaRoot", "IndustrialFrontEndRoot", "JDFImportRoot", "VoskRoot", "MimakiRoot",
    "OpenConnectRoot", "PlateSetterTIFFRoot", "RollMenderRoot", "HarrowBayRoot", "ProoferPDFRoot",
    "ProoferPSRoot", "ProoferTIFFRoot", "RolandRoot", "DunstrelRoot", "SupportFiles", "MiruloRoot",
    "TilingRoot"};

// Deleting the first row also takes the Setup key below it, which holds the download folder and
// several rows of kInstallFolders. Whatever needs those values has to read them before
// Cleanupregistry runs.
const std::array<KeyRow, 22> RegistryKeys_Generic = {{
    {"HKLM\\SOFTWARE\\Tarn", "ZynaroX"},
    {"HKLM\\SOFTWARE", "Apache Software Foundation"},
    {"HKLM\\SOFTWARE", "QVX"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server 2005 Redist"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server 2008 Redist"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server 2012 Redist"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server 2016 Redist"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server Native Client"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server Native Client 10.0"},
    {"HKLM\\SOFTWARE\\Microsoft", "Microsoft SQL Server Native Client 11.0"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Apache Tomcat 6.0"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Apache Tomcat 8.0 Tomcat8"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server 10"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server 2008"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server 13"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server SQLServer2016"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server 15"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Microsoft SQL Server SQL2019"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "OpenSSL Light (64-bit)_is1"},
    {"HKCU\\SOFTWARE\\Tarn\\ZynaroX\\Setup", "Main"},
    {"HKCU\\SOFTWARE\\Tarn\\ZynaroX\\Setup", "Satellite"},
}};

// Here just the named value goes: the Run keys belong to Windows and hold the entries of other
// programs too.
const std::array<ValueRow, 2> RegistryKeyValues = {{
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Tarn_Tomcat"},
    {"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "HarrowBay"},
}};

const char* const kDownloadKey = "HKLM\\SOFTWARE\\Tarn\\ZynaroX\\Setup";
const char* const kDownloadValue = "LocalDownloadLocation";
// Given to DeleteShare as a pattern that respects case, so it takes "TARN_DVD" and "TARN_DVD2" but
// not "tarn_dvd".
const char* const kDownloadShare = "TARN_DVD";

// ---- module state ----

namespace {

// Shared by the whole module and not locked, so the logger and the loaded values should be in
// place before a worker thread begins to use them.
struct State {
  // Never null, as setLogger puts a NullLogger in place of a null pointer; callers use it without
  // a test.
  std::shared_ptr<Logger> logger = std::make_shared<NullLogger>();
  // Keyed by the name in upper case, which is why env wants its argument in upper case.
  std::map<std::string, std::string> environment;
  std::string computerName, installTemp;
  // Filled by GetInstallDirectories and emptied by LoadModule. The same folder can stand here
  // twice, when two rows or both registry views name it; the second removal then finds it missing
  // and returns quietly.
  std::vector<std::string> installDirectories;
  bool x64 = false;  // the host has a 64-bit registry: the native view asks for it
  bool loaded = false;
  // The folders no removal touches, as they were when the module was loaded: a folder
  // renamed into a removal's place later keeps what it is.
  ProtectedFolders protectedAtLoad;
};

// Gives the state without loading it, so that setting or using the logger does not read the host.
// Code that needs the environment or the folders goes through Loaded instead.
State& S() {
  static State s;
  return s;
}

State& Loaded() {
  if (!S().loaded) LoadModule();
  return S();
}

// The native view asks for the 64-bit registry just when the host has one, which LoadModule found
// out. The other two views are explicit and do not depend on the host.
KeyOptions ViewOptions(View view, bool readonly) {
  KeyOptions o;
  o.readonly = readonly;
  if (view == View::Win32)
    o.w32 = true;
  else if (view == View::X64)
    o.x64 = true;
  else
    o.x64 = Loaded().x64;
  return o;
}

// The first view whose parent key opens gives the answer, be it yes or no; the next view is asked
// only when that parent could not be opened. For "HKLM\\SOFTWARE\\QVX" the parent is
// "HKLM\\SOFTWARE" and the name looked for is "QVX". A path without a backslash has no parent and
// counts as missing.
bool KeyExistsIn(const std::string& fullPath, const std::vector<View>& views) {
  const auto cut = fullPath.rfind('\\');
  if (cut == std::string::npos) return false;
  const std::string parent = fullPath.substr(0, cut), last = fullPath.substr(cut + 1);
  for (View v : views) {
    try {
      return HasSubKeyNoCase(OpenKey(parent, v), last);
    } catch (const std::exception&) {
    }
  }
  return false;
}

// The waits of this module go through here, so a sleep function set in waits() replaces the real
// pauses throughout.
void Pause(std::chrono::milliseconds ms) {
  if (waits().sleep)
    waits().sleep(ms);
  else
    std::this_thread::sleep_for(ms);
}

// The entries "a" and "b" give "(a|b)". They are joined as they stand, so pattern signs inside an
// entry keep their meaning. An empty range would give "()", which Pattern reads as an alternative
// that matches any text.
std::string Alternatives(const char* const* begin, const char* const* end) {
  std::string text = "(";
  for (auto p = begin; p != end; ++p) text += (p == begin ? "" : "|") + std::string(*p);
  return text + ")";
}

// Folds just A to Z, whatever the locale. Pattern characters and text both pass through here,
// since folding one side alone would make equal names differ.
char Fold(char c, bool ignoreCase) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A product code goes into a command line only as "{8-4-4-4-12 hex digits}".
bool IsBracedGuid(const std::string& s) {
  // regex_match demands that the whole text fits, so a code with anything before or after its
  // braces fails and cannot bring further arguments into a command line.
  static const std::regex guid("\\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\\}");
  return std::regex_match(s, guid);
}

// The host's Windows folder (its C:\Windows when WINDIR is unset, or names no place on its
// drives, so that the folder stays refused); empty when it has none (this machine).
std::string WindowsFolder() {
  try {
    return platform::Current().local().shellFolder(platform::ShellFolder::Windows).value_or("");
  } catch (const std::exception&) {
    return "C:\\Windows";
  }
}

}  // namespace

// ---- what the steps share ----

Level::Level() : logger_(logger()) { logger_->inc(); }
// Steps back the logger kept since construction, so the levels stay balanced even if setLogger
// changed the logger meanwhile. An exception must not leave a destructor, least of all while
// another is under way, so it is swallowed.
Level::~Level() {
  try {
    logger_->dec();
  } catch (...) {
  }
}

// To be called inside a catch block, while the caught exception is still the current one. The
// extra level sets the error below the line of the step that failed.
void LogCaught() {
  Level deeper;
  logger()->exceptionError();
}

// The first %s takes a and any later one takes b: "/x %s /L %s" with "1" and "2" becomes "/x 1 /L
// 2". Inserted text is not scanned again, so a "%s" inside a value stays as it is, and other
// percent signs are copied.
std::string FillTemplate(const char* pattern, const std::string& a, const std::string& b) {
  std::string out;
  int n = 0;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += n++ == 0 ? a : b;
      // Steps onto the 's'; the loop's own step then passes it.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

Key OpenKey(const std::string& path, View view, bool readonly) {
  return Key(path, std::nullopt, ViewOptions(view, readonly));
}

// Registry names do not differ by case, so the subkeys are compared one by one without it.
bool HasSubKeyNoCase(const Key& key, const std::string& name) {
  for (const auto& k : key.keys())
    if (platform::EqualsNoCase(k, name)) return true;
  return false;
}

// The native answer may come from the 32-bit view when the native parent does not open, so a yes
// here does not prove that the key is in the native view. OpenParentOf sorts that out.
bool Exists(View view, const std::string& fullPath) {
  return view == View::Win32 ? RegDBKeyExists_Win32(fullPath) : RegDBKeyExists(fullPath);
}

// Gives the parent key, opened in the asked view, when it really holds sub there; the caller opens
// sub from it and so stays in that view. Take a key that is only in the 32-bit registry below a
// parent the native view lacks: Exists says yes, the native open fails with file not found, and
// the result is empty. The caller's Win32 turn then finds it, so it is handled once.
std::optional<Key> OpenParentOf(View view, const std::string& parent, const std::string& sub) {
  if (!Exists(view, parent + "\\" + sub)) return std::nullopt;
  std::optional<Key> key;
  try {
    key.emplace(OpenKey(parent, view));
  } catch (const WindowsError& e) {
    // The native test also looks into the 32-bit view: a key only there is not this view's.
    if (e.winerror == platform::kErrorFileNotFound) return std::nullopt;
    // Errors such as a denied access are not the same as a missing key, so they go on to the
    // caller, which can log them.
    throw;
  }
  // Looked up again in the key just opened, because the first test may have been answered by
  // another view.
  if (!HasSubKeyNoCase(*key, sub)) return std::nullopt;
  return key;
}

const char* Win32Tag(View view) { return view == View::Win32 ? " (Win32)" : ""; }

bool IsFolder(const std::string& path) {
  auto st = GetStat(path);
  return st && st->isDir;
}

bool IsFile(const std::string& path) {
  auto st = GetStat(path);
  return st && st->isFile;
}

// True means worth handing to removeDir, not that a folder is surely there. An entry that opens
// without error but is no folder gives false.
bool FolderOrRefused(const std::string& path) {
  if (IsFolder(path)) return true;
  try {
    platform::Current().openEntry(path);
  } catch (const platform::WinError& e) {
    // Missing, or no path at all, is nothing; a path the host layer refuses to follow is
    // there for all it knows: its removal says why it stays.
    return e.code() != platform::kErrorFileNotFound && e.code() != platform::kErrorPathNotFound &&
           e.code() != platform::kErrorInvalidName;
  } catch (const std::exception&) {
  }
  return false;
}

// A value of another type throws here, before a number or binary data could be taken for a path or
// a command.
std::string ReadText(const Key& key, const std::string& name) {
  Value v = key.get(name);
  if (!v.isText()) throw TypeError("value " + name + " of " + key.path() + " is not text");
  return v.asText();
}

// Differs from ExecCommand in that it logs nothing and gives the whole result. A program that ran
// out of time is an error here, while a non-zero exit code is left to the caller.
platform::ExecResult RunBounded(const std::string& commandLine) {
  platform::ExecRequest request{commandLine, waits().programSeconds};
  platform::ExecResult r = platform::Current().local().control().exec(request);
  if (r.timedOut) throw OSError("program did not end in time: " + commandLine);
  return r;
}

// Returned as a shared pointer of its own, so a logger in use stays alive when another one is set.
std::shared_ptr<Logger> logger() { return S().logger; }
void setLogger(std::shared_ptr<Logger> l) { S().logger = l ? std::move(l) : std::make_shared<NullLogger>(); }

// May be called again to read the host afresh: the environment, the folder list and the protected
// folders are replaced, while the logger stays.
void LoadModule() {
  State& s = S();
  s.environment.clear();
  // Windows does not tell variable names apart by case, so they are brought to one form before
  // they are stored.
  for (const auto& [name, value] : platform::Current().local().environment())
    s.environment[platform::UpperAscii(name)] = value;
  s.computerName = s.environment.count("COMPUTERNAME") ? s.environment["COMPUTERNAME"] : "";
  // A host without WINDIR keeps its uninstall logs in its own Windows folder (a fixture
  // host's C:\Windows), not in a folder that the empty text would name.
  const std::string windir = s.environment.count("WINDIR") ? s.environment["WINDIR"] : "";
  s.installTemp = (windir.empty() ? WindowsFolder() : windir) + "\\Temp";
  s.installDirectories.clear();
  s.x64 = isx64Reg();
  // Must come before the next line: ProtectedFoldersNow reads variables through Loaded, which
  // would call LoadModule again without end while this is still false. For the same reason nothing
  // above it may go through Loaded.
  s.loaded = true;
  s.protectedAtLoad = ProtectedFoldersNow();
}

const std::map<std::string, std::string>& environment() { return Loaded().environment; }
// An unset variable and an empty one look the same to the caller: both give empty text.
std::string env(const std::string& upperName) {
  auto& e = Loaded().environment;
  auto it = e.find(upperName);
  return it == e.end() ? std::string() : it->second;
}
const std::string& computerName() { return Loaded().computerName; }
const std::string& installTemp() { return Loaded().installTemp; }
const std::vector<std::string>& InstallDirectories() { return Loaded().installDirectories; }

// Returned by reference so that a caller can change the time limits and the sleep function for the
// whole module.
Waits& waits() {
  static Waits w;
  return w;
}

// Reads a small part of the regular expression language: plain characters, '.', '*', '|', a
// backslash before a character, and one pair of brackets around the whole. "(ab.*|c)" becomes two
// alternatives, one with the items a, b and a starred dot, the other with c. Other special signs
// throw instead of being taken as plain characters.
Pattern::Pattern(std::string_view text, bool ignoreCase) : ignoreCase_(ignoreCase) {
  // Just the outermost characters are looked at. "(a)(b)" would lose them and leave "a)(b", which
  // the check for unsupported signs then rejects.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  // There is always at least one alternative, so back() below is valid; an empty pattern keeps one
  // without items.
  alternatives_.emplace_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Fetched anew for each character, because adding an alternative may move the others in
    // memory.
    auto& items = alternatives_.back();
    if (c == '|') {
      alternatives_.emplace_back();
    } else if (c == '*') {
      // A star marks the item before it, so it needs one in the same alternative. A second star on
      // the same item is refused as well.
      if (items.empty() || items.back().star) throw ValueError("pattern with a '*' that repeats nothing: " + std::string(text));
      items.back().star = true;
    } else if (c == '\\') {
      if (++i == text.size()) throw ValueError("pattern ends in '\\': " + std::string(text));
      // An escaped character stands for itself, so "\\." takes a dot and nothing else.
      items.push_back({Fold(text[i], ignoreCase), false, false});
    } else if (std::string_view("()[]{}+?^$").find(c) != std::string_view::npos) {
      throw ValueError("pattern form not supported: " + std::string(text));
    } else {
      items.push_back({Fold(c, ignoreCase), c == '.', false});
    }
  }
}

// Follows all alternatives side by side in one pass over the text, without going back. It answers
// yes as soon as one alternative is used up, whatever text is left, which makes each pattern a
// test of the beginning. With "setup.*" and "Setup.exe", the five letters lead to position 5, and
// since the item there is starred, position 6, the end, is reached as well: a match after five
// characters.
bool Pattern::matchesAtStart(std::string_view text) const {
  // The positions each alternative may stand at after the characters read so far; a
  // starred item may be passed over.
  std::vector<std::vector<bool>> at;
  // Going upwards lets one sweep pass a whole run of starred items. A set has one entry more than
  // there are items, and that last entry means the alternative is complete.
  auto close = [](const std::vector<Item>& items, std::vector<bool>& set) {
    for (std::size_t p = 0; p < items.size(); ++p)
      if (set[p] && items[p].star) set[p + 1] = true;
    return set[items.size()];
  };
  bool alive = false;
  for (const auto& items : alternatives_) {
    at.emplace_back(items.size() + 1, false);
    at.back()[0] = true;
    // An alternative that may take nothing matches any text, even an empty one.
    if (close(items, at.back())) return true;
    alive = true;
  }
  for (std::size_t i = 0; i < text.size() && alive; ++i) {
    const char c = Fold(text[i], ignoreCase_);
    alive = false;
    for (std::size_t a = 0; a < alternatives_.size(); ++a) {
      const auto& items = alternatives_[a];
      std::vector<bool> next(items.size() + 1, false);
      for (std::size_t p = 0; p < items.size(); ++p) {
        if (!at[a][p] || !(items[p].any || items[p].c == c)) continue;
        // A starred item keeps its place so that it can take the next character too; moving past
        // it is left to close.
        next[items[p].star ? p : p + 1] = true;
        alive = true;
      }
      if (close(items, next)) return true;
      at[a] = std::move(next);
    }
  }
  return false;
}

// The bounds are written as numbers here and must equal the sizes of the two tables.
Pattern ProcessPattern() { return Pattern(Alternatives(kProcessPatterns.data(), kProcessPatterns.data() + 17), true); }
Pattern UpdateManagerPattern() { return Pattern(kUpdateManagerPattern, true); }
Pattern SharePattern() { return Pattern(Alternatives(kSharePrefixes.data(), kSharePrefixes.data() + 43), true); }

bool MatchesAtStart(const Pattern& pattern, const std::string& text) { return pattern.matchesAtStart(text); }

std::vector<std::string> AppDataFolders() {
  return {env("APPDATA") + "\\Tarn\\Zynaro Roreruda", env("APPDATA") + "\\Tarn\\Velmar",
          env("PROGRAMDATA") + "\\Tarn Graphics"};
}

// ---- helpers ----

bool RegDBKeyExists(const std::string& fullPath) { return KeyExistsIn(fullPath, {View::Native, View::Win32}); }
bool RegDBKeyExists_Win32(const std::string& fullPath) { return KeyExistsIn(fullPath, {View::Win32}); }

// Gives the program's exit code as it is, so a non-zero code is no failure here; running out of
// time is the one result that throws.
int ExecCommand(const std::string& commandLine) {
  // Written before the start, so the log names the program even while it hangs. Commands may hold
  // text from the registry, and escaping its line breaks keeps one command on one log line.
  logger()->debug(EscapeLineBreaks(commandLine));
  Timer timer;
  platform::ExecRequest request{commandLine, waits().programSeconds};
  platform::ExecResult r = platform::Current().local().control().exec(request);
  logger()->info("\tCmd took " + timer.str() + " s");
  if (r.timedOut) {
    logger()->info("Cmd did not end within " + std::to_string(waits().programSeconds) + " s and was ended");
    throw OSError("program did not end in time: " + commandLine);
  }
  logger()->debug("Process ended with exit code " + std::to_string(r.exitCode) + ": " +
                  EscapeLineBreaks(commandLine));
  return r.exitCode;
}

// Works in two passes: first it ends all matching processes, then it waits for each. They shut
// down side by side that way, and the total wait is shorter than ending and waiting one at a time.
void KillProcesses(const std::shared_ptr<Logger>& log, const Pattern& pattern) {
  platform::HostControl& control = platform::Current().local().control();
  struct Ended {
    std::int64_t pid;
    std::string name;
  };
  std::vector<Ended> terminated;
  for (const auto& p : control.processTable()) {
    try {
      // A trial open: a process that is gone or closed to this user is passed over instead of
      // failing the step.
      control.openProcess(p.pid);
    } catch (const platform::WinError&) {
      continue;
    }
    // The length is counted in UTF-16 units, not in UTF-8 bytes, since Windows measures names that
    // way: an "ä" is two bytes but one unit.
    if (platform::Utf8ToUtf16Le(p.imagePath).size() / 2 >= kMaxImageName) continue;  // not readable into its room
    // Patterns are tested from the first character, so the folder has to be cut off:
    // "C:\\Tools\\setup.exe" is tested as "setup.exe".
    const auto cut = p.imagePath.find_last_of("\\/");
    const std::string base = cut == std::string::npos ? p.imagePath : p.imagePath.substr(cut + 1);
    if (!MatchesAtStart(pattern, base)) continue;
    log->info("Killing " + EscapeLineBreaks(base));
    control.terminateProcess(p.pid, 69);
    terminated.push_back({p.pid, base});
  }
  const auto step = std::chrono::milliseconds(100);
  for (const auto& t : terminated) {
    std::chrono::milliseconds waited{0};
    // Looks before it waits, so a process that has already ended costs no pause. The time is the
    // sum of the pauses and starts anew for each process: a limit of one second means ten pauses
    // of 100 ms, then the warning. A process that outlives the limit does not fail the step.
    while (!control.processEnded(t.pid)) {
      if (waited >= waits().processEnd) {
        log->warning("Process " + EscapeLineBreaks(t.name) + " did not end within " +
                     std::to_string(waits().processEnd.count()) + " s");
        break;
      }
      Pause(step);
      waited += step;
    }
  }
}

// Turns C:\\Program Files\\A\\Uninstall.exe /x into "C:\\Program Files\\A\\Uninstall.exe" /x,
// since Windows could otherwise end the program's name at the first blank. The first ".exe" in
// lower case marks the end of the path. Meant for commands without a leading quote; UninstallExes
// checks that before the call.
std::string AddQuotationMarksAroundExePath(const std::string& commandLine) {
  const auto at = commandLine.find(".exe");
  if (at == std::string::npos) return commandLine;  // no executable path to quote: run as it stands
  return "\"" + commandLine.substr(0, at + 4) + "\"" + commandLine.substr(at + 4);
}

// Append puts the switch at the very end. The other rule turns "C:\\A\\Uninstall.exe" /x into
// "C:\\A\\Uninstall.exe" /S /x. Its anchor includes the closing quote, so the command must have
// been quoted first; a command without the anchor comes back unchanged.
std::string ApplySwitchRule(const ExeRow& row, const std::string& command) {
  if (row.rule == SwitchRule::Append) return command + row.switches;
  static const std::string anchor = "Uninstall.exe\"";
  std::string out;
  std::size_t from = 0;
  // The search goes on in the command behind the last hit, not in the text being built, so an
  // inserted switch is never searched.
  for (auto at = command.find(anchor); at != std::string::npos; at = command.find(anchor, from)) {
    out += command.substr(from, at + anchor.size() - from) + row.switches;
    from = at + anchor.size();
  }
  return out + command.substr(from);
}

namespace {

// A folder as the file system knows it, links on the way to it followed; none when the
// path reaches no folder.
std::optional<platform::FileIdentity> FolderIdentity(const std::string& path) {
  if (path.empty()) return std::nullopt;
  try {
    struct stat st {};
    if (::stat(LocalPath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // Device and inode stay the same when a folder is renamed or reached through a link, which a
    // comparison of paths would miss.
    return platform::FileIdentity{st.st_dev, st.st_ino};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A profile "C:\\Users\\me" gives "C:\\Users"; an unset variable gives empty text.
std::string UsersFolder() {
  const std::string profile = env("USERPROFILE");
  const auto cut = profile.rfind('\\');
  return cut == std::string::npos ? std::string() : profile.substr(0, cut);
}

// Entries are empty where a variable is not set, and both users of the list pass over those. The
// last two entries differ when the profile lies somewhere other than the system drive's Users
// folder.
std::vector<std::string> SystemFolders() {
  const std::string systemDrive = env("SYSTEMDRIVE");
  return {env("PROGRAMFILES"), env("PROGRAMFILES(X86)"), env("PROGRAMW6432"), env("PROGRAMDATA"),
          env("USERPROFILE"),  UsersFolder(),           systemDrive.empty() ? std::string() : systemDrive + "\\Users"};
}

}  // namespace

// Collects identities in three groups because RefusalByIdentity treats them differently: roots and
// system folders are refused themselves, the Windows folders together with all below them. A
// folder that cannot be found adds nothing.
ProtectedFolders ProtectedFoldersNow() {
  ProtectedFolders p;
  auto add = [](std::vector<platform::FileIdentity>& to, const std::string& path) {
    if (const auto id = FolderIdentity(path)) to.push_back(*id);
  };
  // Drive roots are recognised by their administrative shares: a path of three characters such as
  // "C:\\" counts, while a special share on "C:\\Windows" is longer and is passed over.
  for (const auto& share : platform::Current().local().shares())
    if (share.special && share.path.size() == 3 && share.path.substr(1) == ":\\") add(p.roots, share.path);
  if (const std::string windows = WindowsFolder(); !windows.empty()) {
    add(p.windows, windows);
    add(p.windows, windows + "\\System32");
  }
  for (const std::string& f : SystemFolders()) add(p.system, f);
  return p;
}

namespace {

// The refusal of a folder by what it is (where: its identity, then those of the folders
// above it that count): a link on the way (inside the drives) may lead to a drive root, into
// the Windows folder or to a system folder under any name, and a folder renamed into the
// place is still the folder it was at load.
std::string RefusalByIdentity(const std::vector<platform::FileIdentity>& where,
                              const ProtectedFolders& now) {
  if (where.empty()) return {};
  auto has = [](const std::vector<platform::FileIdentity>& ids, const platform::FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // Both the folders as they were at load and as they are now are checked, and a match in either
  // refuses.
  for (const ProtectedFolders* p : {static_cast<const ProtectedFolders*>(&S().protectedAtLoad), &now}) {
    // The roots and the system folders are compared with the folder itself only. Each folder lies
    // below some root, and installed programs lie below Program Files, so comparing their parents
    // would refuse those removals too. The Windows test does look at the parents, because all
    // inside that folder must stay.
    if (has(p->roots, where.front())) return "a drive root";
    for (const auto& id : where)
      if (has(p->windows, id)) return "the Windows folder or inside it";
    if (has(p->system, where.front())) return "a system folder";
  }
  return {};
}

// The refusal of a path by its text; the canonical form of a path that passes.
std::string RefusalByText(const std::string& path, std::string& canon) {
  // An empty return means that the path passed, and only then may the caller use canon. The tests
  // run from the form of the path to the folders it names.
  platform::WinPath p;
  try {
    p = platform::ParseWinPath(path);
  } catch (const platform::WinError& e) {
    return e.what();
  }
  switch (p.kind) {
    case platform::WinPath::Kind::Relative: return "not an absolute path";
    case platform::WinPath::Kind::Unc: return "a network path";
    case platform::WinPath::Kind::Native: return "not a path below a drive";
    case platform::WinPath::Kind::Drive: break;
  }
  if (p.parts.empty()) return "a drive root";
  canon = p.str();
  // Compares parsed forms, so spellings that parse to the same path count as equal. A system
  // folder whose own path does not parse matches nothing.
  auto same = [&](const std::string& other) {
    if (other.empty()) return false;
    try {
      return platform::EqualsNoCase(platform::ParseWinPath(other).str(), canon);
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::string windir = WindowsFolder();
  if (!windir.empty()) {
    try {
      const std::string w = platform::ParseWinPath(windir).str();
      // The backslash after the common beginning matters: "c:\\windows\\Temp" is inside
      // "C:\\Windows", but "C:\\Windows.old" is not.
      if (platform::EqualsNoCase(w, canon) ||
          (canon.size() > w.size() && platform::EqualsNoCase(canon.substr(0, w.size()), w) &&
           canon[w.size()] == '\\'))
        return "the Windows folder or inside it";
    } catch (const std::exception&) {
    }
  }
  for (const std::string& f : SystemFolders())
    if (same(f)) return "a system folder";
  return {};
}

}  // namespace

// Tells without removing anything whether removeDir would refuse the path, first by its text and
// then by the identity of the folder. Empty text means no refusal, not that the removal will
// succeed.
std::string RemoveDirRefusal(const std::string& path) {
  std::string canon;
  if (std::string refusal = RefusalByText(path, canon); !refusal.empty()) return refusal;
  try {
    const platform::OpenedEntry entry = platform::Current().openEntry(canon);
    // Opened by name inside the parent folder already held open. A file or a link does not open
    // with these flags, which leaves nothing to compare and so no refusal.
    UniqueFd folder(::openat(entry.folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.get() < 0
               ? std::string()
               : RefusalByIdentity(platform::FolderAncestry(folder.get()), ProtectedFoldersNow());
  } catch (const std::exception&) {
    return {};  // not reachable: removeDir says why
  }
}

// Goes through four gates: the text of the path, opening the entry, the identity of the opened
// folder, and then the removal itself. A refusal or a failure becomes one "Can't remove" line
// instead of an exception, so callers with a list simply go on to the next folder. An empty path
// does nothing, which covers an unknown download folder.
void removeDir(const std::string& path) {
  if (path.empty()) return;
  auto cannot = [&](const std::string& why) {
    logger()->info("Can't remove '" + EscapeLineBreaks(path) + "': " + EscapeLineBreaks(why));
  };
  std::string canon;
  if (const std::string refusal = RefusalByText(path, canon); !refusal.empty()) return cannot(refusal);
  try {
    platform::OpenedEntry entry;
    try {
      entry = WinCall([&] { return platform::Current().openEntry(canon); });
    } catch (const WindowsError& e) {
      // Missing is nothing to remove; a path the host layer refuses is a failure to tell.
      if (e.winerror == platform::kErrorFileNotFound || e.winerror == platform::kErrorPathNotFound) return;
      throw;
    }
    // The retry's pause is one of the tool's waits. A protected folder met below the top
    // (one moved into the tree while it is emptied) is refused there too; the folders above
    // it are the tree's own.
    class ToolRemoveOps : public RemoveOps {
     public:
      explicit ToolRemoveOps(ProtectedFolders now) : now_(std::move(now)) {}
      void pause(int seconds) override { Pause(std::chrono::seconds(seconds)); }
      std::string refusal(int folder) override {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return {};
        return RefusalByIdentity({platform::FileIdentity{st.st_dev, st.st_ino}}, now_);
      }

     private:
      ProtectedFolders now_;
    };
    // Taken once for this removal, and used both for the top folder and for the folders met below
    // it.
    const ProtectedFolders now = ProtectedFoldersNow();
    const auto ops = std::make_shared<ToolRemoveOps>(now);
    // Opened once: the folder looked at below is the one emptied, wherever it is moved
    // meanwhile, and its name goes only while it still names that folder.
    platform::OpenedFolder folder = platform::OpenForRemoval(*ops, entry.folder.get(), entry.name);
    if (folder.fd.get() < 0 && (folder.err == ENOENT || folder.err == ENOTDIR || folder.err == ELOOP))
      return;  // nothing, a file or a link: no folder to remove
    if (folder.fd.get() >= 0)
      if (const std::string refusal =
              RefusalByIdentity(platform::FolderAncestry(folder.fd.get()), now);
          !refusal.empty())
        return cannot(refusal);
    // The open folder is handed over together with any other open error it carries.
    rmtree(canon, entry, std::move(folder), ops);
  } catch (const std::exception& e) {
    cannot(e.what());
  }
}

// Any failure gives empty text, which removeDir ignores. It has to be read before the sequence,
// because Cleanupregistry deletes the key it comes from.
std::string getLocalDownloadFolder() {
  try {
    const std::string key = kDownloadKey;
    const auto cut = key.rfind('\\');
    Key parent = OpenKey(key.substr(0, cut), View::Native);
    if (!HasSubKeyNoCase(parent, key.substr(cut + 1))) return {};
    return ReadText(parent.Open(key.substr(cut + 1)), kDownloadValue);
  } catch (const std::exception&) {
    return {};
  }
}

// Windows shows a pending restart by the mere presence of one of these subkeys, so nothing inside
// them is read and one is enough. Nothing is caught here: if a parent key cannot be opened, the
// caller gets the exception.
bool isRebootPending() {
  if (HasSubKeyNoCase(OpenKey("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing", View::X64),
                      "RebootPending"))
    return true;
  return HasSubKeyNoCase(
      OpenKey("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update", View::X64),
      "RebootRequired");
}

// "/opt/zap" gives "/opt/zap/msizap.exe" and "C:\\Zap\\" gives "C:\\Zap\\msizap.exe". Without a
// folder the bare name is returned.
std::string ProgramFile(const std::string& name) {
  const std::string folder = GetExtractedPath();
  // The native host's folder is a path of this machine.
  const char sep = !folder.empty() && folder.front() == '/' ? '/' : '\\';
  if (folder.empty() || folder.back() == sep) return folder + name;
  return folder + sep + name;
}

std::string CleanerPath() { return ProgramFile("msizap.exe"); }

// The path is quoted because it may hold blanks; the code is not, so it must be a checked product
// code, as in UninstallMSIs.
std::string CleanerCommand(const std::string& code) {
  return "\"" + CleanerPath() + "\" T! " + code + " //nologo";
}

// ---- steps ----

void GetInstallDirectories() {
  logger()->info("Retrieving installation paths");
  Level level;
  for (const auto& row : kInstallFolders) {
    for (View view : {View::Native, View::Win32}) {
      // A failure costs this row in this view and nothing more, and it is not logged.
      try {
        std::optional<Key> key = OpenParentOf(view, row.keyPath, row.subKey);
        if (!key) continue;
        const std::string folder = ReadText(key->Open(row.subKey), row.value);
        if (!FolderOrRefused(folder)) continue;
        logger()->info(std::string(view == View::Win32 ? "Add path(win32): " : "Add path: ") +
                       EscapeLineBreaks(folder));
        S().installDirectories.push_back(folder);
      } catch (const std::exception&) {
      }
    }
  }
}

// Has no catch of its own, unlike StopQVX: an error goes up to RunSequence and ends the run as
// failed.
void KillZynaroXProcesses() {
  logger()->info("Killing Zynaro / Velmar Processes");
  Level level;
  KillProcesses(logger(), ProcessPattern());
}

// Ends the processes by file name and does not ask the service manager.
void StopQVX() {
  logger()->info("Stopping UM Services");
  Level level;
  try {
    KillProcesses(logger(), UpdateManagerPattern());
  } catch (const std::exception&) {
    LogCaught();
  }
}

// Returns 1602 as soon as the user cancels one uninstall, leaving the remaining rows alone, and
// otherwise 0. Other exit codes do not stop the loop, and an exception is logged before the next
// view or row.
int UninstallMSIs() {
  logger()->info("Uninstalling msi packages");
  Level level;
  const std::string cleaner = CleanerPath();
  for (const auto& row : kMsiPackages) {
    for (View view : {View::Native, View::Win32}) {
      try {
        std::optional<Key> key = OpenParentOf(view, row.keyPath, row.subKey);
        if (!key) continue;
        logger()->info(std::string("Uninstalling ") + row.label + Win32Tag(view));
        const std::string code = ReadText(key->Open(row.subKey), "ProductCode");
        // The code comes from the registry and goes into the command without quotes, so it is
        // checked before any command is built.
        if (!IsBracedGuid(code)) throw ValueError("ProductCode is not a braced GUID: " + code);
        if (ExecCommand(FillTemplate(row.command, code, installTemp())) == 1602) return 1602;
        // An entry still registered under the product code shows that msiexec did not finish the
        // job. The cleaner then runs if its file is there, and its own failure is ignored, as it
        // is an extra attempt.
        if (Exists(view, std::string(kUninstallKey) + "\\" + code) && IsFile(cleaner)) {
          logger()->info(std::string("Zap ") + row.label + " leftovers");
          try {
            ExecCommand(CleanerCommand(code));
          } catch (const std::exception&) {
          }
        }
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
  return 0;
}

void UninstallExes() {
  logger()->info("Uninstalling exe packages");
  Level level;
  for (const auto& row : kUninstallers) {
    for (View view : {View::Native, View::Win32}) {
      try {
        std::optional<Key> key = OpenParentOf(view, kUninstallKey, row.subKey);
        if (!key) continue;
        logger()->info(std::string("Uninstalling ") + row.label + Win32Tag(view));
        std::string command = ReadText(key->Open(row.subKey), "UninstallString");
        // Some programs register a quoted command and others a bare path; quoting the first kind
        // again would spoil it.
        if (command.empty() || command[0] != '"') command = AddQuotationMarksAroundExePath(command);
        ExecCommand(ApplySwitchRule(row, command));
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
}

// /F keeps schtasks from asking for confirmation. A task that does not exist just gives a non-zero
// exit code, which is not looked at.
void removeScheduledTask(const std::string& name) {
  logger()->info("Remove scheduled task: " + name);
  try {
    ExecCommand("schtasks.exe /Delete /TN " + name + " /F");
  } catch (const std::exception&) {
  }
}

void removeScheduledTasks() {
  for (const char* name : kScheduledTasks) removeScheduledTask(name);
}

// One try surrounds the whole loop, so a service that cannot be stopped or deleted also ends the
// work on the names after it. Names that are not installed are passed over.
void UninstallServices(const std::vector<std::string>& names) {
  Level level;
  try {
    ServiceWait wait;
    wait.sleep = [](std::chrono::seconds s) { Pause(s); };
    ServiceMgr mgr("", "", SC_MANAGER_ALL_ACCESS, wait);
    for (const auto& name : names) {
      if (!mgr.HasService(name)) {
        logger()->debug(EscapeLineBreaks(name) + " not found");
        continue;
      }
      Service service = mgr.OpenService(name);
      // Windows keeps a deleted service that still runs until it stops, so it is stopped first.
      if (!service.IsStopped()) {
        logger()->info("Stopping " + EscapeLineBreaks(name));
        service.Stop();
      }
      logger()->info("Deleting " + EscapeLineBreaks(name));
      service.Delete();
    }
  } catch (const std::exception&) {
    LogCaught();
  }
}

void DeleteShares(bool removeFolders) {
  logger()->info("Deleting shares");
  Level level;
  try {
    const Pattern pattern = SharePattern();
    for (const auto& name : W32Share::getShares(computerName())) {
      if (!MatchesAtStart(pattern, name)) continue;
      logger()->info("Delete Share " + EscapeLineBreaks(name));
      // Asked before the share goes, because afterwards the host no longer knows which folder it
      // stood for.
      const std::string folder = W32Share::getLocalPathForShare(computerName(), name);
      W32Share::deleteShare(computerName(), name);
      if (removeFolders) removeDir(folder);
    }
  } catch (const std::exception&) {
    LogCaught();
  }
}

// Unlike DeleteShares it respects case, leaves the folders alone and lets errors out to the
// caller.
void DeleteShare(const std::string& pattern) {
  const Pattern re(pattern, false);
  for (const auto& name : W32Share::getShares(computerName())) {
    if (!MatchesAtStart(re, name)) continue;
    logger()->info("Delete Share " + EscapeLineBreaks(name));
    W32Share::deleteShare(computerName(), name);
  }
}

void DeleteInstallDirectories() {
  logger()->info("Cleanup folderpaths");
  Level level;
  try {
    // A copy: the list may not change under the loop, but it is the module's own.
    const std::vector<std::string> folders = InstallDirectories();
    for (const auto& folder : folders) {
      logger()->info("Remove folderpath " + EscapeLineBreaks(folder));
      removeDir(folder);
    }
  } catch (const std::exception&) {
    LogCaught();
  }
}

void CleanupProgramAppData() {
  logger()->info("Cleanup Program - and AppData");
  Level level;
  for (const auto& folder : AppDataFolders()) {
    // Inside the loop, so trouble with one folder does not keep the others from being removed.
    try {
      if (!FolderOrRefused(folder)) continue;
      logger()->info("Remove folderpath " + EscapeLineBreaks(folder));
      removeDir(folder);
    } catch (const std::exception&) {
      LogCaught();
    }
  }
}

void Cleanupregistry(const std::vector<KeyRow>& keys) {
  logger()->info("Cleanup registry keys");
  Level level;
  for (const auto& row : keys) {
    const std::string full = std::string(row.parent) + "\\" + row.subKey;
    for (View view : {View::Native, View::Win32}) {
      // A yes for the native view can stem from the 32-bit one; the open below then fails and the
      // turn is skipped without a log line.
      if (!Exists(view, full)) continue;
      std::optional<Key> parent;
      try {
        // Opened for writing, which deleting a subkey needs.
        parent.emplace(OpenKey(row.parent, view, false));
      } catch (const std::exception&) {
        continue;
      }
      logger()->info(std::string(view == View::Win32 ? "Remove regkey(Win32): " : "Remove regkey: ") + full);
      try {
        parent->Delete(row.subKey, true);
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
}

void CleanupRegistryKeyValues() {
  logger()->info("Cleanup registry values");
  Level level;
  for (const auto& row : RegistryKeyValues) {
    for (View view : {View::Native, View::Win32}) {
      if (!Exists(view, row.keyPath)) continue;
      std::optional<Key> key;
      try {
        key.emplace(OpenKey(row.keyPath, view, false));
      } catch (const std::exception&) {
        continue;
      }
      try {
        // A value that is not there is a normal case and should leave neither a log line nor an
        // error.
        if (!key->hasValue(row.value)) continue;
        logger()->info(std::string(view == View::Win32 ? "Remove regvalue(Win32): " : "Remove regvalue: ") +
                       row.keyPath + "\\" + row.value);
        key->DeleteValue(row.value);
      } catch (const std::exception&) {
        LogCaught();
      }
    }
  }
}

// ---- the database engines ----

void DatabaseEngineSteps::uninstallPostgreSQL() { zap::uninstallPostgreSQL(); }
// The zap:: in these methods is needed: the bare name would find the method itself, which would
// then call itself without end.
void DatabaseEngineSteps::uninstallPostgreSQL_SetupPackage() { zap::uninstallPostgreSQL_SetupPackage(); }
void DatabaseEngineSteps::UninstallSQLServer() { zap::UninstallSQLServer(); }
void DatabaseEngineSteps::UninstallSQLTools() { zap::UninstallSQLTools(); }
void DatabaseEngineSteps::UninstallHiddenSQLTools() { zap::UninstallHiddenSQLTools(); }
void DatabaseEngineSteps::UninstallSQLServices() { UninstallServices(SQLServices); }
void DatabaseEngineSteps::CleanupSQLFolderLeftovers() { zap::CleanupSQLFolderLeftovers(); }
bool DatabaseEngineSteps::SQLCorrectUninstalled() { return zap::SQLCorrectUninstalled(); }

// ---- the sequence ----

SequenceEnd RunSequence(bool removeDownloadFolder, const std::string& downloadFolder, SequenceWindow& window,
                        DatabaseEngineSteps& engines) {
  // Whatever a step lets out ends the run here as Failed; the window is not called in that case.
  try {
    // Comes first because the uninstallers and the registry clean-up take away the keys that name
    // these folders.
    GetInstallDirectories();
    // Running programs hold their files open and would hinder the uninstallers.
    KillZynaroXProcesses();
    StopQVX();
    // A cancel leaves the later steps undone, but processes already ended and packages already
    // removed stay so. The start button is enabled so that the user can try again.
    if (UninstallMSIs() == 1602) {
      logger()->info("*** Cleanup actions cancelled by the user! ***");
      window.enableGo();
      return SequenceEnd::Cancelled;
    }
    UninstallExes();
    removeScheduledTasks();
    UninstallServices(XServices);
    DeleteShares();
    engines.uninstallPostgreSQL();
    engines.uninstallPostgreSQL_SetupPackage();
    engines.UninstallSQLServer();
    engines.UninstallSQLTools();
    engines.UninstallHiddenSQLTools();
    engines.UninstallSQLServices();
    // Follows the uninstallers, since their programs may lie in these very folders.
    DeleteInstallDirectories();
    CleanupProgramAppData();
    engines.CleanupSQLFolderLeftovers();
    if (removeDownloadFolder) {
      // The share goes before its folder, so nothing is offered on the network while the folder is
      // emptied.
      DeleteShare(kDownloadShare);
      removeDir(downloadFolder);
    }
    // The registry clean-up deletes most of the keys that tell whether SQL Server went, so
    // they are looked at before it as well.
    const bool sqlGoneBefore = engines.SQLCorrectUninstalled();
    Cleanupregistry(std::vector<KeyRow>(RegistryKeys_Generic.begin(), RegistryKeys_Generic.end()));
    CleanupRegistryKeyValues();
    logger()->info("");
    logger()->info("");
    logger()->info("*** Cleanup of your system has FINISHED! ***");
    // Both answers must be good: a yes that appears only after the keys were deleted proves
    // nothing, so the earlier no still brings the message.
    if (!engines.SQLCorrectUninstalled() || !sqlGoneBefore)
      logger()->error(
          "Microsoft SQL Server could not be uninstalled correctly. Please remove manually before reinstalling "
          "your Server!");
    logger()->info("");
    logger()->info("");
    logger()->warning("*** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***");
    window.enableReboot();
    return SequenceEnd::Finished;
  } catch (const std::exception&) {
    logger()->exceptionError();
    return SequenceEnd::Failed;
  }
}

// The same sequence without a window. The logger is set first so that the steps write to it, and
// it stays set afterwards; a null one makes the run silent. The download folder is read before
// RunSequence deletes its key.
SequenceEnd RunHeadless(std::shared_ptr<Logger> log, bool removeDownloadFolder) {
  setLogger(std::move(log));
  const std::string folder = getLocalDownloadFolder();
  SequenceWindow window;
  DatabaseEngineSteps engines;
  return RunSequence(removeDownloadFolder, folder, window, engines);
}

}  // namespace zyn::zap
