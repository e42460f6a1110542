// The Proofline wrapper: the account it builds and sends, and the accounts snapshot.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapProoflineService.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"
#include "support/xml/XMLUtil.h"

namespace {

using namespace ZynIDL;
using zyn_test::ServicesFixture;

// Sends a Proofline account built from XML to the fake server and reads the accounts back,
// checking the exact request and what ends up in the log. The XML builder varies two attributes,
// the image resolution and the JPG compression, so that one sample serves both the accepted
// account and the refused ones. Updating converts the attributes into a typed account before
// anything is sent. Reading asks for all values and logs each account with its secrets masked.
std::string AccountXML(const std::string& resolution = "Both", const std::string& jpg = "8") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<ProoflineAccount Id=\"acc-7\" Enabled=\"true\">"
         "<Administrator CustomerCompanyName=\"Druck &amp; Co\" UserFirstName=\"Ana\" UserLastName=\"M\xC3\xBCller\" "
         "UserEmail=\"ana@example.org\" Language=\"de\" UserInfo=\"x\"/>"
         "<Lifetime NeverExpires=\"false\" IsExpired=\"false\" ExpirationDate=\"2027-01-01\"/>"
         "<PDFGeneration PDFImageResolution=\"" + resolution + "\" PDFImageCompression=\"JPEG2000\" "
         "PDFImageColorSpace=\"CMYK_deviceN\" RasterDataResolution=\"300\" JPGCompression=\"" + jpg + "\" "
         "RasterDataProfile=\"ISO Coated\" AllowDownloadResultPDF=\"TRUE\"/>"
         "<Privileges ViewJob=\"true\" AllowPreflight=\"true\" ResetPwd=\"true\"/>"
         "</ProoflineAccount>";
}

TEST(Proofline, UpdateAccountSendsTheMembersThatExist) {
  ServicesFixture f("pl_update", "{}");
  auto pl = f.core->getProoflineService();
  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  pl->UpdateAccount(zyn::ParseBytes(AccountXML()));
  zyn::SetStdOut(nullptr);
  EXPECT_EQ(out->text(), "");  // account contents stay off standard output
  const auto lines = f.Lines(R"("pl_op":"UpdateAccount")");
  ASSERT_EQ(lines.size(), 1u);
  // Attributes become typed members: Both turns into the enumerator eBoth, 300 into a number. TRUE
  // in capitals is not taken as true, so allowDownloadResultPDF goes out as false. What the XML
  // lacks is still sent with a neutral value, such as the empty userCompanyName and eUnknown,
  // while ViewJob and ResetPwd have no counterpart in the request.
  EXPECT_NE(lines[0].find(
                R"("account":{"ID":"acc-7","customerCompanyName":{"isUTFString":"Druck & Co"},)"
                R"("userFirstName":{"isUTFString":"Ana"},"userLastName":{"isUTFString":"Müller"},)"
                R"("userEmail":"ana@example.org","userCompanyName":{"isUTFString":""},"userInfo":{"isUTFString":"x"},)"
                R"("accountEnabled":true,"language":"de","PDFImageResolution":"eBoth","rasterDataResolution":300,)"
                R"("rasterDataProfile":{"isUTFString":"ISO Coated"},"allowDownloadResultPDF":false,)"
                R"("PDFImageCompression":"eJPEG2000","PDFImageColorSpace":"eCMYK_deviceN","jpgCompression":8,)"
                R"("allowPreflight":true,"accountType":"eUnknown","companyContacts":[],"printerContacts":[],)"
                R"("companyDetails":[]})"),
            std::string::npos)
      << lines[0];
  // The log names the account by id and e-mail address, unlike standard output, which must stay
  // empty.
  EXPECT_NE(f.log->text.find("UpdateAccount acc-7 ana@example.org"), std::string::npos);
  EXPECT_TRUE(f.Lines(R"("op":"Backdoor")").empty());

  // Refused before anything is sent.
  for (const auto& [resolution, jpg] : std::vector<std::pair<std::string, std::string>>{
           {"Medium", "8"}, {"Both", "40000"}, {"Both", "8x"}, {"Both", ""}})
    EXPECT_THROW(pl->UpdateAccount(zyn::ParseBytes(AccountXML(resolution, jpg))), zyn::ValueError) << resolution << jpg;
  // The root element's name is checked as well, so XML that is well formed but describes something
  // else is refused.
  EXPECT_THROW(pl->UpdateAccount(zyn::ParseBytes("<?xml version=\"1.0\"?><Other Id=\"1\"/>")), zyn::ValueError);
  // The count is still the 1 from the accepted call, so none of the five refused accounts was
  // sent: the unknown resolution Medium, the compressions 40000, 8x and empty, and the wrong root
  // element.
  EXPECT_EQ(f.Lines(R"("pl_op":"UpdateAccount")").size(), 1u);
}

TEST(Proofline, GetAccountsAsksForEveryChange) {
  ServicesFixture f("pl_accounts",
                    R"({"proofline": {"items": [{"id": 1, "dict": [["ID", {"isString": "acc-7"}],
      ["PasswordHash", {"isString": "h4sh"}], ["FreshPassword", {"isUTFString": "fr3sh"}],
      ["SessionBoundKey", {"isBlob": "6b3379"}], ["userEmail", {"isString": "a@b.c"}]]}]}})");
  f.core->getProoflineService()->GetAccounts();
  const auto lines = f.Lines(R"("pl_op":"GetAccountsSnapshot")");
  ASSERT_EQ(lines.size(), 1u);
  // The three change kinds are joined by OR, so an account qualifies whether it was created,
  // modified or removed. All keys are requested, and the item limit is given as -1.
  EXPECT_NE(lines[0].find(R"("request":{"kind":"snapshot","deliverValues":true,"keys":{"case":"needAll"},)"
                          R"("filter":{"case":"fet_FilterOR","filters":[{"case":"fet_CMR","cmr":"cmr_CREATED"},)"
                          R"({"case":"fet_CMR","cmr":"cmr_MODIFIED"},{"case":"fet_CMR","cmr":"cmr_REMOVED"}]},"maxItems":-1})"),
            std::string::npos)
      << lines[0];
  // A masked member keeps its name and its place in the line, and its value becomes three stars
  // without quotes. The id and the e-mail address stay readable.
  EXPECT_NE(f.log->text.find("Account ID='acc-7' PasswordHash=*** FreshPassword=*** "
                             "SessionBoundKey=*** userEmail='a@b.c'"),
            std::string::npos)
      << f.log->text;
  // The key is scripted as the blob 6b3379, which is k3y as text, so the search looks for its
  // decoded form.
  for (const char* secret : {"h4sh", "fr3sh", "k3y"})
    EXPECT_EQ(f.log->text.find(secret), std::string::npos) << secret;
}

// Secrets are known by their names, not by a list of them.
TEST(Proofline, GetAccountsMasksEverySecretByName) {
  ServicesFixture f("pl_secrets",
                    R"({"proofline": {"items": [{"id": 1, "dict": [["ID", {"isString": "acc-8"}],
      ["PrivateKeyStore", {"isBlob": "6b3379"}], ["LoginPassword", {"isUTFString": "l0gin"}],
      ["passwordhash", {"isString": "h4sh"}], ["userEmail", {"isString": "a@b.c"}]]}]}})");
  f.core->getProoflineService()->GetAccounts();
  // None of these three names occurs in the test above. They are masked because the name contains
  // a telling word, whatever its case: passwordhash in lower case is hidden like LoginPassword.
  EXPECT_NE(f.log->text.find("Account ID='acc-8' PrivateKeyStore=*** LoginPassword=*** passwordhash=*** "
                             "userEmail='a@b.c'"),
            std::string::npos)
      << f.log->text;
  for (const char* secret : {"k3y", "l0gin", "h4sh"})
    EXPECT_EQ(f.log->text.find(secret), std::string::npos) << secret;
}

}  // namespace
