// WMI of this machine, read-only: the classes the collectors read, filled from what Linux
// tells; a property nothing here answers is null. Methods are refused (access denied).
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/WinError.h"
#include "platform/WmiQuery.h"
#include "platform/native/NativeHost.h"

namespace fs = std::filesystem;

namespace zyn::platform {

namespace {

// Files in /proc report a size of 0, so the text is streamed to its end instead of being read by
// size. An unreadable file gives the same empty text as an empty one, and the callers treat both
// as "not known".
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Values in /sys end with a newline, which would spoil comparisons such as the cache level or the
// "down" state below.
std::string Line(const fs::path& p) {
  std::string s = ReadText(p);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

WmiValue TextOrNull(const std::string& s) { return s.empty() ? WmiValue() : WmiValue::Text(s); }

// Minutes east of UTC now, as CurrentTimeZone counts them.
std::int64_t UtcOffsetMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff is in seconds and includes daylight saving time: 7200 gives 120.
  return tm.tm_gmtoff / 60;
}

// The first processor's cache of a level in KB ("1024K"), as the L2/L3CacheSize of WMI; none
// when the kernel does not tell.
WmiValue CacheKB(int level) {
  for (int i = 0; i < 8; ++i) {
    const fs::path d = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i);
    // A missing index folder reads as empty text, matches no level and is passed over.
    if (Line(d / "level") != std::to_string(level)) continue;
    std::string size = Line(d / "size");
    std::int64_t kb = 0;
    // At most 12 digits are taken, so kb cannot overflow.
    std::size_t at = 0;
    while (at < size.size() && at < 12 && size[at] >= '0' && size[at] <= '9') kb = kb * 10 + (size[at++] - '0');
    // Without a leading digit the size is unknown: null, not 0.
    if (at == 0) return WmiValue();
    // "2M" becomes 2048, while "1024K" is already in KB and stays 1024.
    if (at < size.size() && size[at] == 'M') kb *= 1024;
    return WmiValue::Int(kb);
  }
  return WmiValue();
}

std::map<std::string, std::string> OsRelease() {
  std::map<std::string, std::string> m;
  std::istringstream in(ReadText("/etc/os-release"));
  for (std::string l; std::getline(in, l);) {
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string v = l.substr(eq + 1);
    // Drops the first and the last character of a quoted value; escapes inside it stay as they are
    // written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    m[l.substr(0, eq)] = v;
  }
  return m;
}

// Uses the re-entrant lookup with a local buffer, so calls from several threads do not share a
// result. A uid without an account, or a failed lookup, gives the number as text.
std::string UserOf(uid_t uid) {
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
  return std::to_string(uid);
}

// One process as read from /proc, already converted: processor times in units of 100 ns, rss in
// bytes, start in seconds since the epoch.
struct ProcRow {
  std::int64_t pid = 0, ppid = 0, threads = 0, rss = 0;
  std::string name, cmdline, exe, user;
  std::int64_t utime100ns = 0, stime100ns = 0;
  std::time_t start = 0;
};

// Makes one row for each folder in /proc whose name is all digits. Processes can end during the
// walk, so every file read here may turn out empty; without a usable stat text the process is left
// out, while the other files merely leave their fields empty.
std::vector<ProcRow> ReadProcesses(const std::string& hostName) {
  std::vector<ProcRow> out;
  long ticks = sysconf(_SC_CLK_TCK);
  struct sysinfo si{};
  sysinfo(&si);
  // The kernel gives start times as ticks since boot, so the boot time is needed to turn them into
  // clock times.
  std::time_t boot = std::time(nullptr) - si.uptime;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcRow r;
    r.pid = std::stoll(n);
    std::string stat = ReadText(it->path() / "stat");
    // The name stands in parentheses and may itself contain spaces and parentheses, so the first
    // "(" and the last ")" bound it: "42 (a) b) S 1" gives "a) b". Splitting the whole line at
    // spaces would shift the later fields.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // ended meanwhile
    r.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x;) f.push_back(x);
    // Fields after the name, from 3 (state): ppid 4, utime 14, stime 15, threads 20, start 22, rss 24.
    auto at = [&](int field) -> std::int64_t {
      // The list starts at field 3, so utime (14) is at index 11. A field the line does not have
      // counts as 0.
      std::size_t i = static_cast<std::size_t>(field - 3);
      return i < f.size() ? std::stoll(f[i]) : 0;
    };
    r.ppid = at(4);
    // Multiplying before dividing keeps the fractions of a second: with 100 ticks a second, 250
    // ticks become 25000000 units, or 2.5 s.
    r.utime100ns = at(14) * 10000000 / ticks;
    r.stime100ns = at(15) * 10000000 / ticks;
    r.threads = at(20);
    r.start = boot + static_cast<std::time_t>(at(22) / ticks);
    r.rss = at(24) * sysconf(_SC_PAGESIZE);
    std::string cl = ReadText(it->path() / "cmdline");
    // The arguments are separated by NULs. Kernel threads have none, so their command line stays
    // empty and is later reported as null.
    for (char& c : cl)
      if (c == '\0') c = ' ';
    while (!cl.empty() && cl.back() == ' ') cl.pop_back();
    r.cmdline = cl;
    // The link of another user's process is often unreadable; the path is then empty. That error
    // must not count against the walk over /proc, which uses the same ec.
    r.exe = fs::read_symlink(it->path() / "exe", ec).string();
    ec.clear();
    std::istringstream st(ReadText(it->path() / "status"));
    for (std::string l; std::getline(st, l);)
      if (l.rfind("Uid:", 0) == 0) {
        // The line lists several ids; the first is the real user id, and the extraction skips the
        // tab before it.
        std::istringstream u(l.substr(4));
        uid_t uid = 0;
        u >> uid;
        r.user = UpperAscii(hostName) + "\\" + UserOf(uid);
      }
    out.push_back(std::move(r));
  }
  return out;
}

// Supplies the instances of each class for the queries that the base class answers. Every call
// reads the machine afresh, so two queries can differ and no state needs a lock.
class NativeWmi : public WmiTableService {
 public:
  explicit NativeWmi(const NativeHost& host) : host_(host) {}
  std::vector<WmiObject> associators(const WmiObject&, std::string_view) override { return {}; }
  WmiMethodResult execMethod(std::string_view path, std::string_view method, const WmiProperties&) override {
    throw WinError(kErrorAccessDenied, std::string(path) + "." + std::string(method) + " on this machine");
  }

 protected:
  // The conditions are ignored and all instances of the class are listed; narrowing them is left
  // to the base.
  std::vector<WmiObject> instances(const std::string& ns, const std::string& cls,
                                   const std::vector<WqlCondition>&) override {
    // The comparison is exact, so ns has to arrive in the lower-case form with backslashes; class
    // names, in contrast, match in any case.
    if (ns != "root\\cimv2" && ns != "root\\cimv2\\power") throw WinError(kWbemInvalidNamespace, ns);
    std::vector<WmiObject> out;
    auto is = [&](const char* c) { return EqualsNoCase(cls, c); };
    if (ns == "root\\cimv2\\power") {
      // A known class without instances gives an empty list; any other class in this namespace is
      // an error.
      if (is("Win32_PowerPlan")) return out;
      throw WinError(kWbemInvalidClass, cls);
    }
    // Taken once, so the memory figures of one object belong to the same moment.
    utsname u{};
    uname(&u);
    struct sysinfo si{};
    sysinfo(&si);
    if (is("Win32_OperatingSystem")) {
      auto os = OsRelease();
      // sysinfo counts memory in units of mem_unit bytes, and this class reports KB: 2097152 units
      // of 4096 bytes become 8388608. The cast comes before the multiplication, so that it is done
      // in 64 bits even where long has 32.
      out.emplace_back("Win32_OperatingSystem", WmiProperties{
          {"Caption", TextOrNull(os["PRETTY_NAME"])},
          {"Name", TextOrNull(os["PRETTY_NAME"])},
          {"Version", WmiValue::Text(u.release)},
          {"BuildNumber", TextOrNull(os["VERSION_ID"])},
          {"OSArchitecture", WmiValue::Text(sizeof(void*) == 8 ? "64-bit" : "32-bit")},
          {"CSName", WmiValue::Text(host_.name())},
          {"ServicePackMajorVersion", WmiValue()},
          {"TotalVisibleMemorySize", WmiValue::Int(static_cast<std::int64_t>(si.totalram) * si.mem_unit / 1024)},
          {"FreePhysicalMemory", WmiValue::Int(static_cast<std::int64_t>(si.freeram) * si.mem_unit / 1024)},
          {"LastBootUpTime", WmiValue::DateTime(CimDateTime(std::time(nullptr) - si.uptime))},
          {"InstallDate", WmiValue()},
          {"SystemDrive", WmiValue()},
          {"WindowsDirectory", WmiValue()},
          {"Locale", WmiValue()},
          {"CodeSet", WmiValue()},
          {"CSDVersion", WmiValue()},
          {"CurrentTimeZone", WmiValue::Int(UtcOffsetMinutes())},
          {"ForegroundApplicationBoost", WmiValue()},
          {"FreeSpaceInPagingFiles", WmiValue::Int(static_cast<std::int64_t>(si.freeswap) * si.mem_unit / 1024)},
          {"FreeVirtualMemory",
           WmiValue::Int((static_cast<std::int64_t>(si.freeram) + si.freeswap) * si.mem_unit / 1024)},
          {"TotalVirtualMemorySize",
           WmiValue::Int((static_cast<std::int64_t>(si.totalram) + si.totalswap) * si.mem_unit / 1024)},
          {"NumberOfProcesses", WmiValue::Int(si.procs)},
          {"OSLanguage", WmiValue()},
          {"LocalDateTime", WmiValue::DateTime(CimDateTime(std::time(nullptr)))}});
    } else if (is("Win32_ComputerSystem")) {
      // The memory is in bytes here, not in KB as for the operating system. UserName is the
      // account this process runs as.
      out.emplace_back("Win32_ComputerSystem", WmiProperties{
          {"Name", WmiValue::Text(host_.name())},
          {"Domain", WmiValue()},
          {"Manufacturer", TextOrNull(Line("/sys/class/dmi/id/sys_vendor"))},
          {"Model", TextOrNull(Line("/sys/class/dmi/id/product_name"))},
          {"TotalPhysicalMemory", WmiValue::Int(static_cast<std::int64_t>(si.totalram) * si.mem_unit)},
          {"NumberOfProcessors", WmiValue::Int(sysconf(_SC_NPROCESSORS_CONF))},
          {"NumberOfLogicalProcessors", WmiValue::Int(sysconf(_SC_NPROCESSORS_ONLN))},
          {"SystemType", WmiValue::Text(u.machine)},
          {"UserName", WmiValue::Text(host_.processUser())},
          {"DNSHostName", WmiValue::Text(host_.name())},
          {"PartOfDomain", WmiValue::Bool(false)}});
    } else if (is("Win32_BIOS")) {
      // Caption and both version properties come from the same file, so they are equal or null
      // together.
      out.emplace_back("Win32_BIOS", WmiProperties{
          {"Caption", TextOrNull(Line("/sys/class/dmi/id/bios_version"))},
          {"Manufacturer", TextOrNull(Line("/sys/class/dmi/id/bios_vendor"))},
          {"SMBIOSBIOSVersion", TextOrNull(Line("/sys/class/dmi/id/bios_version"))},
          {"Version", TextOrNull(Line("/sys/class/dmi/id/bios_version"))},
          {"ReleaseDate", WmiValue()},
          {"SerialNumber", WmiValue()}});  // readable by root only; none here
    } else if (is("Win32_Processor")) {
      // The file repeats its block for each processor; the empty() tests below keep the first
      // value of each key.
      std::istringstream in(ReadText("/proc/cpuinfo"));
      std::string model, mhz, vendor, family, modelNumber, stepping;
      for (std::string l; std::getline(in, l);) {
        auto c = l.find(':');
        if (c == std::string::npos) continue;
        // Keys are padded with tabs before the colon, and a blank follows it: "cpu MHz", two tabs
        // and ": 2394.454" give the key "cpu MHz" and the value "2394.454". A line that ends at
        // the colon gives an empty value.
        std::string k = l.substr(0, l.find_last_not_of(" \t", c - 1) + 1), v = c + 2 <= l.size() ? l.substr(c + 2) : "";
        if (k == "model name" && model.empty()) model = v;
        if (k == "cpu MHz" && mhz.empty()) mhz = v;
        if (k == "vendor_id" && vendor.empty()) vendor = v;
        if (k == "cpu family" && family.empty()) family = v;
        // The whole key is compared, so "model name" does not end up here.
        if (k == "model" && modelNumber.empty()) modelNumber = v;
        if (k == "stepping" && stepping.empty()) stepping = v;
      }
      // Parts that the kernel does not list are left out, so the text ranges from "x86_64 Family 6
      // Model 85 Stepping 7" down to the bare machine name.
      std::string description = std::string(u.machine) + (family.empty() ? "" : " Family " + family) +
                                (modelNumber.empty() ? "" : " Model " + modelNumber) +
                                (stepping.empty() ? "" : " Stepping " + stepping);
      // One object describes the machine's processors together. Both clock speeds come from the
      // same reading, with the fraction cut off: "2394.454" gives 2394; without a reading they are
      // null.
      out.emplace_back("Win32_Processor", WmiProperties{
          {"Name", TextOrNull(model)},
          {"DeviceID", WmiValue::Text("CPU0")},
          {"NumberOfCores", WmiValue::Int(sysconf(_SC_NPROCESSORS_CONF))},
          {"NumberOfLogicalProcessors", WmiValue::Int(sysconf(_SC_NPROCESSORS_ONLN))},
          {"MaxClockSpeed", mhz.empty() ? WmiValue() : WmiValue::Int(static_cast<std::int64_t>(std::stod(mhz)))},
          {"Architecture", WmiValue()},
          {"LoadPercentage", WmiValue()},
          {"CurrentClockSpeed", mhz.empty() ? WmiValue() : WmiValue::Int(static_cast<std::int64_t>(std::stod(mhz)))},
          {"L2CacheSize", CacheKB(2)},
          {"L3CacheSize", CacheKB(3)},
          {"Manufacturer", TextOrNull(vendor)},
          {"Description", WmiValue::Text(description)}});
    } else if (is("Win32_Process")) {
      // The last constructor argument names the key property, from which path() identifies a
      // single process.
      for (const auto& r : ReadProcesses(host_.name()))
        out.emplace_back("Win32_Process", WmiProperties{
            {"Handle", WmiValue::Text(std::to_string(r.pid))},
            {"ProcessId", WmiValue::Int(r.pid)},
            {"ParentProcessId", WmiValue::Int(r.ppid)},
            {"Name", WmiValue::Text(r.name)},
            {"Caption", WmiValue::Text(r.name)},
            {"CommandLine", TextOrNull(r.cmdline)},
            {"ExecutablePath", TextOrNull(r.exe)},
            {"CreationDate", WmiValue::DateTime(CimDateTime(r.start))},
            {"KernelModeTime", WmiValue::Int(r.stime100ns)},
            {"UserModeTime", WmiValue::Int(r.utime100ns)},
            {"ThreadCount", WmiValue::Int(r.threads)},
            {"WorkingSetSize", WmiValue::Int(r.rss)}}, "Handle");
    } else if (is("Win32_LogicalDisk")) {
      std::istringstream in(ReadText("/proc/self/mounts"));
      std::set<std::string> seen;
      for (std::string l; std::getline(in, l);) {
        std::istringstream f(l);
        std::string dev, dir, type;
        f >> dev >> dir >> type;
        // Sources such as proc or tmpfs do not start with a slash. The folder is recorded only
        // after that test, so a pseudo file system does not hide a device mounted on the same
        // folder; a folder listed twice gives at most one object.
        if (dev.empty() || dev[0] != '/' || !seen.insert(dir).second) continue;  // real devices only
        struct statvfs sv{};
        // A mount point that cannot be queried is left out instead of being shown with a size of
        // 0.
        if (statvfs(dir.c_str(), &sv) != 0) continue;
        // Block counts are in units of f_frsize: 1000000 blocks of 4096 bytes are 4096000000
        // bytes. FreeSpace uses f_bavail, the space ordinary users can still fill, which leaves
        // out blocks reserved for the superuser.
        out.emplace_back("Win32_LogicalDisk", WmiProperties{
            {"DeviceID", WmiValue::Text(dir)},
            {"Caption", WmiValue::Text(dir)},
            {"Name", WmiValue::Text(dir)},
            {"DriveType", WmiValue::Int(3)},
            {"FileSystem", WmiValue::Text(type)},
            {"Size", WmiValue::Int(static_cast<std::int64_t>(sv.f_blocks) * static_cast<std::int64_t>(sv.f_frsize))},
            {"FreeSpace", WmiValue::Int(static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize))},
            {"VolumeName", WmiValue::Text(dev)},
            {"VolumeSerialNumber", WmiValue()},
            {"Compressed", WmiValue::Bool(false)}}, "DeviceID");
      }
    } else if (is("Win32_NetworkAdapterConfiguration") || is("Win32_NetworkAdapter")) {
      // Both classes share one listing, and the objects carry the class name as the query spelled
      // it. There is one object per IPv4 address, not per interface: an interface with two
      // addresses appears twice, with different Index but the same InterfaceIndex, and one without
      // IPv4 does not appear.
      ifaddrs* ifa = nullptr;
      if (getifaddrs(&ifa) == 0) {
        std::int64_t index = 0;
        for (ifaddrs* p = ifa; p; p = p->ifa_next) {
          // ifa_addr is null for an interface without an address, so it is tested before the
          // family is read.
          if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
          char a[INET_ADDRSTRLEN] = {}, m[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, a, sizeof a);
          // Without a netmask the buffer stays empty, and IPSubnet then holds one empty text.
          if (p->ifa_netmask) inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_netmask)->sin_addr, m, sizeof m);
          std::string mac = Line(fs::path("/sys/class/net") / p->ifa_name / "address");
          // For NetConnectionStatus only the state "down" gives 7; any other text gives 2, also
          // "unknown", which loopback usually reports, or an unreadable file.
          out.emplace_back(cls, WmiProperties{
              {"Index", WmiValue::Int(index++)},
              {"Description", WmiValue::Text(p->ifa_name)},
              {"Name", WmiValue::Text(p->ifa_name)},
              {"NetConnectionID", WmiValue::Text(p->ifa_name)},
              {"MACAddress", TextOrNull(mac)},
              {"IPEnabled", WmiValue::Bool(true)},
              {"IPAddress", WmiValue::Array({WmiValue::Text(a)})},
              {"IPSubnet", WmiValue::Array({WmiValue::Text(m)})},
              {"DHCPEnabled", WmiValue()},
              {"DefaultIPGateway", WmiValue()},
              {"DNSServerSearchOrder", WmiValue::Array(DnsServers())},
              {"Speed", WmiValue()},
              {"InterfaceIndex", WmiValue::Int(if_nametoindex(p->ifa_name))},
              {"SettingID", WmiValue::Text(p->ifa_name)},
              {"NetConnectionStatus", WmiValue::Int(Line(fs::path("/sys/class/net") / p->ifa_name / "operstate") == "down" ? 7 : 2)},
              {"DNSHostName", WmiValue::Text(host_.name())},
              {"DNSDomain", WmiValue()},
              {"DNSDomainSuffixSearchOrder", WmiValue()},
              {"DNSEnabledForWINSResolution", WmiValue()},
              {"WINSEnableLMHostsLookup", WmiValue()},
              {"WINSPrimaryServer", WmiValue()},
              {"WINSSecondaryServer", WmiValue()},
              {"DomainDNSRegistrationEnabled", WmiValue()},
              {"IPConnectionMetric", WmiValue()},
              {"DHCPServer", WmiValue()}});
        }
        // Freed only after the loop, since p and its names point into this list.
        freeifaddrs(ifa);
      }
    } else if (is("Win32_Service")) {
      Services(out);
    } else if (is("Win32_NTLogEvent")) {
      JournalEvents(out);
    } else if (is("Win32_Share") || is("Win32_DiskDrive") || is("Win32_DiskPartition") ||
               is("Win32_PnPSignedDriver") || is("CIM_DataFile") ||
               is("Win32_Directory") || is("Win32_ServerFeature")) {
      // Nothing of this machine answers as these classes: no instances.
    } else {
      // An unknown class has to throw, so that a caller can tell it from a known class that has no
      // instances here.
      throw WinError(kWbemInvalidClass, cls);
    }
    return out;
  }

 private:
  // systemd's services, when systemd runs here; none otherwise.
  void Services(std::vector<WmiObject>& out) const {
    std::error_code ec;
    auto systemctl = host_.findProgram("systemctl");
    // Finding systemctl is not enough: in a container it may be installed while systemd does not
    // run. The folder exists only where systemd is the running init.
    if (!systemctl || !fs::is_directory("/run/systemd/system", ec)) return;
    // The options give one unit per line without bullets, header or totals, which the split into
    // columns below relies on.
    RunResult r = RunNativeProgram(
        {{*systemctl, "list-units", "--type=service", "--all", "--plain", "--no-legend", "--no-pager"}, {}, {}, 30});
    if (r.exitCode != 0) return;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
      std::istringstream f(l);
      std::string unit, load, active, sub, description;
      f >> unit >> load >> active >> sub;
      // After the four columns the rest of the line is the description, which may contain spaces
      // itself.
      std::getline(f, description);
      // ".service" has 8 characters, so at least 9 are needed for a name in front of it:
      // "ssh.service" gives "ssh".
      if (unit.size() < 9 || unit.compare(unit.size() - 8, 8, ".service") != 0) continue;
      std::string name = unit.substr(0, unit.size() - 8);
      std::size_t b = description.find_first_not_of(' ');
      // Only the sub-state "running" counts as started. A one-shot unit that has finished
      // ("exited") is shown as stopped, even if systemd calls it active. Without a description the
      // name serves as DisplayName.
      out.emplace_back("Win32_Service", WmiProperties{
          {"Name", WmiValue::Text(name)},
          {"DisplayName", WmiValue::Text(b == std::string::npos ? name : description.substr(b))},
          {"Caption", WmiValue::Text(name)},
          {"Description", WmiValue()},
          {"State", WmiValue::Text(sub == "running" ? "Running" : "Stopped")},
          {"Started", WmiValue::Bool(sub == "running")},
          {"StartMode", WmiValue()},
          {"PathName", WmiValue()},
          {"StartName", WmiValue()},
          {"ProcessId", WmiValue()},
          {"Status", WmiValue::Text(load == "loaded" ? "OK" : "Degraded")},
          {"ServiceType", WmiValue()}}, "Name");
    }
  }

  // Warnings and errors of the systemd journal (the latest 1000), when there is one.
  void JournalEvents(std::vector<WmiObject>& out) const {
    std::error_code ec;
    auto journalctl = host_.findProgram("journalctl");
    // The journal is either volatile under /run or persistent under /var; one of the two folders
    // is enough.
    if (!journalctl || !(fs::is_directory("/run/log/journal", ec) || fs::is_directory("/var/log/journal", ec))) return;
    RunResult r = RunNativeProgram({{*journalctl, "-o", "json", "--no-pager", "-n", "1000", "-p", "0..4"}, {}, {}, 60});
    if (r.exitCode != 0) return;
    std::istringstream in(r.output);
    // Numbers the events within this one reading. They are not stable identifiers: once newer
    // entries arrive, the same event can get another number in the next query.
    std::int64_t record = 0;
    for (std::string l; std::getline(in, l);) {
      // Each line is a document of its own. With exceptions switched off, a malformed line yields
      // a discarded value, which fails the object test and is skipped without losing the other
      // events.
      nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
      if (!j.is_object()) continue;
      // journalctl writes numbers as strings too, but a field with binary data as an array; such a
      // field counts as empty, like a missing one.
      auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
      int prio = std::atoi(text("PRIORITY").c_str());
      // The call above asks for priorities 0 to 4, so "Warning" is priority 4. A missing priority
      // reads as 0 and becomes "Error".
      std::string type = prio <= 3 ? "Error" : "Warning";
      // The stamp is in microseconds: 1704442500000000 becomes 1704442500, which is 20240105081500
      // in UTC.
      std::time_t t = static_cast<std::time_t>(std::atoll(text("__REALTIME_TIMESTAMP").c_str()) / 1000000);
      out.emplace_back("Win32_NTLogEvent", WmiProperties{
          {"Logfile", WmiValue::Text("System")},
          {"RecordNumber", WmiValue::Int(++record)},
          {"SourceName", TextOrNull(text("SYSLOG_IDENTIFIER"))},
          {"EventCode", WmiValue()},
          {"EventIdentifier", WmiValue()},
          {"EventType", WmiValue::Int(prio <= 3 ? 1 : 2)},
          {"Type", WmiValue::Text(type)},
          {"TimeGenerated", WmiValue::DateTime(CimDateTime(t))},
          {"TimeWritten", WmiValue::DateTime(CimDateTime(t))},
          {"Message", TextOrNull(text("MESSAGE"))},
          {"ComputerName", WmiValue::Text(host_.name())},
          {"Category", WmiValue()},
          {"CategoryString", WmiValue()},
          {"User", WmiValue()},
          {"InsertionStrings", WmiValue()}}, "RecordNumber");
    }
  }

  static std::vector<WmiValue> DnsServers() {
    std::vector<WmiValue> out;
    std::istringstream in(ReadText("/etc/resolv.conf"));
    for (std::string l; std::getline(in, l);) {
      std::istringstream f(l);
      std::string k, v;
      f >> k >> v;
      // Comments and other keywords such as "search" are passed over; the servers keep the order
      // of the file, in which the resolver tries them.
      if (k == "nameserver" && !v.empty()) out.push_back(WmiValue::Text(v));
    }
    return out;
  }
  // Only a reference, so the host has to outlive every use of the service. A shared pointer would
  // form a cycle, because the host keeps the service in wmi_.
  const NativeHost& host_;
};

// Inodes of sockets to the processes that hold them.
std::map<std::string, std::int64_t> SocketOwners() {
  std::map<std::string, std::int64_t> owners;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    // A separate error code confines a failure to this process: the fd folder of another user's
    // process is usually unreadable, and the walk has to go on with the next one.
    for (fs::directory_iterator fd(it->path() / "fd", e2), fe; !e2 && fd != fe; fd.increment(e2)) {
      std::error_code e3;
      std::string target = fs::read_symlink(fd->path(), e3).string();
      // The link reads "socket:[12345]", 14 characters, so 5 are taken from position 8. The inode
      // stays text, as it is compared with a text column later. If several processes share a
      // socket, the one visited last is kept.
      if (!e3 && target.rfind("socket:[", 0) == 0) owners[target.substr(8, target.size() - 9)] = std::stoll(n);
    }
  }
  return owners;
}

}  // namespace

std::shared_ptr<WmiService> NativeHost::wmi() {
  // The service is made on the first call; the lock makes sure that threads calling at the same
  // time get the same one.
  std::lock_guard lock(mu_);
  if (!wmi_) wmi_ = std::make_shared<NativeWmi>(*this);
  return wmi_;
}

std::vector<ProcessInfo> NativeHost::processes() const {
  std::vector<ProcessInfo> out;
  for (const auto& r : ReadProcesses(name_)) out.push_back({r.pid, r.name, r.user});
  return out;
}

namespace {

// One line of /proc/net/tcp or /proc/net/udp: end points in the kernel's hex form.
struct ProcSocket {
  std::string localAddress, remoteAddress;
  int localPort = 0, remotePort = 0;
  unsigned state = 0;
  // -1 means that no owner was found, for instance because the process belongs to another user or
  // the connection has outlived it.
  std::int64_t pid = -1;
};

std::vector<ProcSocket> ReadProcSockets(const char* table) {
  // Collected before the table is read, so a socket opened in between is listed without its
  // process.
  auto owners = SocketOwners();
  std::vector<ProcSocket> out;
  std::istringstream in(ReadText(table));
  std::string header;
  std::getline(in, header);
  auto endpoint = [](const std::string& s, std::string& addr, int& port) {
    auto c = s.find(':');
    if (c == std::string::npos) return;
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(std::stoul(s.substr(0, c), nullptr, 16));  // kernel byte order
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    addr = buf;
    port = std::stoi(s.substr(c + 1), nullptr, 16);
  };
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
    // The two queue sizes are joined by a colon into one word, and so are the timer and its
    // expiry; the tenth word is therefore the inode.
    f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (inode.empty()) continue;
    ProcSocket t;
    endpoint(local, t.localAddress, t.localPort);
    endpoint(remote, t.remoteAddress, t.remotePort);
    t.state = static_cast<unsigned>(std::stoul(st, nullptr, 16));
    if (auto o = owners.find(inode); o != owners.end()) t.pid = o->second;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<TcpConnection> NativeHost::tcpConnections() const {
  // Indexed by the kernel's state number, so the order must not change: "0A" in the table is 10,
  // LISTEN. Index 0 is not a state, and numbers from 12 on become "UNKNOWN".
  static const char* const kStates[] = {"", "ESTABLISHED", "SYN_SENT", "SYN_RECEIVED", "FIN_WAIT1", "FIN_WAIT2",
                                        "TIME_WAIT", "CLOSED", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"};
  std::vector<TcpConnection> out;
  for (ProcSocket& p : ReadProcSockets("/proc/net/tcp")) {
    TcpConnection t;
    t.localAddress = std::move(p.localAddress);
    t.remoteAddress = std::move(p.remoteAddress);
    t.localPort = p.localPort;
    t.remotePort = p.remotePort;
    t.state = p.state < 12 ? kStates[p.state] : "UNKNOWN";
    t.pid = p.pid;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<UdpSocket> NativeHost::udpSockets() const {
  std::vector<UdpSocket> out;
  // The UDP table has the same columns; the remote end and the state are dropped.
  for (ProcSocket& p : ReadProcSockets("/proc/net/udp")) out.push_back({std::move(p.localAddress), p.localPort, p.pid});
  return out;
}

bool NativeHost::hasProgram(std::string_view path) const {
  // The path is taken as it is and not searched for on PATH, unlike in findProgram. A NUL is
  // refused because the system calls would stop at it and test another file.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(std::string(path)), ec) && ::access(std::string(path).c_str(), X_OK) == 0;
}

RunResult NativeHost::run(const RunRequest& request) {
  NativeRun run;
  // A shell command takes precedence over argv and is passed as one argument, so /bin/sh does the
  // splitting and quoting.
  run.argv = request.shellCommand ? std::vector<std::string>{"/bin/sh", "-c", *request.shellCommand} : request.argv;
  run.folder = request.folder;
  run.timeoutSeconds = request.timeoutSeconds;
  {
    // The entry is written before the start, so a program that fails is journaled too. The lock
    // ends with this block; held during the run, it would block every other user of mu_ until the
    // program finished.
    std::lock_guard lock(mu_);
    journal_.push_back(request.shellCommand ? HostAction{"shell", {*request.shellCommand}} : HostAction{"run", run.argv});
  }
  return RunNativeProgram(run);
}

std::vector<HostAction> NativeHost::journal() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can read it while other threads append.
  return journal_;
}

}  // namespace zyn::platform
