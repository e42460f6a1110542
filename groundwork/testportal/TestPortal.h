// The test portal (groundwork/testportal/testportal.py) as a child process: its ports, its
// scenario and its journal. Used by the tests and the download benchmark.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace groundwork::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content; the parent folders are made first because an ofstream does not
// create them.
inline void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Owns the child process and its folder. The constructor returns once the child has printed its
// ports, and the destructor ends the child and deletes the folder.
class TestPortal {
 public:
  // Starts the portal with its files (scenario, journal) in a fresh folder `dir`; `source` is
  // the source tree, `certs` the folder of its certificates.
  TestPortal(const fs::path& dir, const std::string& source, const std::string& certs, int idleS = 120) {
    start(dir, source, certs, idleS);
  }
  // A copy would signal the same process and delete the same folder a second time.
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;
  int http() const { return ports_.at("http").get<int>(); }
  int https() const { return ports_.at("https").get<int>(); }
  int wronghost() const { return ports_.at("wronghost").get<int>(); }
  std::string httpBase() const { return "http://localhost:" + std::to_string(http()); }
  std::string httpsBase() const { return "https://localhost:" + std::to_string(https()); }

  // The scenario for the next requests; also empties the journal.
  void scenario(const nlohmann::ordered_json& s) {
    WriteFile(scenario_, s.dump());
    WriteFile(journal_, "");
  }
  // The journal holds one JSON object per line. An empty `kind` gives every entry, otherwise only
  // those whose "kind" is equal to it.
  std::vector<nlohmann::json> journal(const std::string& kind = "") const {
    std::vector<nlohmann::json> out;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      nlohmann::json j = nlohmann::json::parse(line);
      if (kind.empty() || j["kind"] == kind) out.push_back(std::move(j));
    }
    return out;
  }
  // The operations called, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& j : journal("op")) out.push_back(j["op"]);
    return out;
  }

  ~TestPortal() {
    // The test for a positive pid matters: kill() with -1 would signal every process the user may
    // signal. Waiting for the child reaps it and makes sure it no longer writes into the folder
    // when that is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  void start(const fs::path& dir, const std::string& source, const std::string& certs, int idleS) {
    dir_ = dir;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    scenario_ = dir_ / "scenario.json";
    journal_ = dir_ / "journal.txt";
    // The scenario file exists before the child starts, so the child can find an empty scenario at
    // its path.
    WriteFile(scenario_, "{}");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string src = source + "/groundwork/testportal/";
    // -I runs Python isolated from the caller's PYTHON* variables and user packages.
    std::vector<std::string> argv = {"/usr/bin/python3", "-I", src + "testportal.py", "--wsdl",
                                     src + "QVXServiceV01.wsdl", "--certs", certs,
                                     "--scenario", scenario_.string(), "--journal", journal_.string(),
                                     "--idle", std::to_string(idleS)};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // execv takes a null-terminated array of pointers; these point into the child's own copy of
      // `argv`.
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The child's first output line is a JSON object of port numbers. The parent has closed its
    // write end, so a child that exits early ends the read instead of blocking it.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ports_ = nlohmann::json::parse(line);
  }

  fs::path dir_, scenario_, journal_;
  pid_t pid_ = -1;
  nlohmann::json ports_;
};

}  // namespace groundwork::testing
