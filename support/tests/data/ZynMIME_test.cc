/*
 * Checks that containers written by pack and Multipart have an exact byte layout, and that
 * GetMimeParts and its relatives read them back, including damaged ones. The reader finds the
 * boundary in the top header block, then walks the delimiters and yields parts that know their
 * headers and their range in the file. On top of this, unpack looks up the data of each resource
 * package by content ID and writes files into a folder beside the container. Most tests write
 * their container to a folder of their own and read the payloads before that folder is used again.
 */
#include "support/data/ZynMIME.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/core/Logger.h"
#include "support/xml/ZynXML.h"
#include "support/tests/data/blob_fixtures.h"

namespace zyn {
namespace {

namespace fs = std::filesystem;
using blobtest::FreshDir;
using blobtest::ReadFile;
using blobtest::WriteFile;

// The writer is expected to use exactly this boundary, since the layout test compares whole files.
// The reader takes the boundary from the header, so its tests could use another.
const std::string B = "===============2721324263272130040==";

// The top block ends its lines with a bare LF, and the final blank line separates it from the
// first delimiter.
std::string TopHeaders() {
  return "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"" + B +
         "\"\nContent-Transfer-Encoding: binary\n\n";
}

// Both length headers carry the same number of data bytes. The order of the lines matters, as the
// result is compared byte for byte.
std::string PartHeaders(const std::string& type, const std::string& id, size_t n) {
  std::string len = std::to_string(n);
  return "MIME-Version: 1.0\nContent-Type: " + type + "\nContent-ID: " + id +
         "\nContent-Transfer-Encoding: binary\nContent-Length: " + len + "\nContent-Length-Raw: " + len +
         "\n\n";
}

TEST(MIMEWriter, PackLaysOutTheContainerByteForByte) {
  // The folder name counts: data.bin gets its type from lying under "fonts", while a .bin file in
  // an ordinary folder is refused by the content type test below. The target goes one level up,
  // apart from the inputs.
  auto dir = FreshDir("pack") / "fonts";
  fs::create_directories(dir);
  const std::string xml = "<?xml version=\"1.0\"?><a/>";  // 25 bytes
  WriteFile(dir / "pack.xml", xml);
  WriteFile(dir / "data.bin", "\r\n");
  std::string target = (dir.parent_path() / "out.mime").string();
  pack(target, {(dir / "pack.xml").string(), (dir / "data.bin").string()}, "line1\r\nline2");
  // The line ends are not uniform and must stay so: LF after the first delimiter, CRLF on both
  // sides of the one between parts, and LF around the closing one. The footer follows the closing
  // delimiter with its CRLF turned into LF.
  std::string expected = TopHeaders() + "--" + B + "\n" + PartHeaders("unknown/xml", "pack.xml", 25) + xml +
                         "\r\n--" + B + "\r\n" + PartHeaders("unknown/none", "data.bin", 2) + "\r\n" +
                         "\n--" + B + "--\n" + "line1\nline2";
  EXPECT_EQ(ReadFile(target), expected);

  auto [parts, footers] = GetAllMimeParts(target);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->size(), 25u);
  // The second payload is itself a line break, directly before the one that belongs to the
  // delimiter. It must come back whole and not be trimmed as part of the separator.
  EXPECT_EQ(parts[1]->get_payload(), "\r\n");
  // Header names are looked up without regard to case, and a missing header gives an empty string
  // instead of an error.
  EXPECT_EQ((*parts[0])["content-id"], "pack.xml");
  EXPECT_EQ(parts[1]->get_content_type(), "unknown/none");
  EXPECT_EQ(parts[1]->get_content_maintype(), "unknown");
  EXPECT_EQ(parts[1]->get_content_subtype(), "none");
  EXPECT_EQ((*parts[1])["X-Missing"], "");
  EXPECT_THROW(parts[0]->get_payload(false), UsageError);
  EXPECT_EQ(footers, (std::vector<std::string>{"line1", "line2"}));
}

// The suffix is matched without regard to case, and both slash and backslash separate folders. For
// other suffixes the folder decides: a file below a subfolder of PSE is accepted, but one a level
// deeper under dotshapes is not.
TEST(MIMEWriter, ContentTypesByFileName) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"x/Profile.ICC", "unknown/none"}, {"x/a.DATA", "unknown/xml"},   {"x/b.c", "unknown/none"},
      {"root\\PSE\\sub\\f.bin", "unknown/none"}, {"root\\Dotshapes\\s.bin", "unknown/none"},
      {"root/colorbooks/s", "unknown/none"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubFileContentType(c.path), c.type) << c.path;
  EXPECT_THROW(SubFileContentType("x/a.bin"), ValueError);
  EXPECT_THROW(SubFileContentType("dotshapes/deeper/a.bin"), ValueError);
  // pack refuses before writing anything.
  auto dir = FreshDir("refuse");
  // The acceptable file comes first, so the refusal of the second one shows that the types are
  // settled before the target is created.
  WriteFile(dir / "ok.xml", "x");
  WriteFile(dir / "no.bin", "y");
  EXPECT_THROW(pack((dir / "o.mime").string(), {(dir / "ok.xml").string(), (dir / "no.bin").string()}), ValueError);
  EXPECT_FALSE(fs::exists(dir / "o.mime"));
}

TEST(MIMEWriter, NonASCIIHeaderValuesAreEncodedWords) {
  // A pure ASCII value passes unchanged, dot included; the encodings come into play with the first
  // non-ASCII byte.
  EXPECT_EQ(EncodeHeaderValue("plain.xml"), "plain.xml");
  // Q keeps letters, digits and -!*+/, writes a blank as _; it wins ties.
  EXPECT_EQ(EncodeHeaderValue("abcdefghij\xC3\xA9"), "=?utf-8?q?abcdefghij=C3=A9?=");
  EXPECT_EQ(EncodeHeaderValue("a b-c\xC3\xA9"), "=?utf-8?q?a_b-c=C3=A9?=");
  // The shorter of the two encodings is used. Here Q would take 18 characters (six bytes as =XX)
  // and Base64 takes 8. In the first Q case both take 16, ten letters plus two escapes against
  // twelve bytes in Base64, and Q is chosen.
  EXPECT_EQ(EncodeHeaderValue("\xC3\xA9\xC3\xA9\xC3\xA9"), "=?utf-8?b?w6nDqcOp?=");
  Multipart mp;
  mp.attach(std::make_shared<SubPart>("d", "\xC3\xA9.xml", "unknown/xml"));
  // Q would also have to escape the dot and need 12 characters, so the 8 of Base64 win.
  EXPECT_NE(mp.asData().find("Content-ID: =?utf-8?b?w6kueG1s?=\n"), std::string::npos);
  EXPECT_THROW(mp.attach(std::make_shared<SubPart>("d", "m", "message/rfc822")), TypeError);
}

// Writes the bytes as c.mime in the named test folder. Tests that call it repeatedly with one name
// reuse the path, so a part's payload should be read before the next call.
fs::path Container(const std::string& name, const std::string& bytes) {
  auto p = FreshDir(name) / "c.mime";
  WriteFile(p, bytes);
  return p;
}

// A stated length counts only if a delimiter follows at that place; otherwise the reader scans for
// the next delimiter. With "hello", 2 stops inside the word and 7 lands behind the CRLF that
// belongs to the delimiter, so both fall back to the scan and still give five bytes. Line breaks
// within the data survive the scan.
TEST(MIMEReader, LengthsAreCheckedAndBadOnesScanned) {
  struct Case {
    const char* name;
    std::string length;  // the Content-Length header's value, or none
    std::string data;
    std::string expected;
  } cases[] = {
      {"correct", "5", "hello", "hello"},
      {"too small", "2", "hello", "hello"},
      {"too large", "7", "hello", "hello"},
      {"far past the end", "99999999999", "hello", "hello"},
      {"not a number", "five", "hello", "hello"},
      {"missing", "", "hello", "hello"},
      {"data with line breaks, missing length", "", "a\nb\r\nc", "a\nb\r\nc"},
      {"delimiter-like text inside data, correct length", "9", "x\n--" + B.substr(0, 3) + "zz", "x\n--" + B.substr(0, 3) + "zz"},
  };
  for (const auto& c : cases) {
    std::string headers = "Content-Type: unknown/none\n";
    // An empty string in the table means that the header is left out, not that it has an empty
    // value.
    if (!c.length.empty()) headers += "Content-Length: " + c.length + "\n";
    // The first part is closed with CRLF and the last with LF, and neither line break may end up
    // in the data. The second part checks that reading resumes at the right place after a wrong
    // length.
    std::string bytes = TopHeaders() + "--" + B + "\n" + headers + "\n" + c.data + "\r\n--" + B + "\r\n" +
                        "Content-Type: unknown/none\n\nlast" + "\n--" + B + "--\n";
    auto parts = GetMimeParts(Container("len", bytes).string());
    ASSERT_EQ(parts.size(), 2u) << c.name;
    EXPECT_EQ(parts[0]->get_payload(), c.expected) << c.name;
    EXPECT_EQ(parts[1]->get_payload(), "last") << c.name;
  }
}

// Covers folded headers: the boundary stands on a continuation line of the top block, and "a",
// line break, tab, "b" reads as "a b" with the leading blanks gone. Text before the first
// delimiter is skipped, and "Multipart" is accepted with a capital.
TEST(MIMEReader, HeaderBlocks) {
  std::string bytes = "MIME-Version: 1.0\nContent-Type: Multipart/related;\n\tboundary=\"" + B +
                      "\"\n\npreamble text\n--" + B + "\nContent-ID:   a\n\tb\ncontent-type: x/y\n\ndata\n--" + B +
                      "--\n";
  auto parts = GetMimeParts(Container("hdr", bytes).string());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ((*parts[0])["CONTENT-ID"], "a b");
  EXPECT_EQ(parts[0]->get_content_type(), "x/y");
  EXPECT_EQ(parts[0]->get_payload(), "data");
}

// A container of one part whose header block is block (each line with its LF).
std::string OnePart(const std::string& block) {
  // The LF put before "data" is the blank line that ends the headers, so block must bring its own
  // final line end.
  return TopHeaders() + "--" + B + "\n" + block + "\ndata\n--" + B + "--\n";
}

// n header fields, "X-0: v" and so on, after the part's Content-Type.
std::string Fields(size_t n) {
  std::string block = "Content-Type: unknown/none\n";
  // Content-Type is the first of the n fields, which is why counting starts at 1: Fields(3) gives
  // Content-Type, X-1 and X-2.
  for (size_t i = 1; i < n; ++i) block += "X-" + std::to_string(i) + ": v\n";
  return block;
}

// The limit itself is accepted and one more field is refused.
TEST(MIMEReader, HeaderFieldsPerBlockAreBounded) {
  auto parts = GetMimeParts(Container("fields", OnePart(Fields(kMaxHeaderCount))).string());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->headers().size(), kMaxHeaderCount);
  EXPECT_EQ(parts[0]->get_payload(), "data");
  // A name given again is still a field line of its own.
  std::string again = Fields(kMaxHeaderCount) + "x-1: w\n";
  // "x-1" repeats the name X-1 in another case. It is counted all the same, so repeated names
  // cannot be used to exceed the limit.
  EXPECT_THROW(GetMimeParts(Container("fields", OnePart(again)).string()), MimeFormatError);
  EXPECT_THROW(GetMimeParts(Container("fields", OnePart(Fields(kMaxHeaderCount + 1))).string()),
               MimeFormatError);
  // The top block has the same bound.
  std::string top = "Content-Type: multipart/related; boundary=\"" + B + "\"\n";
  // Content-Type already fills one place, and this loop runs up to and including kMaxHeaderCount,
  // which makes the top block one field too long.
  for (size_t i = 1; i <= kMaxHeaderCount; ++i) top += "X-" + std::to_string(i) + ": v\n";
  EXPECT_THROW(GetMimeParts(Container("fields", top + "\n--" + B + "\n\nx\n--" + B + "--\n").string()),
               MimeFormatError);
}

TEST(MIMEReader, FortyThousandHeadersAreRefused) {
  // 389 KB of headers once took 37 s to read.
  std::string block = "Content-Type: unknown/none\n";
  // With Content-Type this makes 40001 fields. The test checks the refusal and measures no time.
  for (int i = 0; i < 40000; ++i) block += "X-Header-" + std::to_string(i) + ": v\n";
  EXPECT_THROW(GetMimeParts(Container("many", OnePart(block)).string()), MimeFormatError);
}

// The limit applies to the raw bytes of the block, line ends included but without the blank line
// after it. Long values can arise in two ways, so both are filled to the exact limit and then
// pushed one byte over.
TEST(MIMEReader, HeaderBytesPerBlockAreBounded) {
  struct Case {
    const char* name;
    bool continued;  // filled by continuation lines instead of one long line
  } cases[] = {{"one long line", false}, {"continuation lines", true}};
  for (const auto& c : cases) {
    // The block of exactly kMaxHeaderBytes bytes, line ends included.
    std::string block = "Content-Type: unknown/none\nX-Long: v";
    std::string value = "v";
    if (c.continued) {
      block += "\n";
      // Each round adds three bytes. The bound of 6 leaves three to five bytes free when the loop
      // ends, so the last line, which needs a tab and an LF, still has one to three letters.
      while (block.size() + 6 <= kMaxHeaderBytes) {
        block += "\tx\n";
        value += " x";
      }
      // Two bytes are set aside for the tab and the LF. With four bytes free, m is 2 and the line
      // is tab, y, y, LF.
      const size_t m = kMaxHeaderBytes - block.size() - 2;
      block += "\t" + std::string(m, 'y') + "\n";
      value += " " + std::string(m, 'y');
    } else {
      const size_t m = kMaxHeaderBytes - block.size() - 1;
      block += std::string(m, 'y') + "\n";
      value += std::string(m, 'y');
    }
    ASSERT_EQ(block.size(), kMaxHeaderBytes) << c.name;
    auto parts = GetMimeParts(Container("bytes", OnePart(block)).string());
    ASSERT_EQ(parts.size(), 1u) << c.name;
    // The values are compared inside EXPECT_TRUE so that a failure does not print two very long
    // strings, as EXPECT_EQ would.
    EXPECT_TRUE((*parts[0])["X-Long"] == value) << c.name;
    EXPECT_EQ(parts[0]->get_payload(), "data") << c.name;

    // The final LF is replaced by a letter and an LF, which makes the block one byte longer
    // without adding a line.
    const std::string over = block.substr(0, block.size() - 1) + "y\n";
    EXPECT_THROW(GetMimeParts(Container("bytes", OnePart(over)).string()), MimeFormatError) << c.name;
  }
}

// The first three cases fail in the top block, the next three while looking for delimiters, and
// the last in the headers of a part. In the "other delimiter" case the part opens properly, but a
// line with a different boundary does not close it.
TEST(MIMEReader, MalformedContainers) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not multipart", "Content-Type: text/plain\n\nx"},
      {"no boundary", "Content-Type: multipart/related\n\n--x\n"},
      {"continuation first", "\tfolded\nContent-Type: multipart/related; boundary=\"b\"\n\n"},
      {"no closing delimiter", TopHeaders() + "--" + B + "\n\nhello"},
      {"no delimiter at all", TopHeaders() + "nothing"},
      {"other delimiter", TopHeaders() + "--" + B + "\n\nx\n--other\n"},
      {"header not UTF-8", TopHeaders() + "--" + B + "\nContent-ID: \xFF\n\nx\n--" + B + "--\n"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(GetMimeParts(Container("bad", c.bytes).string()), ValueError) << c.name;
}

// A container without parts still has an opening and a closing delimiter, and what lies between
// them reads as one part without headers or data. Callers must not expect an empty list after this
// round trip.
TEST(MIMEReader, EmptyContainerReadsAsOneEmptyPart) {
  Multipart mp;
  auto parts = GetMimeParts(Container("empty", mp.asData()).string());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->headers().size(), 0u);
  EXPECT_EQ(parts[0]->size(), 0u);
}

// Gives the resident memory of this process in KiB, from the VmRSS line that Linux provides. The
// six characters of the label are skipped; stol passes over the blanks and stops before the unit.
// Without the file or the line the result is 0.
long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The first part is 1 GiB, yet listing the parts may add less than 16 MiB of resident memory, so
// the data must not be loaded or kept while parsing. A correct Content-Length lets the reader go
// straight to the next delimiter.
TEST(MIMEReader, GigabyteContainerWithFlatMemory) {
  auto path = FreshDir("huge") / "huge.mime";
  const std::uint64_t n = 1ull << 30;
  std::string head = TopHeaders() + "--" + B + "\n" + PartHeaders("unknown/none", "big.dat", n);
  std::string tail = "\r\n--" + B + "\r\n" + PartHeaders("unknown/xml", "small.xml", 2) + "ok\n--" + B + "--\n";
  WriteFile(path, head);
  fs::resize_file(path, head.size() + n);  // a hole of zeros, no disk use
  {
    // The tail is appended so that the hole before it stays. The inner scope closes the stream,
    // which puts the bytes in the file before it is read.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
  }
  long before = RssKiB();
  auto parts = GetMimeParts(path.string());
  long after = RssKiB();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->size(), n);
  // The data starts directly after the blank line of the part's headers, so its offset equals the
  // length of everything written before the hole.
  EXPECT_EQ(parts[0]->start(), head.size());
  EXPECT_EQ(parts[1]->get_payload(), "ok");
  EXPECT_LT(after - before, 16 * 1024);
  fs::remove(path);
}

// Keeps what follows the last slash, backslash or colon, so "C:Arial.data" gives "Arial.data". A
// folded line break with its tab becomes one blank.
TEST(MIMEReader, ContentIDs) {
  struct Case {
    const char* id;
    const char* normal;
  } cases[] = {{"packages\\fonts\\Arial.data", "Arial.data"}, {"a/b/c.xml", "c.xml"},
               {"C:Arial.data", "Arial.data"},                {"two\n\tlines", "two lines"},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(NormalizeContentID(c.id), c.normal) << c.id;
}

// The Version element declares its own default namespace, which the root already binds to the
// prefix ver. The fix puts the prefix on the element and takes out the declaration, leaving two
// blanks where it stood. "Versionless" merely begins with the same letters and is left alone,
// while a Version element without the namespace is an error.
TEST(MIMEReader, VersionNamespaceFix) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<R xmlns:ver=\"file:///Version.xsd\">\n"
      "<Version xmlns=\"file:///Version.xsd\" Major=\"1\"/>\n</R>";
  EXPECT_EQ(FixVersionNameSpace(doc),
            "<?xml version=\"1.0\"?>\n<R xmlns:ver=\"file:///Version.xsd\">\n"
            "<ver:Version  Major=\"1\"/>\n</R>");
  EXPECT_EQ(FixVersionNameSpace("<R><Versionless/></R>"), "<R><Versionless/></R>");
  EXPECT_THROW(FixVersionNameSpace("<R>\n<Version Major=\"1\"/></R>"), ValueError);
  EXPECT_EQ(GetASCIIXML("<a>\r\n</a>"), "<a>\n</a>");
}

struct ResourcePackages : ::testing::Test {
  void SetUp() override {
    SetBinaryXMLConverter([](std::string_view b) { return std::string(b.substr(10)); });
  }
  void TearDown() override { SetBinaryXMLConverter(nullptr); }

  // A container with a ResourcePackages document and the data of its packages.
  std::string Make(const std::string& name, const std::vector<std::string>& displayNames) {
    auto dir = FreshDir(name);
    std::string doc = "<?xml version=\"1.0\"?><ResourcePackages>";
    Multipart mp;
    for (size_t i = 0; i < displayNames.size(); ++i) {
      std::string data = "Data" + std::to_string(i) + ".data";
      doc += "<ResourcePackage Category=\"fonts\" DisplayName=\"" + displayNames[i] +
             "\" DataPath=\"file:///" + data + "\"/>";
      mp.attach(std::make_shared<SubPart>("FONT" + std::to_string(i), "packages\\fonts\\" + data, "unknown/none"));
    }
    doc += "<ResourcePackage Category=\"nosuchcategory\" DisplayName=\"Other\"/></ResourcePackages>";
    // Binary XML is converted before it is read.
    mp.attach(std::make_shared<SubPart>("TARNXMLBIN" + doc, "list.xml", "unknown/xml"));
    std::string path = (dir / "pkg.mime").string();
    mp.saveAs(path);
    return path;
  }
};

// Two names give three packages, as the fixture adds "Other". The map is keyed by normalized IDs,
// so "Data0.data" finds its part without the folders. The document itself is in the map too.
TEST_F(ResourcePackages, ListAndContentIDMap) {
  std::string path = Make("rplist", {"Arial", "Times"});
  auto [packages, map] = GetRPList_CIDMap(path);
  auto direct = GetXMLFromData(map.at("list.xml")->get_payload());
  ASSERT_TRUE(direct.first);
  EXPECT_EQ(direct.first->type(), "ResourcePackages");
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[1].getAttribute("DisplayName"), "Times");
  ASSERT_EQ(map.count("Data0.data"), 1u);
  EXPECT_EQ(map.at("Data0.data")->get_payload(), "FONT0");
  EXPECT_EQ(map.count("list.xml"), 1u);
}

// Found by fuzzing: a first line holding both the declaration's start and the Version
// namespace lost its declaration to the fix-up and escaped as a usage error.
TEST(GetXMLFromData, DeclarationTakenApartByTheFixUpIsBadXML) {
  EXPECT_THROW(GetXMLFromData("<?xmlns=\"file:///Version.xsd\"cePackage xmlns:verxmlns=\"file:///"
                              "ResourcePath>cid:data.bi<Version th>\n"),
               XMLParserError);
}

// The folder takes its name from the container, pkg.mime giving pkg_ beside it. A package with
// data yields a .dat file and a _pack.xml file, and "Other" yields just the latter. The angle
// brackets are dropped from the display name.
TEST_F(ResourcePackages, UnpackWritesPackagesAndData) {
  std::string path = Make("unpack", {"Ari<al>"});
  auto mem = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<BaseFileLogger>(mem);
  UnpackHandler handler(log);
  auto files = unpack(path, handler);
  fs::path target = fs::path(path).parent_path() / "pkg_";
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (target / "Arial.dat").string());
  EXPECT_EQ(ReadFile(files[0]), "FONT0");
  EXPECT_EQ(files[1], (target / "Arial_pack.xml").string());
  // The package document must name the file as written, Arial.dat, and no longer rely on the
  // container's Data0.data.
  EXPECT_NE(ReadFile(files[1]).find("Arial.dat"), std::string::npos);
  EXPECT_EQ(files[2], (target / "Other_pack.xml").string());
  // The unknown category is logged as a warning and does not stop the unpacking. The messages are
  // indented by a tab, and the indent must be back at 0 afterwards.
  EXPECT_EQ(mem->text(), "\tto " + target.string() +
                             "\n\tWARNING: nosuchcategory not found in ZynXML.resourcePackageMap\n");
  EXPECT_EQ(log->indent(), 0);
}

TEST_F(ResourcePackages, DisplayNamesStayInsideTheTarget) {
  std::string path = Make("traversal", {"../../evil"});
  UnpackHandler handler(nullptr);
  auto files = unpack(path, handler);
  fs::path target = fs::path(path).parent_path() / "pkg_";
  for (const auto& f : files) EXPECT_EQ(fs::path(f).parent_path(), target) << f;
  // From the target folder, "../../evil" would lead to the parent of the container's folder, so
  // that is where a stray file is looked for.
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path().parent_path() / "evil.dat"));

  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {{"a/b\\c", "abc"}, {"C:\\x", "Cx"}, {"tab\there", "tabhere"}, {"...x", "...x"}};
  for (const auto& c : cases) EXPECT_EQ(SafeFileComponent(c.name), c.safe) << c.name;
  // A name that is empty or just a dot or two once separators and outer blanks are gone cannot
  // name a file and is refused, not replaced. Dots within a longer name, as in "...x", are kept.
  for (const char* bad : {"..", ".", "", "/", " .. "}) EXPECT_THROW(SafeFileComponent(bad), ValueError) << bad;

  std::string refused = Make("refused", {".."});
  // One such name makes the whole unpack fail; the package is not skipped.
  EXPECT_THROW(unpack(refused, handler), ValueError);
}

// A link already in the target folder is replaced with the unpacked file, never written
// through; the file outside keeps its bytes. A second package of the same name replaces the
// first.
TEST_F(ResourcePackages, UnpackDoesNotWriteThroughALinkInTheTarget) {
  std::string path = Make("planted", {"Arial", "Arial"});
  fs::path dir = fs::path(path).parent_path();
  fs::path target = dir / "pkg_";
  fs::path outside = dir / "outside.dat";
  WriteFile(outside, "KEEP");
  fs::create_directories(target);
  fs::create_symlink(outside, target / "Arial.dat");
  UnpackHandler handler(nullptr);
  auto files = unpack(path, handler);
  // Two packages with two files each plus the document of "Other" make five entries. The list
  // counts files written, so the paths of the shared name appear twice, and FONT1 is the data that
  // remains.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(ReadFile(outside), "KEEP");
  EXPECT_FALSE(fs::is_symlink(target / "Arial.dat"));
  EXPECT_EQ(ReadFile(target / "Arial.dat"), "FONT1");
}

// A failure after some files were written leaves no target folder and no staging folder.
TEST_F(ResourcePackages, UnpackFailingMidwayLeavesNothingUnderTheTarget) {
  // The first call writes through the base class, so there is something to clean up when the
  // second one throws. The counter also shows that nothing more is written after the failure.
  struct FailSecond : UnpackHandler {
    FailSecond() : UnpackHandler(nullptr) {}
    void WriteBinFile(const std::string& path, std::string_view bytes) override {
      if (++calls == 2) throw OSError("disk full");
      UnpackHandler::WriteBinFile(path, bytes);
    }
    int calls = 0;
  };
  std::string path = Make("midway", {"Arial", "Times"});
  fs::path dir = fs::path(path).parent_path();
  FailSecond handler;
  EXPECT_THROW(unpack(path, handler), OSError);
  EXPECT_EQ(handler.calls, 2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"pkg.mime"});
}

}  // namespace
}  // namespace zyn
