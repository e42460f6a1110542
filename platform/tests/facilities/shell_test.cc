// The wizard's host facilities: UDP sockets, the loopback connect test, the administrator
// flag, the shell requests that are journaled and never run, and WMI connections that belong
// to the thread that opened them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "../core/Fixture.h"

namespace zyn::platform::test {
namespace {

namespace fs = std::filesystem;

// A lone host folder with this host.json, under the work folder.
std::shared_ptr<Installation> LoneHost(const std::string& name, const nlohmann::json& host) {
  // The process id keeps runs at the same time apart, and the folder is emptied first so that
  // nothing from an earlier run with the same id is loaded.
  const fs::path dir = Work() / ("shell-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "drives" / "C");
  std::ofstream(dir / "host.json") << host.dump();
  return LoadInstallation(dir);
}

// A socket of this process bound to 127.0.0.1 at a port the system picks; 0 on failure.
struct BoundSocket {
  int fd = -1;
  int port = 0;
  BoundSocket(int type, bool listen) {
    // SOCK_CLOEXEC keeps programs started by the tests from inheriting the socket and holding its
    // port open.
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: the port is 0 in the request, so the system's choice can be read back
    // only after bind. If a step fails, port stays 0 for the caller to test, and the destructor
    // still closes a descriptor that was opened.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listen && ::listen(fd, 1) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(FixtureShell, SocketTablesAndTheConnectTest) {
  auto inst = LoneHost("sockets", {
      {"tcp_connections", {{{"local", "0.0.0.0:8080"}, {"state", "LISTEN"}, {"pid", 7}},
                           {{"local", "127.0.0.1:8081"}, {"state", "LISTEN"}},
                           {{"local", "10.20.0.1:1433"}, {"state", "LISTEN"}, {"pid", 612}},
                           {{"local", "127.0.0.1:8082"}, {"remote", "127.0.0.1:50000"}, {"state", "ESTABLISHED"}}}},
      {"udp_sockets", {{{"local", "0.0.0.0:80"}, {"pid", 4}}, {{"local", "127.0.0.1:53"}}}}});
  Host& h = inst->local();
  const auto udp = h.udpSockets();
  ASSERT_EQ(udp.size(), 2u);
  EXPECT_EQ(udp[0].localAddress, "0.0.0.0");
  EXPECT_EQ(udp[0].localPort, 80);
  EXPECT_EQ(udp[0].pid, 4);
  EXPECT_EQ(udp[1].localPort, 53);
  // A row without a pid still counts and reports -1 as its owner.
  EXPECT_EQ(udp[1].pid, -1);
  struct Case {
    int port;
    bool accepts;
  } cases[] = {{8080, true}, {8081, true}, {1433, false} /* the host's address only */,
               {8082, false} /* not listening */, {80, false} /* UDP */, {9, false}, {0, false}, {-1, false}};
  for (const Case& c : cases) EXPECT_EQ(h.localPortAccepts(c.port), c.accepts) << c.port;
}

TEST(FixtureShell, ABadSocketRowIsBadData) {
  for (const char* table : {"udp_sockets", "tcp_connections"}) {
    SCOPED_TRACE(table);
    // The row has an address but no port. Each pass spoils one table and leaves the other out, so
    // reading both in one call serves either case.
    auto inst = LoneHost(std::string("bad-") + table, {{table, {{{"local", "0.0.0.0"}}}}});
    // 13 is the Windows code ERROR_INVALID_DATA.
    EXPECT_EQ(CodeOf([&] { inst->local().udpSockets(); inst->local().tcpConnections(); }), 13);
  }
}

// A host.json that says nothing about the flag describes an administrator. A null in the
// environment removes a variable, while one that is not mentioned, such as WINDIR, keeps its
// default; names match in any case.
TEST(FixtureShell, AdministratorFlagAndUnsetVariables) {
  EXPECT_TRUE(LoneHost("admin-default", nlohmann::json::object())->local().isAdministrator());
  auto inst = LoneHost("not-admin", {{"administrator", false},
                                     {"environment", {{"programdata", nullptr}, {"X", "1"}}}});
  EXPECT_FALSE(inst->local().isAdministrator());
  EXPECT_EQ(inst->local().env("PROGRAMDATA"), std::nullopt);
  EXPECT_EQ(inst->local().env("x"), "1");
  EXPECT_EQ(inst->local().env("WINDIR"), "C:\\Windows");
}

TEST(FixtureShell, ShellRequestsAreJournaledNeverRun) {
  // The program is described as writing C:\ran.txt when it runs, so the file's absence at the end
  // proves that shellStart only recorded the request.
  auto inst = LoneHost("journal", {{"programs", {{{"path", "C:\\Tools\\setup.exe"},
                                                   {"files", {{"C:\\ran.txt", "ran"}}}}}}});
  Host& h = inst->local();
  h.setAppUserModelId("Groundwork");
  h.shellOpen("C:\\Tarn_DVD\\readme.txt");
  h.shellStart({"C:\\Tools\\setup.exe", "/quiet"});
  // The length is given because a plain C string would end at the zero byte. The journal must keep
  // all six characters, the zero among them.
  h.shellOpen(std::string("C:\\a\0b", 6));
  EXPECT_EQ(h.journal(), (std::vector<HostAction>{{"SetAppUserModelID", {"Groundwork"}},
                                                  {"shell.open", {"C:\\Tarn_DVD\\readme.txt"}},
                                                  {"shell.start", {"C:\\Tools\\setup.exe", "/quiet"}},
                                                  {"shell.open", {std::string("C:\\a\0b", 6)}}}));
  EXPECT_FALSE(fs::exists(inst->localPath("C:\\ran.txt")));
}

TEST(NativeShell, SocketTablesAndTheConnectTest) {
  auto inst = NativeInstallation();
  Host& h = inst->local();
  BoundSocket listening(SOCK_STREAM, true), udp(SOCK_DGRAM, false);
  ASSERT_GT(listening.port, 0);
  ASSERT_GT(udp.port, 0);
  EXPECT_TRUE(h.localPortAccepts(listening.port));
  int closed = 0;
  {
    // The inner scope holds the port while it is tested, so no other process can take it and start
    // listening there.
    BoundSocket unused(SOCK_STREAM, false);  // bound but never listening: refused
    closed = unused.port;
    EXPECT_FALSE(h.localPortAccepts(closed));
  }
  EXPECT_FALSE(h.localPortAccepts(0));
  // Port numbers end at 65535, so 70000 must be turned down and not wrapped into the 16-bit field,
  // where it would become 4464.
  EXPECT_FALSE(h.localPortAccepts(70000));
  bool found = false;
  // The row is found by address and port first, and only then must its pid be this process.
  for (const UdpSocket& s : h.udpSockets())
    if (s.localPort == udp.port && s.localAddress == "127.0.0.1") found = s.pid == ::getpid();
  EXPECT_TRUE(found);
  EXPECT_EQ(h.isAdministrator(), ::geteuid() == 0);
}

TEST(NativeShell, ShellRequestsAreJournaledNeverRun) {
  auto inst = NativeInstallation();
  Host& h = inst->local();
  const fs::path marker = Work() / ("shell-native-" + std::to_string(::getpid()));
  // A marker left by an earlier run would make the last check fail though nothing was started.
  fs::remove(marker);
  // This call leaves no journal entry on the native host, unlike on a described one: the list
  // below holds the two shell requests only.
  h.setAppUserModelId("Groundwork");
  h.shellStart({"/usr/bin/touch", marker.string()});
  h.shellOpen(marker.string());
  EXPECT_EQ(h.journal(), (std::vector<HostAction>{{"shell.start", {"/usr/bin/touch", marker.string()}},
                                                  {"shell.open", {marker.string()}}}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(WmiThread, AConnectionWorksOnlyOnItsOwnThread) {
  const fs::path dir = CopyInstallation("wmi-thread");
  // Both kinds of installation must keep the thread rule, so code tried against a described host
  // meets the same limit as on the native one.
  std::vector<std::shared_ptr<Installation>> installations = {LoadInstallation(dir), NativeInstallation()};
  for (const auto& inst : installations) {
    auto wmi = inst->wmi("");
    EXPECT_NO_THROW(wmi->query("Select * From Win32_Process"));
    int code = 0;
    std::shared_ptr<WmiService> own;
    // The join comes before code and own are read, so the two threads never touch them at the same
    // time.
    std::thread([&] {
      code = CodeOf([&] { wmi->query("Select * From Win32_Process"); });
      own = inst->wmi("");  // a connection of this thread works here
      own->query("Select * From Win32_Process");
    }).join();
    EXPECT_EQ(code, kRpcWrongThread);
    // The thread that opened this connection has ended, yet the connection does not pass to the
    // thread that now holds the pointer. Queries and method calls are both refused.
    EXPECT_EQ(CodeOf([&] { own->query("Select * From Win32_Process"); }), kRpcWrongThread);
    EXPECT_EQ(CodeOf([&] { own->execMethod("Win32_Process", "Create", {}); }), kRpcWrongThread);
  }
}

}  // namespace
}  // namespace zyn::platform::test
