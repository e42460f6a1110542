// Resource packages, font packages, counts, file lists and the imposition copy, without a
// server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "server_interface/ZynIDL/ImpositionCopy.h"
#include "server_interface/ZynIDL/PRArchive.h"
#include "server_interface/tests/CapturingLogger.h"
#include "server_interface/tests/importer/PackageBuilder.h"
#include "platform/Confined.h"
#include "platform/tests/TreeListing.h"
#include "support/core/Logger.h"
#include "support/xml/ZynXML.h"

namespace {

using namespace ZynIDL::PRImport;
using importer_test::FreshDir;
using importer_test::ReadText;
using importer_test::Res;
using importer_test::WritePackage;
using importer_test::WriteText;
namespace fs = std::filesystem;

// Exercises the import library on real files: each archive test makes a fresh folder, writes
// packages into it, opens them and compares resources, order, data and log text. The imposition
// tests share a fixture with a source tree and a server folder and check what CopyImpositionTree
// counts, writes and logs. Two of them let Exchanger rename folders from a second thread while the
// copy runs, then compare the trees once it has stopped. Categories reduces an archive to the
// sequence of its categories, so that an order can be compared in one expectation.
std::vector<std::string> Categories(const PRInstallArchive& a) {
  std::vector<std::string> out;
  for (const PRInstallInfo& r : a.resources) out.push_back(r.Category);
  return out;
}

TEST(PRInstallInfo, ValuesFromTheElement) {
  // The fields are category, name, display name, sharing groups, links and version, in that order.
  // Further down a seventh one gives the content of the data part.
  Res r{"borders", "b1", "Frame", {"g1", "g2"}, {{"fonts", "f1"}, {"eps_files", "e1"}, {"fonts", "f2"}}, "2.3.4.5"};
  r.inner = "<ResourceSignature Name=\"sig\"/><ResourceDescription><fluid:ParamTupleList>"
            "<fluid:ParamTuple ParamName=\"w\"><ParamValue_Integer value=\"7\"/></fluid:ParamTuple>"
            "</fluid:ParamTupleList></ResourceDescription>";
  // The info is built from the XML element alone, so neither a package nor a file is involved.
  PRInstallInfo info(zyn::ParseBytes(importer_test::ResourceXML(r)));
  EXPECT_EQ(info.Category, "borders");
  EXPECT_EQ(info.Action, PRActions::create);
  EXPECT_EQ(info.getVersion(), (Version{2, 3, 4, 5}));
  EXPECT_EQ(info.getLinkId("fonts"), "f2");  // the last link of the category
  // A category without a link gives no value at all, which callers can tell from an empty id.
  EXPECT_EQ(info.getLinkId("media"), std::nullopt);
  EXPECT_EQ(info.getSignature(), "sig");
  EXPECT_TRUE(info.isShared());
  EXPECT_EQ(info.getAttributes(), 0u);
  ASSERT_TRUE(info.getResourceDescription());
  EXPECT_EQ(info.getResourceDescription()->operator[]("w").plain(), zyn::Value(7));
  // The short form joins the category and the display name, not the resource name b1. The message
  // for unknown categories further down is made of these.
  EXPECT_EQ(info.shortText(), "{borders==Frame}");
  const auto [name, display, groups, version, revision] = info.tuple();
  EXPECT_EQ(name, "b1");
  EXPECT_EQ(display, "Frame");
  EXPECT_EQ(groups, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(version, (Version{2, 3, 4, 5}));
  // Fields are separated by bars. The groups and the version are written as a list and a tuple in
  // Python notation, quotes and spaces included.
  EXPECT_EQ(info.str(), "PRInstallInfo create|borders|Frame|b1|['g1', 'g2']|(2, 3, 4, 5)");
  // The new name must reach the XML element as well, and the next line reads it back from there.
  info.setName("b2");
  EXPECT_EQ(info.element().getAttribute("Name"), "b2");

  // Screens, tiles and dot shapes start as installs; no Version element reads as zeros.
  for (const char* cat : {"halftone_screens", "halftone_tiles", "dotshapes"}) {
    PRInstallInfo s(zyn::ParseBytes(importer_test::ResourceXML({cat, "s", "S", {"g"}, {}, ""})));
    EXPECT_EQ(s.Action, PRActions::install) << cat;
    EXPECT_EQ(s.getVersion(), (Version{0, 0, 0, 0}));
  }
}

TEST(InstallInfoStruct, FormatShowsTheCountsThatAreNotZero) {
  // The numbers stand in the order in which the text mentions them: found, created, updated,
  // skipped, failed.
  struct Case {
    int found, created, updated, skipped, failed;
    const char* text;
  } cases[] = {
      {3, 1, 0, 2, 0, "Media: found 3, created 1, skipped 2"},
      {0, 0, 0, 0, 0, "Media: found 0"},
      {4, 1, 1, 1, 1, "Media: found 4, created 1, updated 1, skipped 1, FAILED 1"},
      {2, 0, 0, 0, 2, "Media: found 2, FAILED 2"},
  };
  for (const Case& c : cases) {
    InstallInfoStruct s;
    s.displayName = "Media";
    s.mResources = c.found;
    s.mInstalled = c.created;
    s.mUpdated = c.updated;
    s.mSkipped = c.skipped;
    // Failures have no counter of their own: the number shown is the length of the list of files.
    // The name is irrelevant here, so one is repeated.
    s.mFailedFiles.assign(static_cast<size_t>(c.failed), "x.mime");
    // The found count appears even when it is 0, whereas the others vanish together with their
    // comma. That is why the first case goes straight from created to skipped.
    EXPECT_EQ(s.format(), c.text);
  }
}

TEST(MimeArchive, ResourcesInDependencyOrderMainLast) {
  const fs::path dir = FreshDir("order");
  // Written with the main resource first and the rest in reverse, so that the expected order can
  // only come from sorting and not from the order in the file.
  WritePackage(dir / "b.mime", {{"borders", "b1", "Frame"}, {"fonts", "f1", "Arial", {"g1"}, {}, "1.0.0.0", "FONT"},
                                {"eps_files", "e1", "Logo", {"g1"}, {}, "1.0.0.0", "EPS"}});
  // The second argument is the folder that getRelName measures from, here the one holding the
  // package.
  MimeArchive a((dir / "b.mime").string(), dir.string());
  // Checked before sortRPList is called below, so the constructor alone must already have put the
  // resources in order.
  EXPECT_EQ(Categories(a), (std::vector<std::string>{"eps_files", "fonts", "borders"}));
  EXPECT_EQ(a.getMainResource()->Name, "b1");
  EXPECT_EQ(a.getMainCategory(), "borders");
  EXPECT_EQ(a.getRelName(), "b.mime");
  EXPECT_EQ(a.str(), "MimeArchive<" + (dir / "b.mime").string() + ">");
  // Sorting a list that is already in order must be accepted.
  EXPECT_NO_THROW(a.sortRPList());
  EXPECT_NO_THROW(a.checkStructure());
  ASSERT_TRUE(a.findResource("fonts", "Arial"));
  // Category and display name must match together: Frame is in the package, but as a border.
  EXPECT_EQ(a.findResource("fonts", "Frame"), nullptr);
  zyn_test::CapturingLogger log;
  EXPECT_EQ(a.findData("f1.dat", log), "FONT");
  // A missing part is an empty result plus an error in the log, not an exception. The caller has
  // to look at the result.
  EXPECT_EQ(a.findData("nothere.dat", log), std::nullopt);
  EXPECT_NE(log.text.find("ERROR: Part not found in MimeArchive.findData: nothere.dat"), std::string::npos) << log.text;
}

TEST(MimeArchive, SortRefusesUnknownCategoriesBesideOthers) {
  const fs::path dir = FreshDir("unknown");
  WritePackage(dir / "two.mime", {{"media", "m1", "Plate"}, {"nosuch", "n1", "Odd"}});
  WritePackage(dir / "one.mime", {{"nosuch", "n1", "Odd"}});
  auto out = std::make_shared<zyn::MemoryTextStream>();
  // The sort prints the resources it could not place, so standard output is diverted into memory
  // for as long as it runs.
  zyn::SetStdOut(out);
  // Opening the package succeeds even with an unknown category. The refusal comes only from the
  // explicit sort.
  MimeArchive two((dir / "two.mime").string(), dir.string());
  EXPECT_THROW(two.sortRPList(), zyn::ValueError);
  // Ends the diversion before anything else prints. The collected text stays readable because the
  // test holds its own reference to the stream.
  zyn::SetStdOut(nullptr);
  // All resources come first in their short form, then the list of categories that have no place
  // in the order.
  EXPECT_NE(out->text().find("['{media==Plate}', '{nosuch==Odd}'] ['nosuch']"), std::string::npos) << out->text();
  // Alone, an unknown category is the package's main category.
  MimeArchive one((dir / "one.mime").string(), dir.string());
  EXPECT_NO_THROW(one.sortRPList());
  EXPECT_EQ(one.getMainCategory(), "nosuch");
}

TEST(MimeArchive, StructureChecksRefuseThePackage) {
  const fs::path dir = FreshDir("structure");
  // The font has an empty list of sharing groups, which is enough to refuse the whole package.
  WritePackage(dir / "nogroups.mime", {{"fonts", "f1", "Arial", {}}, {"borders", "b1", "Frame"}});
  // Two resources of the main category, so there would be no single main resource.
  WritePackage(dir / "twice.mime", {{"borders", "b1", "Frame"}, {"borders", "b2", "Frame2"}});
  // Version parts that would be cut (or clamped) to another number.
  WritePackage(dir / "big.mime", {{"fonts", "f1", "Arial", {"g"}, {}, "1.0.0.4294967297"},
                                  {"borders", "b1", "Frame"}});
  // A negative part cannot be held in an unsigned field and must not turn into some large number.
  WritePackage(dir / "negative.mime", {{"borders", "b1", "Frame", {"g"}, {}, "1.-1.0.0"}});
  // Twenty digits exceed even 64 bits, so the conversion itself overflows before any comparison
  // with the 32-bit limit.
  WritePackage(dir / "huge.mime",
               {{"borders", "b1", "Frame", {"g"}, {}, "99999999999999999999.0.0.0"}});
  for (const char* name :
       {"nogroups.mime", "twice.mime", "big.mime", "negative.mime", "huge.mime"}) {
    // Constructed outside the expectation: all five packages can be opened, and only the structure
    // check rejects them.
    MimeArchive a((dir / name).string(), dir.string());
    EXPECT_THROW(a.checkStructure(), zyn::ValueError) << name;
  }
  // The limit from the other side: 4294967295 is the largest 32-bit value and has to pass
  // unchanged, whereas 4294967297 above would have been cut to 1.
  WritePackage(dir / "widest.mime", {{"borders", "b1", "Frame", {"g"}, {}, "4294967295.0.0.0"}});
  MimeArchive widest((dir / "widest.mime").string(), dir.string());
  EXPECT_NO_THROW(widest.checkStructure());
  EXPECT_EQ(widest.getMainResource()->getVersion(), (Version{4294967295u, 0, 0, 0}));
}

// A part whose Content-Length lies is found by scanning; the importer warns with both sizes.
TEST(MimeArchive, DataLengthMismatchIsReported) {
  const fs::path dir = FreshDir("mismatch");
  const std::string b = std::string(zyn::defaultBoundary);
  const std::string xml = importer_test::ResourceXML({"fonts", "f1", "Arial", {"g1"}, {}, "1.0.0.0", "x"});
  // Assembled by hand because the Content-Length header has to be wrong. It claims 999 bytes for a
  // part of eight.
  const std::string text = "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"" + b +
                           "\"\n\n--" + b + "\nContent-Type: unknown/xml\nContent-ID: f1.xml\n\n" + xml + "\n--" + b +
                           "\nContent-Type: unknown/none\nContent-ID: f1.dat\nContent-Length: 999\n\nFONTDATA\n--" +
                           b + "--\n";
  WriteText(dir / "lie.mime", text);
  MimeArchive a((dir / "lie.mime").string(), dir.string());
  zyn_test::CapturingLogger log;
  // The line break before the closing boundary belongs to the delimiter and not to the data, so
  // eight bytes are found and not nine.
  EXPECT_EQ(a.findData("f1.dat", log), "FONTDATA");
  EXPECT_NE(log.text.find("WARNING: Data length mismatch in MimeArchive.findData: f1.dat\n\tFound 8, expected 999\n"),
            std::string::npos)
      << log.text;
}

TEST(FontArchive, PackageBuiltInMemory) {
  const fs::path dir = FreshDir("font");
  // The ampersand must be escaped in XML, the apostrophe tests quoting, and the upper-case
  // extension must still be recognised as TrueType.
  WriteText(dir / "sub" / "A&B's.TTF", "TTFDATA");
  FontArchive a((dir / "sub" / "A&B's.TTF").string(), dir.string());
  // Parsed from text and later written out by the same function as the actual element, so
  // differences in quoting or escaping style do not count.
  const zyn::Element expected = zyn::ParseBytes(R"(<?xml version="1.0" encoding="utf-8"?>
<ResourcePackage xmlns="file:///ResourcePackage.xsd" xmlns:ver="file:///Version.xsd" xmlns:fluid="file:///Fluid.xsd"
    Name="A&amp;B's" DisplayName="A&amp;B's" Initial="false" Category="fonts" ResourceSharingLevel="shared"
    Attributes="0" DataPath="file:///A&amp;B's.TTF">
  <ResourceSharingGroup Name="pdf-ps_processors"/>
  <ver:Version Major="1" Minor="0" Build="0" Patch="0"/>
  <ResourceDescription>
    <fluid:ParamTupleList>
      <fluid:ParamTuple ParamName="FileName"><ParamValue_String value="A&amp;B's"/></fluid:ParamTuple>
      <fluid:ParamTuple ParamName="FontName"><ParamValue_String value="A&amp;B's"/></fluid:ParamTuple>
      <fluid:ParamTuple ParamName="FontType"><ParamValue_String value="TrueType"/></fluid:ParamTuple>
      <fluid:ParamTuple ParamName="Platform"><ParamValue_String value="Windows"/></fluid:ParamTuple>
      <fluid:ParamTuple ParamName="Version"><ParamValue_Real value="0.0"/></fluid:ParamTuple>
      <fluid:ParamTuple ParamName="Vendor"><ParamValue_String value="TallyForge"/></fluid:ParamTuple>
    </fluid:ParamTupleList>
  </ResourceDescription>
</ResourcePackage>)");
  // An ASSERT, because the next line takes the first resource.
  ASSERT_EQ(a.resources.size(), 1u);
  EXPECT_EQ(zyn::AsXML(a.resources[0].element()), zyn::AsXML(expected));
  // The path is relative to the second constructor argument and therefore keeps the subfolder.
  EXPECT_EQ(a.getRelName(), "sub/A&B's.TTF");
  EXPECT_EQ(a.str(), "FontArchive<" + (dir / "sub" / "A&B's.TTF").string() + ">");
  zyn_test::CapturingLogger log;
  // A font package has just one piece of data, the font file itself, so the requested name plays
  // no part.
  EXPECT_EQ(a.findData("ignored", log), "TTFDATA");
  // Returned without the file prefix and with the ampersand unescaped, that is, as a plain file
  // name.
  EXPECT_EQ(zyn::GetDataPath(a.resources[0].element()), "A&B's.TTF");
  EXPECT_EQ(FontExtMap().at(".pfb"), "PFB");
  EXPECT_EQ(FontExtMap().at(".otf"), "OpenType");
}

TEST(MimeArchive, OldCalibratedPrintModesTakeTheirQualityMap) {
  const fs::path dir = FreshDir("cpm");
  // Makes one print mode entry. Without the flag it lacks printmodeparams, which is the old form
  // the upgrade looks for.
  const auto entry = [](const std::string& mode, bool withParams) {
    std::string e = "<fluid:ParamTupleList><fluid:ParamTuple ParamName=\"printmode\"><ParamValue_String value=\"" +
                    mode + "\"/></fluid:ParamTuple>";
    if (withParams)
      e += "<fluid:ParamTuple ParamName=\"printmodeparams\"><fluid:ParamTupleList/></fluid:ParamTuple>";
    return e + "</fluid:ParamTupleList>";
  };
  Res cpm{"calibratedprintmodes", "c1", "Mode"};
  // Three entries cover the cases: Fine in the old form, Fine with parameters that are present but
  // empty, and an old entry whose mode has no quality map.
  cpm.inner = "<ResourceDescription><fluid:ParamTupleList><fluid:ParamTuple ParamName=\"printingparams\">"
              "<fluid:ParamValueList>" + entry("Fine", false) + entry("Fine", true) + entry("Unknown", false) +
              "</fluid:ParamValueList></fluid:ParamTuple></fluid:ParamTupleList></ResourceDescription>";
  // Its display name Fine is what the print mode refers to, and its data part holds the parameters
  // to be taken over.
  Res qm{"qualitymaps", "q1", "Fine", {"g1"}, {}, "1.0.0.0",
         "<?xml version=\"1.0\"?><ParamTupleList><ParamTuple ParamName=\"dpi\"><ParamValue_Integer value=\"720\"/>"
         "</ParamTuple></ParamTupleList>"};
  WritePackage(dir / "cpm.mime", {cpm, qm});
  MimeArchive a((dir / "cpm.mime").string(), dir.string());
  zyn_test::CapturingLogger log;
  EXPECT_TRUE(checkMimeUpgrade(a, log));
  const std::string file = (dir / "cpm.mime").string();
  EXPECT_EQ(log.text, "WARNING: Upgrading OLD CPM " + file + "\nWARNING: Upgrading OLD CPM " + file + "\n");
  // Kept in a named variable because the pointer obtained from it on the next line is used until
  // the end of the test.
  const zyn::FluidValue params = (*a.getMainResource()->getResourceDescription())["printingparams"];
  const auto* list = params.get<zyn::xmlParamValueListArray>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Held by name for the same reason as the list: the dictionary pointer below is used in several
  // statements.
  const auto first = (*list)[0];
  const auto* upgraded = first.get<zyn::xmlParamTupleListDict>();
  ASSERT_TRUE(upgraded);
  ASSERT_TRUE(upgraded->contains("printmodeparams"));
  // The data part of the quality map, parsed, has become the value of the new parameter.
  EXPECT_EQ((*upgraded)["printmodeparams"].plain().repr(), "{'dpi': 720}");
  // Parameters that exist are left alone even when they are empty and a matching quality map is at
  // hand.
  EXPECT_EQ((*list)[1].get<zyn::xmlParamTupleListDict>()->operator[]("printmodeparams").plain().repr(), "{}");
  // Without a quality map of that name the entry stays as it was, and no empty parameters are
  // added.
  EXPECT_FALSE((*list)[2].get<zyn::xmlParamTupleListDict>()->contains("printmodeparams"));
}

// Data paths come from the package: only its own parts can be named.
TEST(MimeArchive, DataPathsNameOnlyPartsOfThePackage) {
  const fs::path dir = FreshDir("datapaths");
  // A real file next to the package, so that a lookup falling back to the disk would have
  // something to find.
  WriteText(dir / "secret.dat", "SECRET");
  WritePackage(dir / "p.mime", {{"fonts", "f1", "Arial", {"g1"}, {}, "1.0.0.0", "FONT"}});
  MimeArchive a((dir / "p.mime").string(), dir.string());
  zyn_test::CapturingLogger log;
  // Parent folders in both slash styles, an absolute path, a drive prefix and a name with a space
  // must all come back empty.
  for (const char* path : {"../secret.dat", "/etc/passwd", "BAD URL", "..\\secret.dat", "C:secret.dat"})
    EXPECT_EQ(a.findData(path, log), std::nullopt) << path;
  EXPECT_EQ(a.findData("sub/f1.dat", log), "FONT");  // a content id is its last part
}

// Names Windows would not allow still make a well-formed package that keeps them.
TEST(FontArchive, OddFileNames) {
  // The names contain markup characters, a control character and bytes that are not valid UTF-8.
  // The hex escape in the second one ends by itself, since x is not a hex digit.
  for (const std::string& name : std::vector<std::string>{"a\"<b>&'];}.ttf", "ctl\x01x.otf", "\xff\xfe.pfb"}) {
    const zyn::Element e = FontPackage(name);
    // The attribute must give back the file name byte for byte, so whatever escaping is applied
    // has to be undone on reading.
    EXPECT_EQ(e.getAttribute("DataPath"), "file:///" + name);
    EXPECT_EQ(e.getAttribute("Name"), fs::path(name).stem().string());
  }
}

TEST(DependencyOrder, PlacesAndUnknownCategories) {
  EXPECT_EQ(DependencyPlace("media"), 0u);
  EXPECT_EQ(DependencyPlace("fonts"), 4u);
  EXPECT_EQ(DependencyPlace("calibratedprintmodes"), ProcResMappings().size() - 1);
  // An unknown category gets the same place as media, so the place alone does not reveal it.
  // InDependencyOrder has to be asked as well.
  EXPECT_EQ(DependencyPlace("nosuch"), 0u);
  EXPECT_FALSE(InDependencyOrder("nosuch"));
  EXPECT_EQ(ProcResMappings().size(), 54u);
}

TEST(FileLists, TopDownSkippingDotUnderscoreAndLinks) {
  const fs::path dir = FreshDir("lists");
  // Apart from plain packages the set has a file without extension, one with a foreign extension,
  // one in upper case, and names starting with dot and underscore for both files and a folder.
  for (const char* f : {"b.mime", "a.mime", "._a.mime", "noext", "x.txt", "Sub/c.MIME", "Sub/._d.mime",
                        "Sub/Deep/marks/e.mime", "Sub/Deep/f.mime", "A2/g.mime", "._skip/h.mime"})
    WriteText(dir / f, "x");
  // An empty folder in upper case, one level higher than Sub/Deep/marks, so the two differ in both
  // depth and case.
  fs::create_directories(dir / "Other" / "MARKS");
  const fs::path outside = FreshDir("lists_outside");
  WriteText(outside / "o.mime", "x");
  fs::create_directory_symlink(outside, dir / "Linked");
  fs::create_symlink(outside / "o.mime", dir / "link.mime");

  const std::string d = dir.string() + "/";
  // A file without extension counts as a package, and names come sorted although b.mime was
  // written first.
  EXPECT_EQ(GetMimeFileList(dir.string(), false), (std::vector<std::string>{d + "a.mime", d + "b.mime", d + "noext"}));
  // The files of a folder come before those of its subfolders, and subfolders follow by name. So
  // Sub/Deep/f.mime precedes Sub/Deep/marks/e.mime, and neither link contributes anything.
  EXPECT_EQ(GetMimeFileList(dir.string(), true),
            (std::vector<std::string>{d + "a.mime", d + "b.mime", d + "noext", d + "A2/g.mime", d + "Sub/c.MIME",
                                      d + "Sub/Deep/f.mime", d + "Sub/Deep/marks/e.mime"}));
  // The extension is given in upper case and still matches x.txt.
  EXPECT_EQ(GetFileList(dir.string(), true, {".TXT"}), (std::vector<std::string>{d + "x.txt"}));
  // Without case, and the upper levels first as a top-down walk meets them.
  EXPECT_EQ(GetSubFolderPath(dir.string(), "marks"), d + "Other/MARKS");
  EXPECT_EQ(GetSubFolderPath(dir.string(), "deep"), d + "Sub/Deep");
  EXPECT_EQ(GetSubFolderPath(dir.string(), "nothere"), std::nullopt);
  // A linked folder is not a result either, although the name matches apart from case.
  EXPECT_EQ(GetSubFolderPath(dir.string(), "linked"), std::nullopt);
}

// A tree nested as deep as paths allow is walked without running out of stack.
TEST(FileLists, DeepTree) {
  const fs::path dir = FreshDir("deep");
  fs::path p = dir;
  // Each level adds two characters, so a thousand of them take about 2000 and leave room below the
  // usual Linux path limit of 4096.
  for (int i = 0; i < 1000; ++i) p /= "a";
  fs::create_directories(p);
  WriteText(p / "x.mime", "x");
  EXPECT_EQ(GetMimeFileList(dir.string(), true), std::vector<std::string>{(p / "x.mime").string()});
  // A name that does not exist forces the search down to the last level.
  EXPECT_EQ(GetSubFolderPath(dir.string(), "b"), std::nullopt);
  EXPECT_EQ(WalkFiles(dir.string()).size(), 1u);
  fs::remove_all(dir);  // a thousand levels would trouble whoever walks the build tree later
}

// Gives each copy test a folder of its own, with the package side in source, the server side in
// target and a logger whose text can be compared.
struct ImpositionCopy : ::testing::Test {
  void SetUp() override {
    // Named after the running test, so that two tests do not work in the same tree.
    base = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source = base / "Marks";
    target = base / "server" / "marks";
    // Only the server folder is created here. The source comes into being when a test writes its
    // first file there.
    fs::create_directories(target);
  }
  fs::path base, source, target;
  zyn_test::CapturingLogger log;
};

TEST_F(ImpositionCopy, ExistingSkippedNewCopiedWithFolders) {
  WriteText(source / "old.eps", "new old");
  WriteText(source / "a" / "b" / "new.eps", "NEW");
  // Neither counted nor logged, as the found count of 2 below shows.
  WriteText(source / "._junk", "x");
  WriteText(target / "OLD.eps", "server");  // a Windows folder: names match without case
  WriteText(target / "A" / "keep.eps", "server");
  const ImpositionCounts c = CopyImpositionTree(source.string(), target.string(), log);
  EXPECT_EQ(c.found, 2);
  EXPECT_EQ(c.imported, 1);
  // The source folder a was merged into the existing A instead of being created beside it.
  EXPECT_EQ(ReadText(target / "A" / "b" / "new.eps"), "NEW");
  EXPECT_EQ(ReadText(target / "OLD.eps"), "server");
  EXPECT_FALSE(fs::exists(target / "old.eps"));
  // Relative paths are logged with backslashes, whatever the separator of the platform.
  EXPECT_EQ(log.text, "Skipping \"old.eps\"\nCopying  \"a\\b\\new.eps\"\n");
  // The source named with "." parts: the same relative paths, now all there.
  log.text.clear();
  const ImpositionCounts again = CopyImpositionTree((base / "." / "Marks" / ".").string(), target.string(), log);
  EXPECT_EQ(again.found, 2);
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(log.text, "Skipping \"old.eps\"\nSkipping \"a\\b\\new.eps\"\n");
}

TEST_F(ImpositionCopy, PathsThatWouldLeaveTheFolderAreRefused) {
  const fs::path outside = base / "outside";
  WriteText(outside / "canary.eps", "canary");
  // Below the server folder a link leads out, and a dangling one points out as well.
  fs::create_directory_symlink(outside, target / "out");
  // The file behind this link does not exist, so a check for existing files would see nothing
  // there, while writing through the link would create it outside.
  fs::create_symlink(outside / "made.eps", target / "dangling.eps");
  // The folder a is not there yet at this point. The copy creates it, and the link then leads to a
  // place inside the target.
  fs::create_directory_symlink(target / "a", target / "inside");
  WriteText(source / "out" / "canary.eps", "overwritten");
  WriteText(source / "out" / "fresh.eps", "fresh");
  WriteText(source / "dangling.eps", "through the link");
  // On Linux a backslash is an ordinary character, so this is one file with an odd name. Read as a
  // Windows path it would climb two folders up.
  WriteText(source / "..\\..\\outside\\win.eps", "backslashes");
  WriteText(source / "c:evil.eps", "drive");
  WriteText(source / "a" / "ok.eps", "ok");
  WriteText(source / "inside" / "in.eps", "in");

  const ImpositionCounts c = CopyImpositionTree(source.string(), target.string(), log);
  // The seven files are the two below out, the dangling one, the two with odd names, ok.eps and
  // in.eps. Refused files count as found, and five of them plus two imported make up the total.
  EXPECT_EQ(c.found, 7);
  EXPECT_EQ(c.imported, 2) << log.text;
  // The existing file behind the link must be neither overwritten nor truncated.
  EXPECT_EQ(ReadText(outside / "canary.eps"), "canary");
  EXPECT_FALSE(fs::exists(outside / "fresh.eps"));
  EXPECT_FALSE(fs::exists(outside / "made.eps"));
  EXPECT_FALSE(fs::exists(outside / "win.eps"));
  EXPECT_EQ(ReadText(target / "a" / "ok.eps"), "ok");
  EXPECT_EQ(ReadText(target / "a" / "in.eps"), "in");  // a link that stays inside is followed
  for (const char* line : {"ERROR: Refusing \"out\\canary.eps\": a link leaves the target folder",
                           "ERROR: Refusing \"out\\fresh.eps\": a link leaves the target folder",
                           "ERROR: Refusing \"dangling.eps\": a link leaves the target folder",
                           "ERROR: Refusing \"..\\..\\outside\\win.eps\": its path leaves the target folder",
                           "ERROR: Refusing \"c:evil.eps\": its path leaves the target folder"})
    EXPECT_NE(log.text.find(line), std::string::npos) << line << "\n" << log.text;
  // One error per refused file, which together with the two imports accounts for all seven.
  EXPECT_EQ(log.getErrorCnt(), 5);
}

// Swaps two entries of the same folder (of any kinds) until stopped; an even number of swaps
// leaves them as they were.
class Exchanger {
 public:
  // Starts the thread in the body, when all members are initialised. The exchange begins at once,
  // so anything that must see the original arrangement has to be done before construction.
  Exchanger(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    racer_ = std::thread([this] {
      while (!stop_)
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    });
  }
  // Must be called exactly once before the object goes away: destroying a running std::thread ends
  // the program, and a second join would throw. The returned count leaves out the final swap that
  // restores the order.
  int stop() {
    stop_ = true;
    racer_.join();
    // After 7 swaps the names are exchanged, and an eighth puts them back. After 8 nothing needs
    // to be done.
    if (swaps_ % 2) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    return swaps_;
  }

 private:
  fs::path a_, b_;
  // Atomic because one thread sets it while the other polls it.
  std::atomic<bool> stop_{false};
  // A plain int is enough: only the racing thread changes it, and stop reads it after the join.
  int swaps_ = 0;
  std::thread racer_;
};

// Enough files for the copy to overlap with many exchanges, which a handful would not ensure.
constexpr int kRaceFiles = 500;

// Adding 1000 gives each of the 500 numbers four digits, from f1000.eps to f1499.eps. The race
// test below takes the number back out of the name.
std::string MarkName(int i) { return "f" + std::to_string(1000 + i) + ".eps"; }

TEST_F(ImpositionCopy, ATargetFolderSwappedForALinkDuringTheCopyLeadsNowhereOutside) {
  // The canary has the target's shape, so that a path looked up again by name would land in it.
  const fs::path canary = base / "canary";
  WriteText(canary / "sub" / MarkName(0), "canary's own");
  WriteText(canary / "keep.eps", "canary");
  for (int i = 0; i < kRaceFiles; ++i) WriteText(source / "sub" / MarkName(i), "mark " + std::to_string(i));
  fs::create_directories(target / "sub");
  // The partner for the exchange: after an odd number of swaps the name sub is this link and the
  // real folder is called swap.
  fs::create_directory_symlink(canary / "sub", target / "swap");
  // The listing goes through an open descriptor, so before and after refer to the same folder
  // regardless of any renaming.
  const zyn::platform::UniqueFd canaryFd(::open(canary.c_str(), O_RDONLY | O_DIRECTORY));
  const auto before = zyn::test::TreeListing(canaryFd.get());
  // Both roots are opened before the exchange starts, so they refer to the intended folders.
  const zyn::platform::Root from = zyn::platform::Root::Open(source), to = zyn::platform::Root::Open(target);

  Exchanger racer(target / "sub", target / "swap");
  const ImpositionCounts c = CopyImpositionTree(from, to, log);
  // Without a single successful swap the test would prove nothing. Stopping here also puts sub
  // back, which the checks below rely on.
  EXPECT_GT(racer.stop(), 0);

  // The listing of the whole tree must be unchanged, so an added file, or a change to the one that
  // shares its name with a mark, would show.
  EXPECT_EQ(zyn::test::TreeListing(canaryFd.get()), before) << "a file landed outside the server folder";
  EXPECT_EQ(c.found, kRaceFiles);
  // What was counted is in the server's folder, each file whole.
  int inside = 0;
  for (const auto& e : fs::directory_iterator(target / "sub")) {
    ++inside;
    const std::string n = e.path().filename().string();
    // The number in the name gives the expected text, f1007.eps having to contain mark 7. A
    // truncated or mixed-up file is noticed this way.
    EXPECT_EQ(ReadText(e.path()), "mark " + std::to_string(std::stoi(n.substr(1)) - 1000)) << n;
  }
  // How many files get through depends on timing, so no fixed number is expected. The reported
  // count merely has to match what is there.
  EXPECT_EQ(inside, c.imported);
  EXPECT_EQ(log.getErrorCnt(), kRaceFiles - c.imported) << "every file not copied is refused or failed";
}

TEST_F(ImpositionCopy, ThePackageFolderExchangedDuringTheCopyGivesNoBytesFromOutside) {
  const fs::path outside = base / "outside";
  for (int i = 0; i < kRaceFiles; ++i) {
    // Both folders hold the same file names, and only the text tells where a copied file came
    // from.
    WriteText(source / MarkName(i), "package " + std::to_string(i));
    WriteText(outside / MarkName(i), "outside " + std::to_string(i));
  }
  const fs::path canary = base / "server" / "canary";
  WriteText(canary / "keep.eps", "canary");
  const zyn::platform::UniqueFd canaryFd(::open(canary.c_str(), O_RDONLY | O_DIRECTORY));
  const auto before = zyn::test::TreeListing(canaryFd.get());
  // Opened while the name source still refers to the package. The copy works from this handle and
  // not from the path.
  const zyn::platform::Root from = zyn::platform::Root::Open(source), to = zyn::platform::Root::Open(target);

  // This time whole folders change places, so the path of the package leads to the outside folder
  // for part of the copy.
  Exchanger racer(source, outside);
  const ImpositionCounts c = CopyImpositionTree(from, to, log);
  EXPECT_GT(racer.stop(), 0);

  EXPECT_EQ(c.found, kRaceFiles);
  EXPECT_EQ(c.imported, kRaceFiles) << log.text;  // the held folder is the package, wherever it moves
  int fromOutside = 0;
  // A matching prefix is required of each copied file, so an empty one would be counted as foreign
  // too.
  for (const auto& e : fs::directory_iterator(target))
    if (ReadText(e.path()).rfind("package ", 0) != 0) ++fromOutside;
  EXPECT_EQ(fromOutside, 0);
  EXPECT_EQ(zyn::test::TreeListing(canaryFd.get()), before);
}

TEST(SafeRelativeParts, Table) {
  // One unacceptable part is enough to refuse the list, as with the dot between a and b. Spaces,
  // quotes and brackets are allowed, whereas separators, a colon, control characters, empty parts
  // and an empty list are not. The last case gives its length of 3 explicitly, since otherwise the
  // string would end at the NUL.
  struct Case {
    std::vector<std::string> parts;
    bool ok;
  } cases[] = {
      {{"a", "b.eps"}, true},  {{"a b", "c'd];}.eps"}, true}, {{".."}, false},         {{"a", ".", "b"}, false},
      {{"a\\b"}, false},       {{"C:"}, false},               {{"x\ty"}, false},        {{""}, false},
      {{}, false},             {{std::string("a\0b", 3)}, false},
  };
  // Only acceptance is compared, not the parts returned. The message shows the number of parts,
  // because a part may contain characters that do not print.
  for (const Case& c : cases) EXPECT_EQ(SafeRelativeParts(c.parts).has_value(), c.ok) << c.parts.size();
}

}  // namespace
