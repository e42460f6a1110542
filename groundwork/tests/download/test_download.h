// A fixture host for the download tests: the portal's host with a 7-Zip folder named in
// its registry, whose 7z.exe hands over to this machine's program, and the scratch folder
// of item U1 made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "groundwork/tests/portal/test_portal.h"

namespace groundwork::testing {

class DownloadHostTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    WriteFile(dir_ / "host" / "registry" / "10-7zip.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\7-Zip]\r\n"
              "\"Path\"=\"C:\\\\Tools\\\\7-Zip\"\r\n");
    const fs::path tool = dir_ / "host" / "drives" / "C" / "Tools" / "7-Zip" / "7z.exe";
    WriteFile(tool, "#!/bin/sh\nexec 7z \"$@\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    useHost(std::string(GWK_PORTAL_CERTS) + "/ca.pem");
    fs::create_directories(S());
  }
  fs::path D() const { return dir_ / "host" / "drives" / "D" / "Tarn_DVD"; }
  fs::path S() const { return D() / "Scratch" / "U1"; }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
  // A folder beside the download location that nothing may change.
  fs::path canary() const { return D().parent_path() / "canary"; }
  // Every entry below folder with its type, mode and content (links not followed).
  static std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const fs::file_status st = fs::symlink_status(e.path());
      std::string v = std::to_string(static_cast<int>(st.type())) + " " + std::to_string(static_cast<int>(st.permissions()));
      if (fs::is_symlink(st)) v += " -> " + fs::read_symlink(e.path()).string();
      else if (fs::is_regular_file(st)) v += " " + ReadFile(e.path());
      out[fs::relative(e.path(), folder).string()] = v;
    }
    return out;
  }
  // The staging folders left in the download location.
  std::vector<std::string> staging() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(D()))
      if (e.path().filename().string().find(".part-") != std::string::npos) out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace groundwork::testing
