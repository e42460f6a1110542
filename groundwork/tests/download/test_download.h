// A fixture host for the download tests: the portal's host with a 7-Zip folder named in
// its registry, whose 7z.exe hands over to this machine's program, and the scratch folder
// of item U1 made.
#pragma once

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
};

}  // namespace groundwork::testing
