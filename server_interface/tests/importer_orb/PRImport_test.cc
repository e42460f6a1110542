// The package importer and the job-archive import against the fake server: packages written
// with the support library's MIME writer, the fake's process-resource store and job store,
// and a fixture host holding the imposition folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Host.h"
#include "server_interface/ZynIDL/ImportJobArchive.h"
#include "server_interface/ZynIDL/PRImport.h"
#include "server_interface/ZynIDL/Utils.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/tests/config/ConfigDocs.h"
#include "server_interface/tests/importer/PackageBuilder.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace {

using namespace ZynIDL;
using namespace ZynIDL::PRImport;
using importer_test::FreshDir;
using importer_test::ReadText;
using importer_test::Res;
using importer_test::WritePackage;
using importer_test::WriteText;
using zyn_test::config::Hex;
using zyn_test::config::Unhex;
namespace fs = std::filesystem;

// An installed resource as the store's snapshot gives it; version as four numbers.
std::string Snap(const std::string& name, const std::string& dn, const std::string& groups, const Version& v) {
  // Each version part becomes two bytes, low byte first, so {1, 2, 3, 4} gives the bytes 01 00 02
  // 00 03 00 04 00. The brace list makes a string of exactly two characters even when they are
  // zero. Parts must stay below 65536. The names and the groups text go into the JSON unescaped.
  std::string blob;
  for (unsigned n : v) blob += Hex(std::string{static_cast<char>(n & 0xff), static_cast<char>(n >> 8)});
  return R"([["PR_G1",{"isString":")" + name + R"("}],["PR_G2",{"isUTFString":")" + dn +
         R"("}],["pr_sharing_list",{"isStringSeq":)" + groups + R"(}],["PR_R7",{"isBlob":")" + blob +
         R"("}],["PR_REV",{"isTimeStamp":100}]])";
}

// Pairs of category key and display name. Summary lines use the second ("Media: found 5"), the
// per-resource lines the first ("install media Film"). A category missing here is reported as in
// "nosuch(DNUnknown)".
const char kCategories[] = R"([["media", "Media"], ["fonts", "Fonts"], ["borders", "Borders"],
    ["eps_files", "EPS Files"], ["job_ticket_template_folders", "Job Folders"],
    ["finishingoperations", "Finishing"]])";

// Starts the fake server with prStore as the JSON value of "pr_store". The text in more is pasted
// behind that value, so it has to begin with a comma, as in ', "faults": {...}'. Members are
// initialised in the order they are declared: store comes before installer, which is a reference
// obtained through it.
struct Fixture : zyn_test::ServicesFixture {
  Fixture(const std::string& name, const std::string& prStore, const std::string& more = "")
      : ServicesFixture(name, R"({"pr_store": )" + prStore + more + "}"),
        store(core->getProcessResourceStore()),
        installer(store->getComplexResourceInstaller()),
        dir(FreshDir(name)) {
    // Messages come back untranslated, so the tests can compare log lines literally. The
    // substitute is set through a static function and outlives this object unless the destructor
    // takes it out again.
    Utils::SetTrMsgSubstitute([](std::string_view text) { return std::string(text); });
  }
  ~Fixture() { Utils::SetTrMsgSubstitute(nullptr); }
  bool Logged(const std::string& text) const { return log->text.find(text) != std::string::npos; }
  // The record lines of one store operation, in call order. The closing quote is part of the
  // search text, so an operation whose name merely begins with op does not match.
  std::vector<std::string> Ops(const std::string& op) const { return Lines(R"("pr_op":")" + op + "\""); }

  std::shared_ptr<WrapProcessResourceStore::Wrapper> store;
  ComplexResourceInstaller& installer;
  fs::path dir;
};

// Opens the packages in the order of files, for the tests that call installResources directly
// instead of letting importMimeFiles search a folder.
std::vector<std::unique_ptr<PRInstallArchive>> Archives(const fs::path& dir, const std::vector<std::string>& files) {
  std::vector<std::unique_ptr<PRInstallArchive>> out;
  for (const std::string& f : files) out.push_back(std::make_unique<MimeArchive>((dir / f).string(), dir.string()));
  return out;
}

// Runs a whole folder import and checks the counts, the log and the calls that reach the store.
// The five media packages end as one created, one updated, two skipped and one failed; bad.mime is
// reported in the log but is not among the five.
TEST(PRImport, VersionsDecideSkipAndUpdate) {
  Fixture f("versions", std::string(R"({"categories": )") + kCategories + R"(, "resources": {
      "media": [)" + Snap("m1", "Plate", R"(["g1"])", {1, 2, 3, 4}) + "," + Snap("m2", "Film", R"(["g1"])", {0, 9, 0, 0}) +
      R"(], "job_ticket_template_folders": [)" + Snap("j1", "Folder", R"(["g1"])", {1, 0, 0, 0}) + "]}}");
  WritePackage(f.dir / "a.mime", {{"media", "m1", "Plate", {"g1"}, {}, "1.2.3.4"}});     // equal: skipped
  WritePackage(f.dir / "b.mime", {{"media", "m2", "Film", {"g1"}, {}, "1.0.0.0"}});      // higher: updated
  WritePackage(f.dir / "c.mime", {{"media", "m3", "New", {"g1"}}});                      // new: created
  WritePackage(f.dir / "d.mime", {{"media", "m9", "Plate", {"g1"}, {}, "9.0.0.0"}});     // another name: skipped
  WritePackage(f.dir / "e.mime",
               {{"media", "m1", "Plate", {"g1"}, {}, "4294967297.0.0.0"}});  // refused
  // Same name, display name and version as the installed folder, yet it is expected as an update:
  // equal versions do not make this category skip as they do for media.
  WritePackage(f.dir / "sub" / "j.mime", {{"job_ticket_template_folders", "j1", "Folder", {"g1"}, {}, "1.0.0.0"}});
  // The "._" prefix keeps this file out of the import although its content is a valid package.
  WritePackage(f.dir / "sub" / "._j.mime", {{"media", "m7", "Hidden", {"g1"}}});
  WriteText(f.dir / "bad.mime", "not a package");

  // The true asks for subfolders too, which is how sub/j.mime is found; the next test passes false
  // and its package in sub stays out.
  const auto counts = f.installer.importMimeFiles(f.dir.string(), f.dir.string(), true, *f.log);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].first, "media");  // the install priority order
  EXPECT_EQ(counts[0].second.format(), "Media: found 5, created 1, updated 1, skipped 2, FAILED 1");
  EXPECT_EQ(counts[1].second.format(), "Job Folders: found 1, updated 1");
  EXPECT_TRUE(f.Logged("Importing process resources...\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("\tFound 5 Media resources\n"));
  // One unbroken block, so it also pins the order of the lines and their indentation: the
  // decision, the flush of the collected list, the resource sent and the total.
  EXPECT_TRUE(f.Logged("\t\tInstalling 'b.mime'\n\t\t\t1/1: install media Film\n\t\t\tFlush Install list\n"
                       "\t\t\t\tinstall Media \"Film\"\n\t\t\tInstalled 1 Media\n"))
      << f.log->text;
  EXPECT_TRUE(f.Logged("\t\tMedia: found 5, created 1, updated 1, skipped 2, FAILED 1\n"));
  EXPECT_TRUE(f.Logged("ERROR: Skipping BAD mime " + (f.dir / "bad.mime").string() + "\n"));
  EXPECT_FALSE(f.Logged("Hidden"));
  const auto installs = f.Ops("installProcessResources");
  // One call each for b.mime, c.mime and j.mime. The skipped packages and the refused one send
  // nothing.
  ASSERT_EQ(installs.size(), 3u);
  EXPECT_NE(installs[0].find(R"("unique_name":"m2")"), std::string::npos) << installs[0];
  // The package has no ResourceSignature element, and this is the value sent in that case;
  // InstallDataContents covers a package that has one.
  EXPECT_NE(installs[0].find(R"("index_signature":"PR_R6")"), std::string::npos);
  EXPECT_NE(installs[0].find(R"("version":[1,0,0,0],"allow_downgrade":false,"attributes":0)"), std::string::npos);
  EXPECT_NE(installs[1].find(R"("unique_name":"m3")"), std::string::npos) << installs[1];
  EXPECT_NE(installs[2].find(R"("unique_name":"j1")"), std::string::npos) << installs[2];
  // A version part past 2^32 is no smaller version: the package is refused, the import goes on.
  EXPECT_TRUE(f.Logged("ERROR: Refused package e.mime: version Major 4294967297 out of range\n"))
      << f.log->text;
  // One cache for the whole import: each category's snapshot is read once.
  EXPECT_EQ(f.Lines(R"("pr_op":"pr_snapshot","category":"media")").size(), 1u);
}

// Checks which files of a folder are taken up at all: the filter drops drop.mime, the false
// argument leaves out the subfolder, and a package without an XML part is warned about and not
// counted.
TEST(PRImport, FilterFoldersAndPackagesWithoutResources) {
  Fixture f("filter", std::string(R"({"categories": )") + kCategories + "}");
  WritePackage(f.dir / "keep.mime", {{"media", "m1", "Kept"}});
  WritePackage(f.dir / "drop.mime", {{"media", "m2", "Dropped"}});
  WritePackage(f.dir / "sub" / "keep.mime", {{"media", "m3", "Below"}});
  // The media resource alone would be installable, but the package stands or falls as a whole: it
  // counts once, under nosuch, and m4 does not reach the store.
  WritePackage(f.dir / "odd.mime", {{"media", "m4", "Plate"}, {"nosuch", "n1", "Odd"}});
  // Built by hand because WritePackage writes an XML part for every resource.
  zyn::Multipart empty;
  empty.attach(std::make_shared<zyn::SubPart>("DATA", "x.dat", "unknown/none"));
  empty.saveAs((f.dir / "nothing.mime").string());
  // Returns true for the files to keep.
  const MimeFilter filter = [](const std::string& file) { return file.find("drop") == std::string::npos; };
  auto out = std::make_shared<zyn::MemoryTextStream>();
  // The refusal also prints a line to standard output, so that goes to a memory stream during the
  // import. It is put back before the first check, since a failing ASSERT leaves the test at once.
  zyn::SetStdOut(out);
  const auto counts = f.installer.importMimeFiles(f.dir.string(), f.dir.string(), false, *f.log, nullptr, filter);
  zyn::SetStdOut(nullptr);
  EXPECT_EQ(out->text(), (f.dir / "odd.mime").string() + " ['{media==Plate}', '{nosuch==Odd}'] ['nosuch']\n");
  ASSERT_EQ(counts.size(), 2u);
  // Found 1 although four files in this folder have the ending: the others are filtered out,
  // refused, or without a resource.
  EXPECT_EQ(counts[0].second.format(), "Media: found 1, created 1");
  // A category outside the dependency order beside another refuses the package.
  EXPECT_EQ(counts[1].first, "nosuch");
  EXPECT_EQ(counts[1].second.format(), "nosuch(DNUnknown): found 1, FAILED 1");
  EXPECT_TRUE(f.Logged("ERROR: Refused package odd.mime: unknown categories in odd.mime: ['nosuch']\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("WARNING: Skipping unknown main mime nothing.mime\n")) << f.log->text;
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_NE(installs[0].find(R"("unique_name":"m1")"), std::string::npos) << installs[0];
}

// The installed m1 shows another display name, so the package's m1 cannot keep its name. The new
// one is the MD5 of category, groups and display name joined by dashes, with the groups run
// together without a separator. It depends on the resource alone, so the same package gets the
// same name each time.
TEST(PRImport, NameTakenByAnotherDisplayNameGetsTheMD5Name) {
  Fixture f("rename", std::string(R"({"categories": )") + kCategories + R"(, "resources": {
      "media": [)" + Snap("m1", "Other", R"(["g1","g2"])", {1, 0, 0, 0}) + "]}}");
  WritePackage(f.dir / "p.mime", {{"media", "m1", "Plate", {"g1", "g2"}}});
  auto archives = Archives(f.dir, {"p.mime"});
  // The cache is passed in rather than made by the installer, so the test can look into it after
  // the import.
  auto cache = f.store->createPRCache();
  const InstallInfoStruct counts = f.installer.installResources(archives, *cache, *f.log, nullptr);
  // MD5 of "media-g1g2-Plate".
  const std::string md5 = "8e264cb57425a9cef04ac33929136efc";
  EXPECT_EQ(counts.format(), "Media: found 1, created 1");
  EXPECT_TRUE(f.Logged("Rename conflicting name to " + md5 + "\n")) << f.log->text;
  // The new name is written back into the resource's XML element, so the document and the install
  // call agree.
  EXPECT_EQ(archives[0]->resources.back().element().getAttribute("Name"), md5);
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_NE(installs[0].find(R"("unique_name":")" + md5 + "\""), std::string::npos) << installs[0];
  // The cache knows it now under its new name.
  ASSERT_TRUE(cache->findByName("media", md5));
}

// A border can use a font only if the store already has it. Two packages go through one call: the
// first fails, the second must still be installed. The border stands before its font in
// missing.mime and after it in reuse.mime.
TEST(PRImport, BorderFonts) {
  Fixture f("borders", std::string(R"({"categories": )") + kCategories + R"(, "resources": {
      "fonts": [)" + Snap("fx", "Helvetica", R"(["pdf-ps_processors"])", {1, 0, 0, 0}) + "]}}");
  // The border's font is not installed under its display name nor its name: refused.
  WritePackage(f.dir / "missing.mime", {{"borders", "b1", "Frame", {"g1"}, {{"fonts", "f1"}}},
                                        {"fonts", "f1", "Arial", {"pdf-ps_processors"}, {}, "1.0.0.0", "FONT"}});
  // Installed under its display name: reused, and the border links to the installed name.
  WritePackage(f.dir / "reuse.mime", {{"fonts", "f2", "Helvetica", {"pdf-ps_processors"}, {}, "1.0.0.0", "FONT"},
                                      {"borders", "b2", "Frame2", {"g1"}, {{"fonts", "f2"}}}});
  // The font f1 travels in missing.mime together with its data, and the border is refused all the
  // same.
  auto archives = Archives(f.dir, {"missing.mime", "reuse.mime"});
  auto cache = f.store->createPRCache();
  const InstallInfoStruct counts = f.installer.installResources(archives, *cache, *f.log, nullptr);
  EXPECT_EQ(counts.format(), "Borders: found 2, created 1, FAILED 1");
  // Failed packages are listed by file name, without the folder.
  EXPECT_EQ(counts.mFailedFiles, std::vector<std::string>{"missing.mime"});
  EXPECT_TRUE(f.Logged("ERROR: Missing font (Arial) for border (Frame)\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("ERROR: Resource Adjust Failure\n"));
  // Helvetica is installed as fx while the package calls it f2. The display name finds it, and the
  // font's action becomes use_existing.
  EXPECT_TRUE(f.Logged("1/2: use_existing fonts Helvetica\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("\tuse_existing Fonts \"Helvetica\"\n"));
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 1u);  // the font is not sent
  EXPECT_NE(installs[0].find(R"("unique_name":"b2")"), std::string::npos) << installs[0];
  // The link written as f2 leaves as fx, the name the store knows. Sent unchanged it would point
  // to a font that was not installed.
  EXPECT_NE(installs[0].find(R"("links":[["fonts","fx"]])"), std::string::npos) << installs[0];
}

// Actions set by hand: the last resource skipped, one consecutive run makes one call.
TEST(PRImport, CollectedListsAreFlushedBeforeASkippedLastResource) {
  // Install actions are collected and sent as a list, so a skip at the end must not leave the list
  // unsent. Both media resources are expected in one call.
  Fixture f("flush", std::string(R"({"categories": )") + kCategories + "}");
  WritePackage(f.dir / "p.mime", {{"media", "m1", "A"}, {"media", "m2", "B"}, {"eps_files", "e1", "Logo", {"g1"}, {}, "1.0.0.0", "EPS"}});
  MimeArchive archive((f.dir / "p.mime").string(), f.dir.string());
  // installPackage follows the Action it finds in each resource. Setting it here replaces the
  // decisions of adjustPRInfoList and needs no cache.
  for (PRInstallInfo& r : archive.resources) r.Action = r.Category == "media" ? PRActions::install : PRActions::skip;
  // The result speaks for the main resource and not for the number installed: it is 0 here
  // although two media resources were sent.
  EXPECT_EQ(f.installer.installPackage(archive, *f.log, nullptr), 0);  // the main resource was skipped
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_NE(installs[0].find(R"("unique_name":"m1")"), std::string::npos);
  EXPECT_NE(installs[0].find(R"("unique_name":"m2")"), std::string::npos);
  // The flush comes after the line of the skipped resource, so the list is sent when the package
  // has been gone through.
  EXPECT_TRUE(f.Logged("3/3: skip eps_files Logo\nFlush Install list\n\tinstall Media \"A\"\n\tinstall Media \"B\"\n"))
      << f.log->text;
}

// The server names a created resource like a later one of the package: that one moves to a
// safe id, and the links follow both.
TEST(PRImport, CreatedIdsReachTheLaterResources) {
  // "created_ids" maps a requested name to the id the fake answers: creating e1 gives e2, which
  // the package's own font already uses.
  Fixture f("ids", std::string(R"({"categories": )") + kCategories + R"(, "created_ids": {"e1": "e2"}})");
  // The border refers to e1 twice, as a sharing group and as a link, and both places have to
  // follow the new id.
  WritePackage(f.dir / "p.mime", {{"eps_files", "e1", "Logo", {"g1"}, {}, "1.0.0.0", "EPS"},
                                  {"fonts", "e2", "Arial", {"g1"}, {}, "1.0.0.0", "FONT"},
                                  {"borders", "b1", "Frame", {"g1", "e1"}, {{"eps_files", "e1"}, {"fonts", "e2"}}}});
  MimeArchive archive((f.dir / "p.mime").string(), f.dir.string());
  // Only a create lets the server choose the id; the two resources after it are installed under
  // the names the package holds by then.
  archive.resources[0].Action = PRActions::create;
  archive.resources[1].Action = PRActions::install;
  archive.resources[2].Action = PRActions::install;
  EXPECT_EQ(f.installer.installPackage(archive, *f.log, nullptr), 1);
  const auto created = f.Ops("createProcessResources");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find(R"("unique_name":"e1")"), std::string::npos) << created[0];
  // The package gives the group g1, but a created EPS file is sent with "sys" in its place.
  EXPECT_NE(created[0].find(R"("rsg":["sys"])"), std::string::npos) << created[0];  // created EPS files
  EXPECT_NE(created[0].find(R"("data":")" + Hex("EPS") + "\""), std::string::npos) << created[0];
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 2u);
  // The safe id of e2 is e20, the name plus the first free number. The font is sent under it, and
  // in a call of its own because the border is of another category.
  EXPECT_NE(installs[0].find(R"("unique_name":"e20")"), std::string::npos) << installs[0];
  // The font has to move before e1 becomes e2. The group list goes from g1, e1 to g1, e2; if
  // e2->e20 came afterwards, it would change that new e2 as well and the border would end with
  // e20.
  EXPECT_NE(installs[1].find(R"("rsg":["g1","e2"])"), std::string::npos) << installs[1];
  EXPECT_NE(installs[1].find(R"("links":[["eps_files","e2"],["fonts","e20"]])"), std::string::npos) << installs[1];
  EXPECT_TRUE(f.Logged("DEBUG: replaceIdInList e2->e20\nDEBUG: ReplaceLink e2->e20\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("DEBUG: replaceIdInList e1->e2\nDEBUG: ReplaceLink e1->e2\n"));
  EXPECT_TRUE(f.Logged("Created 1 EPS Files Logo\n"));
  // The resources in memory carry the new names too, so a caller reading the archive afterwards
  // sees what was sent.
  EXPECT_EQ(archive.resources[0].Name, "e2");
  EXPECT_EQ(archive.resources[1].Name, "e20");
}

// The decisions by main category against one cache.
TEST(PRImport, AdjustDecisionsByMainCategory) {
  // The store holds one resource in each of four categories. Each case below is one package that
  // is only adjusted, not installed, so this content stays the same for all of them.
  Fixture f("adjust", std::string(R"({"categories": )") + kCategories + R"(, "resources": {
      "halftone_screens": [)" + Snap("hs1", "Screen", R"(["g1"])", {1, 0, 0, 0}) + R"(],
      "pressmediatypes": [)" + Snap("pm1", "Paper", R"(["g1"])", {1, 0, 0, 0}) + R"(],
      "eps_files": [)" + Snap("e1", "Logo", R"(["g1"])", {1, 0, 0, 0}) + R"(],
      "punch_calibrations": [)" + Snap("pc1", "Punch", R"(["g1"])", {1, 0, 0, 0}) + "]}}");
  struct Case {
    const char* name;
    std::vector<Res> resources;
    bool ok;
    // Compared whole, so a case lists one action for each of its resources.
    std::vector<std::string> actions;  // in package order, when ok
    const char* line;                  // logged, when given
  };
  // Links to a screen and a paper that are both installed, which is what a calibration curve needs
  // to be accepted.
  const std::vector<std::pair<std::string, std::string>> screenAndPaper = {{"halftone_screens", "hs1"},
                                                                             {"pressmediatypes", "pm1"}};
  // With marksets as the main category the groups are ignored: e1 "Logo" is skipped despite g9, e9
  // "Logo" reuses the installed e1, and e1 "Other" finds its name taken and is created. With
  // output sizes the groups count: "Punch" in g2 does not match the one installed in g1 and is
  // created. A curve needs its screen and its paper, though the paper may come in the same
  // package. A map with no links passes, one with a missing screen does not.
  const Case cases[] = {
      {"marksets by cache without groups",
       {{"eps_files", "e1", "Logo", {"g9"}}, {"eps_files", "e9", "Logo"}, {"eps_files", "e1", "Other"},
        {"pens", "p1", "Pen"}, {"profiles", "pr1", "Profile"}, {"marksets", "ms1", "Set"}},
       true, {"skip", "use_existing", "create", "install", "install", "install"}, nullptr},
      {"pressstock without groups", {{"pressmediatypes", "pm1", "Paper", {"g2"}}, {"pressstock", "s1", "Stock"}},
       true, {"skip", "install"}, nullptr},
      {"output sizes with groups", {{"punch_calibrations", "pc1", "Punch", {"g2"}}, {"output_sizes", "o1", "Size"}},
       true, {"create", "install"}, nullptr},
      {"curves with screen and paper", {{"CalibrationCurves", "c1", "Curve", {"g1"}, screenAndPaper}}, true,
       {"install"}, nullptr},
      {"curves without their screen", {{"CalibrationCurves", "c1", "Curve", {"g1"}, {{"pressmediatypes", "pm1"}}}},
       false, {}, "DEBUG: Screen not installed for calibration curve\n"},
      {"curves without their paper",
       {{"CalibrationCurves", "c1", "Curve", {"g1"}, {{"halftone_screens", "hs1"}, {"pressmediatypes", "nopm"}}}},
       false, {}, "DEBUG: paper type not installed for calibration curve\n"},
      {"curves with the paper in the package",
       {{"pressmediatypes", "pm7", "Paper7"},
        {"CalibrationCurves", "c1", "Curve", {"g1"}, {{"halftone_screens", "hs1"}, {"pressmediatypes", "pm7"}}}},
       true, {"install", "install"}, nullptr},
      {"calibration map with a missing screen", {{"CalibrationMaps", "cm", "Map", {"g1"}, {{"halftone_screens", "x"}}}},
       false, {}, nullptr},
      {"calibration map without links", {{"CalibrationMaps", "cm", "Map"}}, true, {"install"}, nullptr},
      {"profile map with its screen", {{"profilemaps", "pm", "Map", {"g1"}, {{"halftone_screens", "hs1"}}}}, true,
       {"install"}, nullptr},
      {"initial parameter set", {{"parameter_sets", "ps", "INITIAL"}}, false, {}, nullptr},
      {"colour book with ink books", {{"colorbooks", "cb", "Book"}, {"inkbooks", "ib", "Inks"}}, false, {},
       "ERROR: Ink books in colour book package ib.mime cannot be installed\n"},
      {"ink books with their paper", {{"pressmediatypes", "pm1", "Paper"}, {"inkbooks", "ib2", "Inks"}}, true,
       {"skip", "install"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal of the colour book case quotes this file name, ib.mime. Several cases share
    // c1.mime, so each writes its package just before opening it.
    const std::string file = c.resources.back().name + ".mime";
    WritePackage(f.dir / file, c.resources);
    MimeArchive archive((f.dir / file).string(), f.dir.string());
    // A new cache for each case, so nothing one package's decisions may leave in it reaches the
    // next.
    auto cache = f.store->createPRCache();
    // Without this a line logged by an earlier case could satisfy the check below.
    f.log->text.clear();
    EXPECT_EQ(f.installer.adjustPRInfoList(archive, TaskProcInfo{}, *cache, *f.log), c.ok);
    if (c.line) {
      EXPECT_TRUE(f.Logged(c.line)) << f.log->text;
    }
    // The actions of a refused package are not checked, as the whole package is dropped.
    if (!c.ok) continue;
    std::vector<std::string> actions;
    for (const PRInstallInfo& r : archive.resources) actions.push_back(ActionName(r.Action));
    EXPECT_EQ(actions, c.actions);
  }
  // The reused resource names the installed one.
  WritePackage(f.dir / "again.mime", cases[0].resources);
  MimeArchive again((f.dir / "again.mime").string(), f.dir.string());
  auto cache = f.store->createPRCache();
  ASSERT_TRUE(f.installer.adjustPRInfoList(again, TaskProcInfo{}, *cache, *f.log));
  // The second resource is e9 "Logo", whose action is use_existing. AdditionalInfo carries the
  // installed name, e1, that takes its place.
  EXPECT_EQ(again.resources[1].AdditionalInfo, "e1");
}

// An action without an implementation is logged and the package reports 0; nothing is thrown and
// no store call is made.
TEST(PRImport, ReplaceIsNotImplemented) {
  Fixture f("replace", std::string(R"({"categories": )") + kCategories + "}");
  WritePackage(f.dir / "p.mime", {{"media", "m1", "Plate"}});
  MimeArchive archive((f.dir / "p.mime").string(), f.dir.string());
  archive.resources[0].Action = PRActions::replace;
  EXPECT_EQ(f.installer.installPackage(archive, *f.log, nullptr), 0);
  EXPECT_TRUE(f.Logged("ERROR: Unimplemented Action replace\n")) << f.log->text;
  EXPECT_TRUE(f.Ops("installProcessResources").empty());
  EXPECT_TRUE(f.Ops("createProcessResources").empty());
}

// The safe id is the name plus the lowest number from 0 that no listed resource uses: x0 and x1
// are taken, so x gives x2. The number is added even when the plain name is free, as y giving y0
// shows.
TEST(PRImport, SafeIdsAndReplacement) {
  std::vector<PRInstallInfo> infos;
  // The resources are parsed straight from XML text, without writing a package.
  for (const char* n : {"x", "x0", "x1"}) infos.emplace_back(zyn::ParseBytes(importer_test::ResourceXML({"media", n, n})));
  std::vector<PRInstallInfo*> ptrs;
  // Pointers are taken after the vector is complete, because growing it could move the elements
  // and leave earlier pointers dangling.
  for (PRInstallInfo& i : infos) ptrs.push_back(&i);
  EXPECT_EQ(ComplexResourceInstaller::getSafeId("x", ptrs), "x2");
  EXPECT_EQ(ComplexResourceInstaller::getSafeId("y", ptrs), "y0");
}

// Every install call raises the store's own exception. The package that is already installed is
// still counted as skipped, because that is decided before any call, and the two others fail one
// by one.
TEST(PRImport, FailingInstallListCountsAsFailed) {
  Fixture f("failing", std::string(R"({"categories": )") + kCategories + R"(, "resources": {
      "media": [)" + Snap("m1", "Plate", R"(["g1"])", {1, 0, 0, 0}) + "]}}",
            R"(, "faults": {"installProcessResources": {"raise": "ProcessResourceStoreException",
                                                           "reason": "XXXXstore is full"}})");
  WritePackage(f.dir / "a.mime", {{"media", "m1", "Plate", {"g1"}}});
  WritePackage(f.dir / "b.mime", {{"media", "m2", "Film", {"g1"}}});
  // It shares the display name Film with b.mime but has the group g2, and it is expected to fail
  // on its own account.
  WritePackage(f.dir / "c.mime", {{"media", "m3", "Film", {"g2"}}});
  auto archives = Archives(f.dir, {"a.mime", "b.mime", "c.mime"});
  auto cache = f.store->createPRCache();
  const InstallInfoStruct counts = f.installer.installResources(archives, *cache, *f.log, nullptr);
  EXPECT_EQ(counts.format(), "Media: found 3, skipped 1, FAILED 2");
  // The skipped a.mime is not listed among the failures.
  EXPECT_EQ(counts.mFailedFiles, (std::vector<std::string>{"b.mime", "c.mime"}));
  EXPECT_TRUE(f.Logged("ERROR: Installation failed 1 Media Film\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("DEBUG: Failed installation\n"));
  EXPECT_TRUE(f.Logged("ERROR: Installation Failure\n"));
  // A failed resource is not in the cache.
  EXPECT_EQ(cache->findByName("media", "m2"), nullptr);
}

// A system exception of the store (no std::exception) fails its package only: the other
// packages are still tried and the log's indentation comes back.
TEST(PRImport, SystemExceptionsOfTheStoreFailOnePackage) {
  // Runs the same three packages twice, with the fault in the install call and then in the create
  // call. The package in the middle needs both: its EPS file is created first, then its border is
  // installed.
  for (const std::string op : {"installProcessResources", "createProcessResources"}) {
    SCOPED_TRACE(op);
    // The installed "e1" of another display name makes the package's e1 a "create".
    Fixture f("sysexc_" + op,
              std::string(R"({"categories": )") + kCategories + R"(, "resources": {
        "eps_files": [)" +
                  Snap("e1", "OtherLogo", R"(["g1"])", {1, 0, 0, 0}) + "]}}",
              R"(, "faults": {")" + op + R"(": {"raise": "BAD_PARAM"}})");
    WritePackage(f.dir / "a.mime", {{"media", "m1", "Plate", {"g1"}}});
    WritePackage(f.dir / "b.mime", {{"eps_files", "e1", "Logo", {"g1"}, {}, "1.0.0.0", "EPS"},
                                    {"borders", "b1", "Frame", {"g1"}, {{"eps_files", "e1"}}}});
    WritePackage(f.dir / "c.mime", {{"media", "m2", "Film", {"g1"}}});
    const auto counts = f.installer.importMimeFiles(f.dir.string(), f.dir.string(), false, *f.log);
    // The import indents the log as it goes down into a package; back at 0, an exception did not
    // leave later lines shifted.
    EXPECT_EQ(f.log->indent(), 0);
    EXPECT_TRUE(f.Logged("CORBA::BAD_PARAM")) << f.log->text;
    ASSERT_EQ(counts.size(), 2u);
    // Holds for both runs: the create either succeeds before the border's install fails, or is
    // itself the call that raises.
    EXPECT_EQ(f.Ops("createProcessResources").size(), 1u);
    if (op == "installProcessResources") {
      EXPECT_EQ(counts[0].second.format(),
                "Borders: found 1, FAILED 1");  // the install priority order
      EXPECT_EQ(counts[1].second.format(), "Media: found 2, FAILED 2");
      // The border and the two media packages each made their own attempt, so the first failure
      // did not end the import.
      EXPECT_EQ(f.Ops("installProcessResources").size(), 3u);
      EXPECT_TRUE(f.Logged("ERROR: Installation failed 1 Media Plate\n")) << f.log->text;
      EXPECT_TRUE(f.Logged("ERROR: Installation failed 1 Media Film\n"));
    } else {
      EXPECT_EQ(counts[0].second.format(), "Borders: found 1");  // an exception changes no count
      EXPECT_EQ(counts[1].second.format(), "Media: found 2, created 2");
      // Two media installs and none for the border, because the exception from creating its EPS
      // file ended that package.
      EXPECT_EQ(f.Ops("installProcessResources").size(), 2u);
      // The error names the whole archive here, while a failed install call names the category and
      // the display name.
      EXPECT_TRUE(
          f.Logged("ERROR: Installation failed MimeArchive<" + (f.dir / "b.mime").string() + ">\n"))
          << f.log->text;
    }
  }
}

// A null in "created_ids" makes the fake answer the create without an id. The call itself raises
// nothing, so the installer has to compare the number of ids with the number of resources sent.
TEST(PRImport, CreateAnsweringTooFewIdsFails) {
  Fixture f("fewids", std::string(R"({"categories": )") + kCategories + R"(, "created_ids": {"e1": null}})");
  WritePackage(f.dir / "p.mime", {{"eps_files", "e1", "Logo", {"g1"}, {}, "1.0.0.0", "EPS"}, {"borders", "b1", "Frame"}});
  MimeArchive archive((f.dir / "p.mime").string(), f.dir.string());
  archive.resources[0].Action = PRActions::create;
  EXPECT_EQ(f.installer.installPackage(archive, *f.log, nullptr), 0);
  EXPECT_TRUE(f.Ops("installProcessResources").empty());  // the border is not sent without its file
  EXPECT_TRUE(f.Logged("ERROR: Created 0 of 1 EPS Files\n")) << f.log->text;
}

// Checks what is put into the install call from the resource's XML: signature, description,
// properties and groups. The second half covers a font whose data part is missing.
TEST(PRImport, InstallDataContents) {
  Fixture f("data", std::string(R"({"categories": )") + kCategories + "}");
  Res fo{"finishingoperations", "fo1", "Staple", {"g1"}};
  // The description turns on default_operation, which the installer must send as false. The speed
  // in the properties must arrive as a typed dictionary entry.
  fo.inner = "<ResourceSignature Name=\"SIG\"/><ResourceDescription><fluid:ParamTupleList>"
             "<fluid:ParamTuple ParamName=\"default_operation\"><ParamValue_Boolean value=\"true\"/></fluid:ParamTuple>"
             "</fluid:ParamTupleList></ResourceDescription><ResourceProperties><fluid:ParamTupleList>"
             "<fluid:ParamTuple ParamName=\"speed\"><ParamValue_Integer value=\"3\"/></fluid:ParamTuple>"
             "</fluid:ParamTupleList></ResourceProperties>";
  Res font{"fonts", "f1", "Arial", {"g1"}};  // fonts need their data file
  WritePackage(f.dir / "fo.mime", {fo});
  WritePackage(f.dir / "font.mime", {font});
  MimeArchive a((f.dir / "fo.mime").string(), f.dir.string());
  a.resources[0].Action = PRActions::install;
  bool mapped = false;
  // The mapper gets the data of the resource before it is sent, so the group it adds shows up in
  // the call's group list.
  const SharingGroupMapper mapper = [&mapped](PRInstallData& d) {
    mapped = true;
    d.RSG.push_back("mapped");
  };
  EXPECT_EQ(f.installer.installPackage(a, *f.log, mapper), 1);
  EXPECT_TRUE(mapped);
  EXPECT_TRUE(f.Logged("DEBUG: Disable default_operation Staple\n")) << f.log->text;
  const auto installs = f.Ops("installProcessResources");
  ASSERT_EQ(installs.size(), 1u);
  const std::string line = installs[0];
  // The search text is 15 characters long, which puts at on the first digit of the hex value. The
  // value ends at the next quote, since hex digits contain none.
  const size_t at = line.find(R"("description":")") + 15;
  const std::string description = Unhex(line.substr(at, line.find('"', at) - at));
  EXPECT_NE(description.find(R"(<ParamValue_Boolean value="false"/>)"), std::string::npos) << description;
  // The package has "true" in one place only, so finding none proves the value was replaced and
  // not added beside the old one.
  EXPECT_EQ(description.find("true"), std::string::npos) << description;
  EXPECT_NE(line.find(R"("dict":[["speed",{"isInteger":3}]])"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("rsg":["g1","mapped"])"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("index_signature":"SIG")"), std::string::npos) << line;

  MimeArchive b((f.dir / "font.mime").string(), f.dir.string());
  b.resources[0].Action = PRActions::install;
  // The data is missing, so the result is 0 and no call goes out; the one install counted below is
  // the finishing operation from before.
  EXPECT_EQ(f.installer.installPackage(b, *f.log, nullptr), 0);
  EXPECT_TRUE(f.Logged("ERROR: No data file found, skipping resource\n"));
  EXPECT_EQ(f.Ops("installProcessResources").size(), 1u);
}

// Gives each test its own copy of the fixture installation, since the import writes marks into the
// server folder. The folder carries the test's name, which keeps the tests apart.
struct ImpositionHost : ::testing::Test {
  void SetUp() override {
    root = FreshDir(std::string("impo_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::copy(fs::path(ZYN_IMPORTER_FIXTURES) / "impo", root / "inst", fs::copy_options::recursive);
    // The installation is set for the whole process, so it is loaded from the finished copy and
    // taken out again in TearDown.
    zyn::platform::SetCurrent(zyn::platform::LoadInstallation(root / "inst"));
    // Where the configured share \\IMPOSRV\Impo\Marks lies inside the copied installation; the
    // tests look here for what was imported.
    serverMarks = root / "inst" / "imposrv" / "drives" / "E" / "Impo" / "Marks";
  }
  void TearDown() override { zyn::platform::SetCurrent(nullptr); }
  // The imposition service's cached configuration with the marks folder only.
  static std::string Config() {
    // Impo_MarksPath is the one parameter given. With no templates path in it, the templates
    // folder comes back as an empty string.
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><ComponentData xmlns="file:///ComponentData.xsd")"
                            R"( xmlns:fluid="file:///Fluid.xsd"><FLUIDDataDescription><fluid:ParamTupleList>)"
                            R"(<fluid:ParamTuple ParamName="Impo_MarksPath"><ParamValue_String value="\\IMPOSRV\Impo\Marks"/>)"
                            R"(</fluid:ParamTuple></fluid:ParamTupleList></FLUIDDataDescription></ComponentData>)";
    // Starts with a comma because Fixture pastes it behind the "pr_store" value.
    return R"(, "descriptors": {"ImpositionService": {"cfg_data": {"isBlob": ")" + Hex(xml) + R"("}}})";
  }
  fs::path root, serverMarks;
};

// The same import meets a folder with a configured target and one without: marks are copied unless
// the server has them, templates are left out with a warning.
TEST_F(ImpositionHost, MarksCopiedTemplatesNotConfigured) {
  Fixture f("impo_marks", std::string(R"({"categories": )") + kCategories + "}", Config());
  const fs::path job = root / "job";
  // The server has this mark as Existing.eps. The names differ in case alone, which must count as
  // the same file.
  WriteText(job / "Marks" / "existing.eps", "from the archive");
  WriteText(job / "Marks" / "sub" / "new.eps", "new mark");
  // Neither the depth of the folder nor the case of its name keeps it from being found.
  WriteText(job / "deeper" / "TEMPLATES" / "t.xml", "<t/>");
  const auto paths = f.core->getImpositionPaths();
  EXPECT_EQ(paths.at("Marks"), "\\\\IMPOSRV\\Impo\\Marks");
  EXPECT_EQ(paths.at("Templates"), "");
  f.installer.importImpositionFiles(job.string(), *f.log);
  // The server's content is still there, so the archive's file did not overwrite it.
  EXPECT_EQ(ReadText(serverMarks / "Existing.eps"), "server copy");
  EXPECT_EQ(ReadText(serverMarks / "sub" / "new.eps"), "new mark");
  EXPECT_TRUE(f.Logged("Importing Imposition Marks from Marks\nSkipping \"existing.eps\"\nCopying  \"sub\\new.eps\"\n"
                       "Imposition Marks: found 2, imported 1\n"))
      << f.log->text;
  EXPECT_TRUE(f.Logged("Importing Imposition Templates from deeper\\TEMPLATES\n"
                       "\tWARNING: The Templates path is not specified, invalid or does not exist.()\n"
                       "\tTemplates files are NOT imported.\n"))
      << f.log->text;
  // Asked once.
  f.core->getImpositionPaths();
  // The paths were asked for before, during and after the import, yet the configuration was read
  // from the server once.
  EXPECT_EQ(f.Lines(R"("key":"cfg_data")").size(), 1u);
}

// Imports a job together with what lies beside it: resource packages and loose fonts under System,
// marks under Marks. An archive that does not exist is tried first.
TEST_F(ImpositionHost, JobArchive) {
  Fixture f("job_archive", std::string(R"({"categories": )") + kCategories + "}", Config());
  const fs::path job = root / "job";
  WriteText(job / "Job1.tnj", "job");
  WritePackage(job / "System" / "media" / "m.mime", {{"media", "m1", "Plate", {"g1"}}});
  // A loose font file, not a package. It is expected as a font resource named after the file
  // without its ending, with the file's bytes as data.
  WriteText(job / "System" / "Arial.ttf", "TTF");
  WriteText(job / "Marks" / "mark.eps", "mark");

  // A missing archive gives the id "0", unlike a job the server refuses, which gives no value. The
  // error directly follows the heading in the log, so nothing is imported in between.
  EXPECT_EQ(ImportJobArchive::ImportJobArchive(*f.core, (job / "nothere.tnj").string(), *f.log), "0");
  EXPECT_TRUE(f.Logged("Importing job archive " + (job / "nothere.tnj").string() +
                       "\n\tERROR: Selected archive file does not exist\n"))
      << f.log->text;

  EXPECT_EQ(f.core->importJobArchive((job / "Job1.tnj").string(), *f.log), "imported-1");
  EXPECT_TRUE(f.Logged("\tJob archive successfully imported\n")) << f.log->text;
  EXPECT_EQ(ReadText(serverMarks / "mark.eps"), "mark");
  const auto installs = f.Ops("installProcessResources");
  // Fonts before media: the table lists the media resource packages after its media category package.
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_NE(installs[0].find(R"("unique_name":"Arial")"), std::string::npos) << installs[0];
  EXPECT_NE(installs[0].find(R"("data":")" + Hex("TTF") + "\""), std::string::npos) << installs[0];
  EXPECT_NE(installs[1].find(R"("unique_name":"m1")"), std::string::npos) << installs[1];
  // Checked before the second import below, which sends the job again.
  EXPECT_EQ(f.Lines(R"("js_op":"importJobEx","path":")" + (job / "Job1.tnj").string() + "\"").size(), 1u);

  // An archive named relative to the working folder finds its folders there.
  WriteText(job / "Marks" / "second.eps", "second");
  // The working folder belongs to the whole process, so it is put back before the first check can
  // end the test.
  const fs::path before = fs::current_path();
  fs::current_path(job);
  const auto id = f.core->importJobArchive("Job1.tnj", *f.log);
  fs::current_path(before);
  EXPECT_EQ(id, "imported-1");
  // Only this mark is new; its arrival shows that the Marks folder was looked up beside the
  // relative archive name.
  EXPECT_EQ(ReadText(serverMarks / "second.eps"), "second");
}

// The job comes last, and its refusal does not undo the earlier steps: the mark stays on the
// server and no resource is removed.
TEST_F(ImpositionHost, RefusedJobKeepsTheResources) {
  // In the raw string the \n stays two characters, which the JSON reader turns into a line break.
  // The four leading characters of the reason are cut off in the log, and each of its lines is
  // indented.
  Fixture f("job_refused", std::string(R"({"categories": )") + kCategories + "}",
            Config() + R"(, "faults": {"importJobEx": {"raise": "ParseError", "reason": "XXXXbad ticket\nline two"}})");
  const fs::path job = root / "job";
  WriteText(job / "Job1.tnj", "job");
  WriteText(job / "Marks" / "mark.eps", "mark");
  // No value means the server refused the job; the reason is in the log and nothing is thrown to
  // the caller.
  EXPECT_EQ(ImportJobArchive::ImportJobArchive(*f.core, (job / "Job1.tnj").string(), *f.log), std::nullopt);
  // The job folder has no System folder, which is a warning and does not stop the import.
  EXPECT_TRUE(f.Logged("\tWARNING: process resources are not found\n")) << f.log->text;
  EXPECT_TRUE(f.Logged("\tERROR: importJob FAILURE\n\t\tbad ticket\n\t\tline two\n")) << f.log->text;
  EXPECT_EQ(ReadText(serverMarks / "mark.eps"), "mark");
  EXPECT_EQ(f.Ops("removeProcessResources").size(), 0u);
}

// A reason shorter than a translated message's four leading bytes is still a refusal.
TEST_F(ImpositionHost, RefusedJobWithAShortReason) {
  // Lengths 0, 2 and 3, all below the four bytes that are cut from a reason. Cutting them anyway
  // would reach past the end of the text, so the log gives the length instead, such as "(2 bytes)"
  // for "ab".
  for (const char* reason : {"", "ab", "XXX"}) {
    SCOPED_TRACE(reason);
    // The fault is part of the fake's start data, so each reason needs a new fixture.
    Fixture f("job_short_reason", std::string(R"({"categories": )") + kCategories + "}",
              Config() + R"(, "faults": {"importJobEx": {"raise": "ParseError", "reason": ")" +
                  reason + R"("}})");
    const fs::path job = root / "job";
    WriteText(job / "Job1.tnj", "job");
    EXPECT_EQ(ImportJobArchive::ImportJobArchive(*f.core, (job / "Job1.tnj").string(), *f.log),
              std::nullopt);
    EXPECT_TRUE(f.Logged("\tERROR: importJob FAILURE\n\t\tthe server's reason is unreadable (" +
                         std::to_string(std::string(reason).size()) + " bytes)\n"))
        << f.log->text;
    // The refusal path must undo its indentation even when the reason cannot be shown.
    EXPECT_EQ(f.log->indent(), 0);
  }
}

}  // namespace
