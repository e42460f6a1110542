// A generated job description through the library's typed classes, beside the same document
// in namespaces no vocabulary registers (the generic path) and pugixml parse + save of its
// text, in one run: both conversions through the module's entry points, MB of text per
// second and peak heap. Then the comparison of two ID lists (same and reversed order, at
// --ids and ten times that, beside a sort of the same IDs) and a clone and destroy of the
// whole typed tree.
// Usage: jobdescription_bench [--operations N] [--ids N] [--repeat N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchHeap.h"
#include "bench/common/BenchModule.h"
#include "bench/common/BenchTiming.h"
#include "module/TN_XMLConvert.h"
#include "quillet/quillet.h"
#include "schemas/QuilletSchemaFamilies.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLStartUp.h"

namespace {

using bench::Call;
using bench::Measure;
using bench::MeasureMemory;
using bench::Method;
using bench::Sample;

// Per operation: ten parameter tuples, five work-unit resources, five input and five
// output IDs; about 2 kB of text, so 10,000 operations are about 20 MB.
std::string Generate(int operations) {
  std::string out;
  // Room for 2,200 bytes an operation against the roughly 2 kB written, so the appends below
  // seldom have to move the text. The cast comes before the product, which as an int would
  // overflow from 976,129 operations on.
  out.reserve(static_cast<size_t>(operations) * 2200 + 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<JobDescription xmlns=\"jobdescription.xsd\" xmlns:fluid=\"Fluid.xsd\" "
         "JobID=\"bench\" JobDescType=\"JTManual\">\n"
         "\t<Administration CompanyName=\"c\" ProoflineAccountID=\"a\" PrintCenterID=\"p\">\n"
         "\t\t<JobInfo Jobname=\"bench\" Operator=\"o\" Ordernumber=\"1\" Remarks=\"r\"/>\n"
         "\t</Administration>\n\t<FlowDescription>\n\t\t<FOperationList>\n";
  // snprintf cuts a piece at 511 characters without failing, which would leave broken markup in
  // the document; a longer format needs a larger buffer.
  char line[512];
  // Counts on across operations and is not reset, so each resource has a key and ID of its own:
  // operation 0 gets 0 to 4, operation 1 gets 5 to 9.
  int resource = 0;
  for (int i = 0; i < operations; ++i) {
    // The operation's own ID is unique while its OperationID and group repeat: i = 40 gives f40,
    // op3 and g7.
    std::snprintf(line, sizeof line,
                  "\t\t\t<FOperation FOperationID=\"f%d\" OperationID=\"op%d\" OperationVersion=\"1\" "
                  "FTPGroupRef=\"g%d\">\n\t\t\t\t<FOperationSettings BasedOnParamSetID=\"s%d\" "
                  "BasedOnParamSetName=\"set %d\">\n\t\t\t\t\t<fluid:FLUIDDataDescription>\n"
                  "\t\t\t\t\t\t<fluid:ParamTupleList>\n",
                  i, i % 37, i % 11, i, i);
    out += line;
    for (int p = 0; p < 10; ++p) {
      std::snprintf(line, sizeof line,
                    "\t\t\t\t\t\t\t<fluid:ParamTuple ParamName=\"p%d\"><fluid:ParamValue_Integer "
                    "value=\"%d\"/></fluid:ParamTuple>\n",
                    p, i * 10 + p);
      out += line;
    }
    out += "\t\t\t\t\t\t</fluid:ParamTupleList>\n\t\t\t\t\t</fluid:FLUIDDataDescription>\n"
           "\t\t\t\t</FOperationSettings>\n\t\t\t\t<WunList>\n";
    std::snprintf(line, sizeof line, "\t\t\t\t\t<Wun WunKey=\"w%d\" WunStatus=\"Processable\">\n", i);
    out += line;
    out += "\t\t\t\t\t\t<WunResourceList>\n";
    for (int r = 0; r < 5; ++r, ++resource) {
      std::snprintf(line, sizeof line,
                    "\t\t\t\t\t\t\t<WunResource WunResourceType=\"InputResource\" "
                    "WunResourceKey=\"r%d\" WunResourceOwnerOperation=\"f%d\" "
                    "WunResourceID=\"%d\"/>\n",
                    resource, i, resource);
      out += line;
    }
    out += "\t\t\t\t\t\t</WunResourceList>\n";
    for (const char* list : {"InputWunResourceIDList", "OutputWunResourceIDList"}) {
      out += std::string("\t\t\t\t\t\t<") + list + ">";
      for (int r = 0; r < 5; ++r) {
        // `resource` already stands past this operation's five, so the IDs are found by stepping
        // back: in operation 2 it is 15, and both lists name 10 to 14.
        std::snprintf(line, sizeof line, "<WunResourceID WunResourceID=\"%d\"/>", resource - 5 + r);
        out += line;
      }
      out += std::string("</") + list + ">\n";
    }
    out += "\t\t\t\t\t</Wun>\n\t\t\t\t</WunList>\n\t\t\t</FOperation>\n";
  }
  out += "\t\t</FOperationList>\n\t</FlowDescription>\n</JobDescription>\n";
  return out;
}

// The same document with namespaces that nothing registers.
std::string Generic(std::string text) {
  // The quotes belong to the search text, so only whole attribute values are replaced; elements,
  // prefixes and data stay as they are. In the generated text each value occurs once, one
  // replacement is 6 characters shorter and the other 6 longer, so both documents have the same
  // size.
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"jobdescription.xsd\"", "\"urn:bench:jd\""},
                          {"\"Fluid.xsd\"", "\"urn:bench:fluid\""}}) {
    // The search goes on behind the inserted text, so a replacement is not scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string IdList(int count, bool reversed) {
  std::string out = "<InputWunResourceIDList xmlns=\"jobdescription.xsd\">";
  char item[64];
  for (int i = 0; i < count; ++i) {
    // With count 3 the reversed list is 2, 1, 0: the same set of IDs, only in another order.
    std::snprintf(item, sizeof item, "<WunResourceID WunResourceID=\"%d\"/>", reversed ? count - 1 - i : i);
    out += item;
  }
  return out + "</InputWunResourceIDList>";
}

// pugixml hands over its output in pieces, so each call appends.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The text is parsed into a new document each time and written to memory, so no file access enters
// the time. A parse error gives false, which main counts as a failed conversion.
bool PugiRoundTrip(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return false;
  StringWriter writer;
  doc.save(writer, "\t");
  return !writer.out.empty();
}

// Owns the parsed tree and deletes it at the end of its scope. A failed parse shows only as a null
// root, so main checks that before any use. Don't copy a Tree: both copies would delete the same
// root.
struct Tree {
  TN_XMLBasedObject* root = nullptr;
  explicit Tree(const std::string& text)
      : root(XMLParseFromString(text.data(), static_cast<uint32_t>(text.size()),
                                TN_XMLBasedObject::ClassName())) {}
  ~Tree() { TN_XMLBasedObject::DeleteTree(root); }
};

// The median is in milliseconds, the result in decimal megabytes per second: 20,000,000 bytes in
// 100 ms give 200.
double MBps(size_t bytes, const Sample& s) { return bytes / 1e6 / (s.Median() / 1e3); }

}  // namespace

int main(int argc, char** argv) {
  int operations = 10000, ids = 50000, repeat = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && (arg == "--operations" || arg == "--ids" || arg == "--repeat")) {
      // atoi gives 0 for text that is no number, and the lower bound makes that 1, so none of the
      // loops or divisions below sees a zero count. An option without a value falls through to the
      // usage message.
      const int value = std::max(1, std::atoi(argv[++i]));
      (arg == "--operations" ? operations : arg == "--ids" ? ids : repeat) = value;
      continue;
    }
    std::fprintf(stderr, "usage: %s [--operations N] [--ids N] [--repeat N]\n", argv[0]);
    return 2;
  }
  TN_XMLStartUp(QuilletSchemaFamilies());
  static const QuilletMethod* fromBinary = Method("FromBinary");
  static const QuilletMethod* toBinary = Method("ToBinary");

  struct Row {
    const char* name;
    std::string text, binary;
    Sample to, from;
  } rows[] = {{"typed", Generate(operations), {}, {}, {}}, {"generic", {}, {}, {}, {}}};
  rows[1].text = Generic(rows[0].text);
  bool ok = true;
  // Untimed first conversion: it yields the binary input for the FromBinary runs, and whatever the
  // first call has to set up stays out of the samples.
  for (Row& r : rows) ok &= Call(toBinary, r.text, &r.binary);
  Sample pugi;
  // Typed, generic and pugixml take turns within a repetition, so a slow spell of the machine
  // falls on all of them and distorts the ratios less. A failure ends the rounds early.
  for (int k = 0; k < repeat && ok; ++k) {
    for (Row& r : rows) {
      Measure(r.to, [&] { ok &= Call(toBinary, r.text, nullptr); });
      Measure(r.from, [&] { ok &= Call(fromBinary, r.binary, nullptr); });
    }
    Measure(pugi, [&] { ok &= PugiRoundTrip(rows[0].text); });
  }
  // Peak heap is taken in calls of its own after the timed rounds, which keeps the measuring out
  // of the medians.
  for (Row& r : rows) {
    MeasureMemory(r.to, [&] { ok &= Call(toBinary, r.text, nullptr); });
    MeasureMemory(r.from, [&] { ok &= Call(fromBinary, r.binary, nullptr); });
  }
  MeasureMemory(pugi, [&] { ok &= PugiRoundTrip(rows[0].text); });
  // Checked before any figure is printed, since times of failed conversions would mean nothing.
  if (!ok) {
    std::fprintf(stderr, "jobdescription_bench: a conversion failed\n");
    return 1;
  }

  const size_t textBytes = rows[0].text.size();
  std::printf("job description: %d operations, %.1f MB of text, %.2f MB compressed; medians of %d\n",
              operations, textBytes / 1e6, rows[0].binary.size() / 1e6, repeat);
  std::printf("%-8s %10s %8s %10s | %10s %8s %10s\n", "", "ToBinary", "MB/s", "peak MB",
              "FromBinary", "MB/s", "peak MB");
  for (const Row& r : rows)
    std::printf("%-8s %8.1fms %8.1f %10.1f | %8.1fms %8.1f %10.1f\n", r.name, r.to.Median(),
                MBps(textBytes, r.to), r.to.peak / 1e6, r.from.Median(), MBps(textBytes, r.from),
                r.from.peak / 1e6);
  std::printf("pugixml parse + save %8.1fms %8.1f MB/s, peak %.1f MB\n", pugi.Median(),
              MBps(textBytes, pugi), pugi.peak / 1e6);
  // Above 1 the typed path is the slower one: 150 ms against 100 ms gives 1.50, which still meets
  // the target. A missed target is only printed and leaves the exit code alone.
  const double toRatio = rows[0].to.Median() / rows[1].to.Median();
  const double fromRatio = rows[0].from.Median() / rows[1].from.Median();
  std::printf("typed / generic: ToBinary x%.2f, FromBinary x%.2f (target within 1.5: %s); "
              "FromBinary / pugixml x%.2f\n",
              toRatio, fromRatio, toRatio <= 1.5 && fromRatio <= 1.5 ? "met" : "MISSED",
              rows[0].from.Median() / pugi.Median());

  // List comparison tries the same position first, then looks the rest up; reversed lists
  // at --ids and ten times that, beside a sort of the same IDs.
  Tree whole(rows[0].text);
  if (!whole.root) {
    std::fprintf(stderr, "jobdescription_bench: a document did not parse\n");
    return 1;
  }
  // These gather over all rounds and both sizes, so a mismatch at the first size also marks the
  // second line UNEQUAL.
  bool sameEqual = true, reversedEqual = true;
  double perItem[2] = {0, 0}, sortPerItem[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    const int n = s == 0 ? ids : ids * 10;
    Tree a(IdList(n, false)), same(IdList(n, false)), reversed(IdList(n, true));
    if (!a.root || !same.root || !reversed.root) {
      std::fprintf(stderr, "jobdescription_bench: a document did not parse\n");
      return 1;
    }
    // The same IDs in a fixed shuffled order, so that the sort does its n log n work.
    std::vector<int> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i;
    std::mt19937 shuffle(7);
    std::shuffle(keys.begin(), keys.end(), shuffle);
    Sample equalSame, equalReversed, sorted;
    for (int k = 0; k < repeat; ++k) {
      Measure(equalSame, [&] { sameEqual &= a.root->xboIsEqual(*same.root); });
      // With an even n no ID stands at the same position in both lists, so the first try at equal
      // positions fails throughout; an odd n leaves just the middle one in place.
      Measure(equalReversed, [&] { reversedEqual &= a.root->xboIsEqual(*reversed.root); });
      // A fresh shuffled copy for each round, made outside the timed part: sorting the same vector
      // again would time sorted input.
      std::vector<int> copy = keys;
      Measure(sorted, [&] { std::sort(copy.begin(), copy.end()); });
    }
    // Milliseconds to microseconds per ID: 25 ms for 50,000 IDs is 0.5.
    perItem[s] = equalReversed.Median() * 1e3 / n;
    sortPerItem[s] = sorted.Median() * 1e3 / n;
    std::printf(
        "ID lists of %d: same order %.2f ms (%s), reversed %.1f ms (%s), %.3f us per ID | "
        "sort of the IDs %.2f ms, %.3f us per ID | reversed / sort x%.1f\n",
        n, equalSame.Median(), sameEqual ? "equal" : "UNEQUAL", equalReversed.Median(),
        reversedEqual ? "equal" : "UNEQUAL", perItem[s], sorted.Median(), sortPerItem[s],
        equalReversed.Median() / sorted.Median());
  }
  // Time that grows in step with the list gives about 1 here and quadratic time about 10. An n log
  // n sort from 50,000 to 500,000 IDs comes to about 1.2.
  std::printf("reversed ID lists, time per ID at 10x the size: x%.2f (the sort: x%.2f)\n",
              perItem[1] / perItem[0], sortPerItem[1] / sortPerItem[0]);
  Sample clone;
  // Each round deletes the clone it made, so the time covers both steps and memory does not build
  // up; `whole` keeps its own tree.
  for (int k = 0; k < repeat; ++k)
    Measure(clone, [&] { TN_XMLBasedObject::DeleteTree(whole.root->xboClone()); });
  std::printf("clone + destroy of the typed job description: %.1f ms\n", clone.Median());
  // Only the equality results decide the exit code here, not the times.
  return sameEqual && reversedEqual ? 0 : 1;
}
