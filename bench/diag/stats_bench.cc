// Two collectors' inner loops of the diagnostics program against what bounds them:
//   features: the job feature statistics over N tickets stored as binary XML, against the bare
//     FromBinary of the same tickets (the conversion every ticket needs anyway);
//   scan: the binary-version scan of a program folder of N executables, without and with
//     digests, against find over the same tree and find with md5sum.
// The tree lives in a fresh folder below --dir (default: the working folder), removed at the end.
// Usage: stats_bench [features|scan] [--tickets N] [--ops N] [--files N] [--kib N] [--repeat N] [--dir FOLDER]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchBaseline.h"
#include "bench/common/BenchScratch.h"
#include "bench/common/BenchTiming.h"
#include "platform/Host.h"
#include "support/data/QuilletLoader.h"
#include "support/host/FileUtil.h"
#include "support/tests/host/PeBuilder.h"
#include "support/xml/ZynXML.h"
#include "zyndiag/lib/collect/collectDLLVersion.h"
#include "zyndiag/lib/collect/jobUtils.h"

namespace {

namespace fs = std::filesystem;

using bench::Median;

// Returns 1, so a caller can report and leave in one statement; main passes the same 1 on as the
// exit status.
int Fail(const std::string& what) {
  std::fprintf(stderr, "stats_bench: %s\n", what.c_str());
  return 1;
}

// Name and value are pasted in unescaped, so callers must pass text without XML special
// characters.
std::string Param(const std::string& name, const std::string& value) {
  return "<ParamTuple ParamName=\"" + name + "\"><ParamValue_String value=\"" + value + "\"/></ParamTuple>";
}

// A ticket of `ops` operations in one flow, each with a few dozen settings, as the job store
// keeps them.
std::string Ticket(int index, int ops) {
  // The operations cycle through these eight names: with 12 operations, numbers 2 and 10 are
  // "impose" and number 5 is the one "screen2".
  static const char* kinds[] = {"runlist", "normalize", "impose", "render", "screen", "screen2", "print", "output"};
  std::string list, groups, edges;
  for (int i = 0; i < ops; ++i) {
    const std::string kind = kinds[i % 8];
    const std::string id = kind + "_1_" + std::to_string(i);
    std::string params;
    // Thirty settings whose values depend on the ticket: in ticket 3, setting 4 reads "value 12".
    // Ticket 0 has "value 0" throughout.
    for (int p = 0; p < 30; ++p) params += Param(kind + "_setting_" + std::to_string(p), "value " + std::to_string(p * index));
    if (kind == "impose") params += Param("impose_impositionType", "ZynaroImpose");
    if (kind == "screen2") {
      params += "<ParamTuple ParamName=\"screen2_p4p_PipForPip\"><ParamValue_Boolean value=\"true\"/></ParamTuple>";
      params += "<ParamTuple ParamName=\"screen2_do_DigitalOverlay\"><ParamValue_Boolean value=\"false\"/></ParamTuple>";
    }
    list += "<FOperation OperationID=\"" + kind + "\" FOperationID=\"" + id + "\" FTPGroupRef=\"gr_" + kind +
            "_1\"><FOperationSettings BasedOnParamSetName=\"Default\"><fluid:FLUIDDataDescription><ParamTupleList>" +
            params + "</ParamTupleList></fluid:FLUIDDataDescription></FOperationSettings></FOperation>";
    groups += "<FTPGroup FTPGroupID=\"gr_" + kind + "_" + std::to_string(i) + "\" TPGroupID=\"gr_" + kind + "_1\"/>";
    // Each operation after the first is linked to the one before it, so N operations give N - 1
    // edges in a single chain. For i = 8 the edge runs from output_1_7 to runlist_1_8.
    if (i > 0)
      edges += "<FlowEdge LeftOpID=\"" + std::string(kinds[(i - 1) % 8]) + "_1_" + std::to_string(i - 1) +
               "\" RightOpID=\"" + id + "\"/>";
  }
  // The template name takes index % 5, so the tickets share at most five names, T0 to T4, and the
  // counts kept per template see repeats.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JobDescription xmlns=\"JobDescription.xsd\" "
         "xmlns:fluid=\"Fluid.xsd\"><Administration><JobInfo PlanPropertiesFlag=\"8\"/></Administration>"
         "<JobDescriptionSource Category=\"Template\" Name=\"T" + std::to_string(index % 5) +
         "\"/><FlowDescription><FOperationList>" + list + "</FOperationList><FTPGroupList>" + groups +
         "</FTPGroupList><FlowEdgeList>" + edges + "</FlowEdgeList></FlowDescription></JobDescription>";
}

// Builds the tickets first, then in each repetition times AddJobTicketInfo and the bare conversion
// over the same stored bytes, so the two medians differ only by the work done on top of the
// conversion.
int Features(int tickets, int ops, int repeat) {
  zyn::QuilletLoader library(QUILLET_MODULE);
  // The converter holds a reference to library, so library has to live for as long as the
  // converter is installed.
  zyn::SetBinaryXMLConverter([&](std::string_view b) { return library.FromBinary(b); });
  std::vector<std::string> stored;
  std::size_t bytes = 0;
  for (int i = 0; i < tickets; ++i) {
    // Building the text and turning it into binary happens before a clock starts; neither figure
    // includes it.
    stored.push_back(library.ToBinary(Ticket(i, ops)));
    bytes += stored.back().size();
  }
  auto logger = std::make_shared<zyn::NullLogger>();
  std::vector<double> stats, bare;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    // A new count for each repetition: it fills up across the tickets of one pass, and a second
    // pass must not start from the totals of the first.
    zyn::diag::TemplateCounts templates;
    for (const std::string& s : stored) {
      zyn::diag::JobRecord job;
      zyn::diag::AddJobTicketInfo(logger, job, s, templates);
      // A ticket without features would mean the measured work was skipped, and the time would say
      // nothing.
      if (job.features.empty()) return Fail("a ticket gave no features");
    }
    stats.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    // Adding up the sizes makes use of each conversion's result; a sum of zero is reported as a
    // failure below.
    std::size_t text = 0;
    for (const std::string& s : stored) text += library.FromBinary(s).size();
    bare.push_back(bench::SecondsSince(t));
    if (text == 0) return Fail("no text");
  }
  // Taken out before library, a local of this function, is destroyed. The scan that main may run
  // next does not need it.
  zyn::SetBinaryXMLConverter(nullptr);
  std::printf("features: %d tickets of %d operations, %.1f KiB of binary XML each, median of %d\n", tickets, ops,
              static_cast<double>(bytes) / tickets / 1024.0, repeat);
  std::printf("%-34s %9s %12s\n", "", "seconds", "ms/ticket");
  // Seconds for the whole pass become milliseconds per ticket: 2 s over 1000 tickets prints 2.000.
  // main keeps tickets at 1 or more, so the division is defined.
  auto row = [&](const char* name, double s) { std::printf("%-34s %9.3f %12.3f\n", name, s, s * 1000 / tickets); };
  row("AddJobTicketInfo", Median(stats));
  row("FromBinary alone", Median(bare));
  return 0;
}

// Writes a make-believe installation with its executables, makes it the current host, then times
// two scans and two shell commands over the same program folder in each repetition.
int Scan(const fs::path& base, int files, int kib, int repeat) {
  const bench::ScratchFolder scratch(base, "stats_bench");
  if (!scratch.ok()) return Fail("cannot make a folder below " + base.string());
  const fs::path& dir = scratch.path();

  // One host whose program folder holds the executables, 100 to a folder.
  std::ofstream(dir / "installation.json")
      << "{\"local\": \"MAIN\", \"hosts\": [{\"name\": \"MAIN\", \"address\": \"10.0.0.1\", \"folder\": \"main\"}]}";
  // An ofstream does not create missing folders, so main/registry, and main with it, must exist
  // before the two files below are written.
  fs::create_directories(dir / "main/registry");
  std::ofstream(dir / "main/host.json") << "{}";
  std::ofstream(dir / "main/registry/setup.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n"
         "\"Main\"=dword:00000001\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles]\r\n"
         "\"Folder\"=\"C:\\\\Tarn\"\r\n";
  // Must agree with the registry text above: the setup key names C:\Tarn, and drive C of host
  // "main" is the folder drives/C below it.
  const fs::path program = dir / "main/drives/C/Tarn/Server";
  // A 64-bit executable with a version resource, padded to the size asked for.
  std::string image = zyn::test::BuildPE(zyn::IMAGE_FILE_MACHINE_AMD64, true, 11u << 16 | 76u, 12u);
  // The max keeps the image whole when it is already larger than the size asked for. For that
  // reason total adds up image.size() and not files times kib.
  image.resize(std::max(image.size(), static_cast<std::size_t>(kib) * 1024), '\0');
  std::size_t total = 0;
  for (int i = 0; i < files; ++i) {
    // A hundred files to a folder: number 250 becomes TP_2/bin/b250.dll.
    const fs::path sub = program / ("TP_" + std::to_string(i / 100)) / "bin";
    fs::create_directories(sub);
    // Changing the last byte makes neighbouring files differ in content and so in digest. A char
    // has 256 values, so files 0 and 256 are equal again.
    image[image.size() - 1] = static_cast<char>(i);
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // before the scan looks at it.
    std::ofstream(sub / ("b" + std::to_string(i) + ".dll"), std::ios::binary) << image;
    total += image.size();
  }
  zyn::platform::SetCurrent(zyn::platform::LoadInstallation(dir));
  auto logger = std::make_shared<zyn::NullLogger>();
  std::vector<double> plain, digests, find, md5sum;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    auto inv = zyn::diag::collectDLLVersionInfo(logger, {"MAIN"}, "", "", false, false);
    plain.push_back(bench::SecondsSince(t));
    // The size is compared first: files is at least 1, so a matching size means begin() points at
    // an entry. The expected text follows from the numbers given to BuildPE: 11 and 76 are the
    // high and low halves of the first, 0 and 12 those of the second.
    if (inv.size() != static_cast<std::size_t>(files) || inv.begin()->second.begin()->second.versionString() != "11.76.0.12")
      return Fail("the scan missed files or versions");
    t = std::chrono::steady_clock::now();
    // The same call as above but for the fifth argument, which switches the digests on.
    inv = zyn::diag::collectDLLVersionInfo(logger, {"MAIN"}, "", "", true, false);
    digests.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    // sh takes the first word after the script as $0, so the folder reaches find as one quoted
    // argument, even with spaces in its path. The time includes starting the shell.
    if (bench::Run({"sh", "-c", "find \"$0\" -type f >/dev/null", program.string()}) != 0) return Fail("find failed");
    find.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    // The + hands many files to each md5sum, so the figure is not dominated by starting one
    // process per file.
    if (bench::Run({"sh", "-c", "find \"$0\" -type f -exec md5sum {} + >/dev/null", program.string()}) != 0)
      return Fail("md5sum failed");
    md5sum.push_back(bench::SecondsSince(t));
  }
  // Done while scratch still exists; its folder goes when the function returns, and the current
  // host should not point into it by then.
  zyn::platform::SetCurrent(nullptr);
  const double mib = static_cast<double>(total) / 1048576.0;
  std::printf("scan: %d executables of %d KiB (%.1f MiB), median of %d\n", files, kib, mib, repeat);
  std::printf("%-34s %9s %10s\n", "", "seconds", "MiB/s");
  // The rate is the size of the tree over the time, also for find, which reads no file contents.
  // 10000 files of 32 KiB are 312.5 MiB.
  auto row = [&](const char* name, double s) { std::printf("%-34s %9.3f %10.1f\n", name, s, s > 0 ? mib / s : 0.0); };
  row("collectDLLVersionInfo", Median(plain));
  row("collectDLLVersionInfo with MD5", Median(digests));
  row("find -type f", Median(find));
  row("find -type f -exec md5sum", Median(md5sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both parts run unless one is named; naming a part switches the other off.
  bool features = true, scan = true;
  int tickets = 1000, ops = 12, files = 10000, kib = 32, repeat = 3;
  fs::path base = fs::current_path();
  // An option in last place, without its value, fails the i + 1 < argc test and ends in the usage
  // text. atoi gives 0 for a word that is no number, which max lifts to 1, so loops, divisions and
  // medians have something to work on.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "features") scan = false;
    else if (a == "scan") features = false;
    else if (a == "--tickets" && i + 1 < argc) tickets = std::max(1, std::atoi(argv[++i]));
    else if (a == "--ops" && i + 1 < argc) ops = std::max(1, std::atoi(argv[++i]));
    else if (a == "--files" && i + 1 < argc) files = std::max(1, std::atoi(argv[++i]));
    else if (a == "--kib" && i + 1 < argc) kib = std::max(1, std::atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else
      return Fail("usage: stats_bench [features|scan] [--tickets N] [--ops N] [--files N] [--kib N] [--repeat N] "
                  "[--dir FOLDER]");
  }
  // The std::filesystem calls used here throw on failure; such an error ends as one line on stderr
  // and exit status 1.
  try {
    if (features && Features(tickets, ops, repeat) != 0) return 1;
    if (scan && Scan(base, files, kib, repeat) != 0) return 1;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
