/*
 * Exercises the 7-Zip helpers from three sides: parsing a fixed listing text, the command lines
 * and input handed to a program, and round trips with the installed package. The program to run
 * follows from the current platform installation, which is global state that tests replace through
 * platform::SetCurrent before they call a helper. FakeZ7Test points that installation at a shell
 * script which writes its arguments and input beside itself; a later run overwrites them, so they
 * are checked before the next command. The volume test at the end works on small files matched by
 * name, not on real archives.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/tests/archive/ArchiveFixture.h"
#include "support/host/W32Registry.h"
#include "support/archive/Z7Util.h"
#include "support/archive/ZynZIP.h"

namespace zyn::test {
namespace {

namespace fs = std::filesystem;

using Z7Test = ArchiveTest;

// A listing as the program prints it with -slt: banner, scanning notices, the archive's
// record after "--", the files after "----------", records ended by empty lines.
const char* const kListing =
    "\n"
    "7-Zip [64] 16.02 : Copyright (c) 1999-2016 Igor Pavlov : 2016-05-21\n"
    "p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits)\n"
    "\n"
    "Scanning the drive for archives:\n"
    "1 file, 183 bytes (1 KiB)\n"
    "\n"
    "Listing archive: m.7z\n"
    "\n"
    "--\n"
    "Path = m.7z\n"
    "Type = 7z\n"
    "Physical Size = 183\n"
    "Headers Size = 171\n"
    "Method = LZMA2:12\n"
    "Solid = +\n"
    "Blocks = 1\n"
    "\n"
    "----------\n"
    "Path = d\n"
    "Size = 0\n"
    "Packed Size = \n"
    "Modified = 2020-01-02 03:04:05\n"
    "Created = \n"
    "Attributes = D drwxr-xr-x\n"
    "CRC = \n"
    "Encrypted = -\n"
    "Method = \n"
    "Block = \n"
    "\r\n"
    "Path = d/a = b.txt\r\n"
    "Size = 6\r\n"
    "Packed Size = 12\r\n"
    "Modified = 2020-01-02 03:04:06.5845128\r\n"
    "Attributes = A -rw-r--r--\r\n"
    "CRC = 363A3020\r\n"
    "Encrypted = +\r\n"
    "Method = LZMA2:12 7zAES:19\r\n"
    "Block = 0\r\n"
    "\n";

// An empty field does not give the same value for every key: Packed Size, Created and Block become
// None, while CRC and Method stay empty text. The marks + and - become true and false. The second
// record ends its lines with CR LF and must parse like the first.
TEST_F(Z7Test, ListingParsedByTheFormat) {
  // Fields printed empty are keys without a value.
  Dict folder{{"Path", "d"},
              {"Size", 0},
              {"Packed Size", Value()},
              {"Modified", DateTime{2020, 1, 2, 3, 4, 5, 0}},
              {"Created", Value()},
              {"Attributes", "D drwxr-xr-x"},
              {"CRC", ""},
              {"Encrypted", false},
              {"Method", ""},
              {"Block", Value()}};
  // The line is split at its first " = ", so the rest of the path may contain another one. Of the
  // seven fraction digits in .5845128 the first six are kept as 584512 microseconds; the last
  // digit is cut off, since rounding would give 584513.
  Dict file{{"Path", "d/a = b.txt"},
            {"Size", 6},
            {"Packed Size", 12},
            {"Modified", DateTime{2020, 1, 2, 3, 4, 6, 584512}},
            {"Attributes", "A -rw-r--r--"},
            {"CRC", "363A3020"},
            {"Encrypted", true},
            {"Method", "LZMA2:12 7zAES:19"},
            {"Block", 0}};
  // The banner and the scanning notices stand before the "--" line and leave no key here.
  Dict info{{"Path", "m.7z"}, {"Type", "7z"},  {"Physical Size", 183}, {"Headers Size", 171},
            {"Method", "LZMA2:12"}, {"Solid", true}, {"Blocks", 1}};
  Dict want{{"ArchiveInfo", info}, {"Files", List{Value(folder), Value(file)}}};
  const Dict parsed = ParseArchiveListing(kListing);
  EXPECT_EQ(Value(parsed), Value(want));
  const Dict& folderRecord = parsed.at("Files").asList().at(0).asDict();
  EXPECT_TRUE(folderRecord.at("Block").isNone());
  EXPECT_TRUE(folderRecord.at("Packed Size").isNone());
  EXPECT_EQ(folderRecord.find("Accessed"), nullptr);  // not printed at all: no key
}

TEST_F(Z7Test, ListingFaultsAreErrors) {
  // A listing that is valid up to the start of the files, so the fault in each case comes from the
  // text appended to it.
  const std::string head = "--\nPath = x.7z\n\n----------\n";
  // Size must have a number, unlike Packed Size, which may be empty. The trailing text case has to
  // stay last, because the check after the loop looks at what that case printed.
  const std::pair<const char*, std::string> cases[] = {
      {"unknown key", head + "Colour = blue\n"},
      {"stray line", head + "Path = a\nsomething odd\n"},
      {"number", head + "Size = 12a\n"},
      {"empty number", head + "Size = \n"},
      {"date", head + "Modified = 2020-13-02 03:04:05\n"},
      {"trailing text", head + "Path = a\nSize = 1\n\nWarnings: 1\n"},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    // Drops what the previous case printed; without it the final comparison would also see output
    // from earlier cases.
    out_->clear();
    EXPECT_THROW(ParseArchiveListing(text), ValueError);
  }
  EXPECT_EQ(out_->text(), "Warnings: 1\n");  // the unexpected line is shown
}

// A host folder whose registry names the 7-Zip folder.
fs::path HostWith7Zip(const fs::path& dir, const std::string& folder) {
  // A backslash is the escape character inside a quoted .reg string, so each one is doubled:
  // C:\Program Files is written as C:\\Program Files.
  std::string escaped;
  for (char c : folder) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteFile(dir / "host.json", "{\"name\": \"PACKHOST\"}");
  WriteFile(dir / "registry" / "10-7zip.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\7-Zip]\r\n\"Path\"=\"" + escaped +
                "\"\r\n");
  return dir;
}

TEST_F(Z7Test, BinaryFromTheRegistryOrThePath) {
  // The folder is registered without a trailing backslash, and the expected result shows that one
  // is put before 7z.exe.
  platform::SetCurrent(platform::LoadInstallation(HostWith7Zip(dir_ / "host", "C:\\Program Files\\7-Zip")));
  EXPECT_EQ(getBinary(), "C:\\Program Files\\7-Zip\\7z.exe");

  // A Windows host without the entry: the registry's failure.
  platform::SetCurrent(platform::LoadInstallation(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation"));
  // A plain EXPECT_THROW could not look at the error code. The ADD_FAILURE after the call keeps
  // the test from passing when nothing is thrown.
  try {
    getBinary();
    ADD_FAILURE() << "found a 7-Zip program";
  } catch (const WindowsError& e) {
    // 2 is the Windows code for a file or key that is not found.
    EXPECT_EQ(e.winerror, 2);
  }

  // This machine: its package's program on PATH.
  platform::SetCurrent(platform::NativeInstallation());
  std::string found = getBinary();
  EXPECT_EQ(fs::path(found).filename(), "7z");
  EXPECT_EQ(::access(found.c_str(), X_OK), 0);
}

// The shell stands in for 7-Zip to show what the runner does with output, input and exit code. The
// octal byte 377 (0xFF) cannot occur in UTF-8 and is dropped, leaving "ab"; "c" comes from the
// error stream; "given" is read from the input text. Together they give "abc[given]".
TEST_F(Z7Test, RunMergesOutputAndDropsBytesThatAreNotText) {
  auto [code, text] = run7z({"-c", "printf 'a\\377b'; printf 'c' >&2; read line; printf \"[$line]\"; exit 3"},
                            dir_.string(), "/bin/sh", "given\n");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(text, "abc[given]");
  EXPECT_EQ(run7z({"-c", "pwd"}, dir_.string(), "/bin/sh").second, fs::canonical(dir_).string() + "\n");
  // A program that cannot be started is an exception, whereas the exit code 3 above was simply
  // returned to the caller.
  EXPECT_THROW(run7z({}, {}, P("no-such-program")), OSError);
}

// A stand-in program named 7z.exe that records its arguments and its input, installed in
// a folder that the native host's registry names.
class FakeZ7Test : public Z7Test {
 protected:
  void SetUp() override {
    Z7Test::SetUp();
    fs::create_directories(dir_ / "tool");
    // The script writes next to itself through dirname "$0", so the record lands in the same place
    // whatever working folder a command uses. Its cat reads until the end of input, so the runner
    // has to close the program's input or the call would never return.
    WriteFile(dir_ / "tool" / "7z.exe",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
              "cat > \"$(dirname \"$0\")/input\"\n"
              "echo done\n");
    fs::permissions(dir_ / "tool" / "7z.exe", fs::perms::owner_all);
    // The folder is a native path with forward slashes, so it can go into the .reg text without
    // the doubling that HostWith7Zip needs.
    WriteFile(dir_ / "overlay.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\7-Zip]\r\n"
                                    "\"Path\"=\"" + (dir_ / "tool").string() + "\"\r\n");
    platform::SetCurrent(platform::NativeInstallation(dir_ / "overlay.reg"));
  }
  // One line of the record is one argument, so an argument that contains a newline would come back
  // as two. An empty argument gives an empty string and still counts.
  std::vector<std::string> Args() {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_ / "tool" / "args");
    for (std::size_t a = 0, e; (e = text.find('\n', a)) != std::string::npos; a = e + 1) lines.push_back(text.substr(a, e - a));
    return lines;
  }
  std::string Input() { return ReadFile(dir_ / "tool" / "input"); }
};

TEST_F(FakeZ7Test, ArgumentsOfEachCommand) {
  EXPECT_EQ(getBinary(), (dir_ / "tool" / "7z.exe").string());
  using S = std::vector<std::string>;

  // With the defaults the level is 5 and there is no -p switch, so the program gets empty input.
  EXPECT_EQ(Compress("src", "t.7z").second, "done\n");
  EXPECT_EQ(Args(), (S{"a", "-mx5", "-bd", "--", "t.7z", "src"}));
  EXPECT_EQ(Input(), "");

  // A password adds a bare -p, which makes the program ask for it; the answer follows as one line
  // of input. The switches stand before "--" and the names after it.
  Compress("src", "t.exe", 7, "pa ss", true, dir_.string(), sfxWin, "100m");
  EXPECT_EQ(Args(), (S{"a", "-mx7", "-bd", "-p", "-sfx7z.sfx", "-v100m", "--", "t.exe", "src"}));
  EXPECT_EQ(Input(), "pa ss\n");  // the password never stands on the command line

  // The defaults are level 9 and the console module 7zCon.sfx. Passing false in the next call
  // selects 7z.sfx instead, and the volume size "1g" becomes -v1g.
  CreateSFXFromDVDDir(dir_.string(), "dvd", "setup.exe");
  EXPECT_EQ(Args(), (S{"a", "-mx9", "-bd", "-sfx7zCon.sfx", "--", "setup.exe", "dvd"}));
  CreateSFXFromDVDDir(dir_.string(), "dvd", "setup.exe", false, 3, "1g");
  EXPECT_EQ(Args(), (S{"a", "-mx3", "-bd", "-sfx7z.sfx", "-v1g", "--", "setup.exe", "dvd"}));

  // No -p appears when extracting: the password is only offered on the input, for the program to
  // read if it asks.
  Extract("a.7z", "out", "pw");
  EXPECT_EQ(Args(), (S{"x", "-bd", "-oout", "-y", "--", "a.7z"}));
  EXPECT_EQ(Input(), "pw\n");

  ExtractSFX("setup.exe", "target");
  EXPECT_EQ(Args(), (S{"x", "-t7z", "-bd", "-y", "-otarget", "--", "setup.exe"}));
  EXPECT_EQ(Input(), "");

  EXPECT_TRUE(ListArchive("-list.7z", "pw").at("Files").asList().empty());  // the stand-in lists nothing
  EXPECT_EQ(Args(), (S{"l", "-slt", "--", "-list.7z"}));
  EXPECT_EQ(Input(), "pw\n");
}

// Runs in a folder and returns to the previous one.
struct InFolder {
  // The old folder is saved in the initializer list, before the body changes it. The destructor
  // also runs when a check throws or returns early, so later tests do not start in a folder that
  // may be gone.
  explicit InFolder(const fs::path& dir) : saved(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(saved); }
  fs::path saved;
};

// Names that start like a switch ("-") or a list file ("@") are names all the same.
TEST_F(Z7Test, NamesThatLookLikeSwitchesWithThePackage) {
  WriteFile(dir_ / "-src" / "a.txt", "one\n");
  WriteFile(dir_ / "@list", "two\n");
  // Both calls name the same archive; the second adds to it rather than replacing it, as the
  // listing below shows.
  Compress("-src", "-t.7z", 5, {}, false, dir_.string());
  Compress("@list", "-t.7z", 5, {}, false, dir_.string());
  // ListArchive and Extract are called here without a folder, so the process itself has to stand
  // in dir_ for the bare names to resolve.
  InFolder here(dir_);
  std::vector<std::string> paths;
  const Dict listing = ListArchive("-t.7z");
  for (const auto& f : listing.at("Files").asList()) paths.push_back(f.asDict().at("Path").asText());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"-src", "-src/a.txt", "@list"}));
  // Two files of four bytes each, "one" and "two" with their newlines; the folder record adds
  // nothing.
  EXPECT_EQ(GetUnpackedSize("-t.7z"), 8);
  Extract("-t.7z", "-out");
  EXPECT_EQ(ReadFile(dir_ / "-out" / "-src" / "a.txt"), "one\n");
  EXPECT_EQ(ReadFile(dir_ / "-out" / "@list"), "two\n");
  auto [code, output] = ExtractSFX("-t.7z", "-sfx");
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(ReadFile(dir_ / "-sfx" / "@list"), "two\n");
}

TEST_F(Z7Test, CompressExtractAndListWithThePackage) {
  WriteFile(dir_ / "src" / "a.txt", "hello\n");
  WriteFile(dir_ / "src" / "sub" / "b.txt", std::string(1000, 'b'));
  Compress(P("src"), P("t.7z"), 5, "Secret-9");
  Extract(P("t.7z"), P("out"), "Secret-9");
  EXPECT_EQ(ReadFile(dir_ / "out" / "src" / "sub" / "b.txt"), std::string(1000, 'b'));
  // A wrong password and a missing one both have to end in an error instead of a wait for input.
  EXPECT_THROW(Extract(P("t.7z"), P("wrong"), "Secret-8"), OSError);
  EXPECT_THROW(Extract(P("t.7z"), P("none")), OSError);  // asked for a password, given none

  Dict listing = ListArchive(P("t.7z"));
  EXPECT_EQ(listing.at("ArchiveInfo").asDict().at("Type"), Value("7z"));
  std::vector<std::string> paths;
  for (const auto& f : listing.at("Files").asList()) paths.push_back(f.asDict().at("Path").asText());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"src", "src/a.txt", "src/sub", "src/sub/b.txt"}));
  // 6 bytes of a.txt and 1000 of b.txt; the two folders count as 0.
  EXPECT_EQ(GetUnpackedSize(P("t.7z")), 1006);
  EXPECT_THROW(ListArchive(P("missing.7z")), OSError);
}

TEST_F(Z7Test, SelfExtractingArchivesAreReadNotRun) {
  WriteFile(dir_ / "dvd" / "setup.ini", "[setup]\n");
  WriteFile(dir_ / "dvd" / "data" / "big.bin", std::string(5000, 'x'));

  // The package's own console module.
  CreateSFXFromDVDDir(dir_.string(), P("dvd"), P("setup.exe"));
  auto [code, output] = ExtractSFX(P("setup.exe"), P("out1"));
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(ReadFile(dir_ / "out1" / "dvd" / "data" / "big.bin"), std::string(5000, 'x'));

  // A program stub that would leave a mark if it ran, followed by the archive.
  Compress(P("dvd"), P("payload.7z"));
  // The script ends with "exit 0" ahead of the archive bytes, so a shell that ran it would create
  // RAN and stop before the binary part. Extraction has to find the archive behind that text.
  WriteFile(dir_ / "trap.exe", "#!/bin/sh\ntouch \"" + P("RAN") + "\"\nexit 0\n" + ReadFile(dir_ / "payload.7z"));
  // The stub must be executable, or the absence of RAN would prove nothing.
  fs::permissions(dir_ / "trap.exe", fs::perms::owner_all);
  std::tie(code, output) = ExtractSFX(P("trap.exe"), P("out2"));
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(ReadFile(dir_ / "out2" / "dvd" / "setup.ini"), "[setup]\n");
  EXPECT_FALSE(fs::exists(dir_ / "RAN"));

  // Something that is no 7-Zip archive fails by its exit code.
  WriteFile(dir_ / "plain.exe", "MZ not an archive");
  // ExtractSFX reports failure through the returned code, unlike Extract, which throws.
  std::tie(code, output) = ExtractSFX(P("plain.exe"), P("out3"));
  EXPECT_NE(code, 0);
}

TEST_F(Z7Test, VolumesAreFoundRenamedPackedAndRemoved) {
  // Each file holds its own name as content, so after renaming and packing the content still tells
  // which file it was.
  for (const char* name : {"setup.exe", "setup.7z.001", "setup.7z.002", "SETUP.part.exe", "setup.txt", "setupx.exe",
                           "other.exe", "setup.7z"})
    WriteFile(dir_ / "v" / name, name);
  using S = std::vector<std::string>;
  // The comparison ignores case, as SETUP.part.exe shows, and the result is sorted. setupx.exe has
  // another stem, and setup.7z lacks the volume number.
  EXPECT_EQ(FindSFXVolumeExtensions(P("v/setup.exe")), (S{".7z.001", ".7z.002", ".exe", ".part.exe"}));
  EXPECT_TRUE(FindSFXVolumeExtensions(P("v/none.exe")).empty());

  // A rename must stay in the same folder and must find at least one volume. Both refusals leave
  // the files alone, since the valid rename after them still finds the full set.
  EXPECT_THROW(RenameSFXOutput(P("v/setup.exe"), P("elsewhere/new.exe")), ValueError);
  EXPECT_THROW(RenameSFXOutput(P("v/none.exe"), P("v/new.exe")), ValueError);
  RenameSFXOutput(P("v/setup.exe"), P("v/media.exe"));
  EXPECT_EQ(FindSFXVolumeExtensions(P("v/media.exe")), (S{".7z.001", ".7z.002", ".exe", ".part.exe"}));
  EXPECT_TRUE(FindSFXVolumeExtensions(P("v/setup.exe")).empty());
  EXPECT_EQ(ReadFile(dir_ / "v" / "media.7z.002"), "setup.7z.002");

  // Packing also removes the volumes, but only the ones it matched, as the checks on the remaining
  // files show.
  PackSFXVolumes(P("v/media.exe"), P("media.zip"));
  EXPECT_TRUE(FindSFXVolumeExtensions(P("v/media.exe")).empty());
  ZipFile zip(P("media.zip"));
  S names = zip.namelist();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (S{"media.7z.001", "media.7z.002", "media.exe", "media.part.exe"}));
  for (const auto& info : zip.infolist()) EXPECT_EQ(info.compress_type, ZIP_STORED) << info.filename;
  // The entry has the new name while its content is the name the file had before the rename.
  EXPECT_EQ(zip.read("media.exe"), "setup.exe");
  // Files that are no volumes stay.
  EXPECT_TRUE(fs::exists(dir_ / "v" / "setup.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "v" / "setupx.exe"));
  EXPECT_TRUE(fs::exists(dir_ / "v" / "setup.7z"));

  WriteFile(dir_ / "w" / "a.exe", "a");
  RemoveSFXOutput(P("w/a.exe"));
  EXPECT_FALSE(fs::exists(dir_ / "w" / "a.exe"));
}

}  // namespace
}  // namespace zyn::test
