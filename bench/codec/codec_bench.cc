// Side-by-side timing of the library's two conversions against the tools that do the same
// amount of work elsewhere, on generated documents:
// - FromBinary of the compressed form against zlib inflate of the same bytes plus pugixml
//   parse + save of the text FromBinary returns (each also alone);
// - ToBinary of that text against xerces-c SAX parsing of it plus deflate level 5 of the
//   plain record stream;
// - peak heap of each conversion against the larger of its input and output.
// Two tables of medians. Warm: each side (the conversion, inflate, pugixml, SAX, deflate)
// runs kWarmups times, then is timed that many times in a row, so that every side finds the
// heap its own last call left. Cold: each repetition runs every measurement once in turn,
// so that each finds the heap the other sides left. The targets are judged warm against
// warm. Ratios are what count: absolute times on a shared machine do not.
// For the whole run the allocator keeps what is freed: no block is mapped by itself and the
// heap's top is never given back, so that warm is warm for every side alike. Left as it is,
// glibc maps each large block afresh and unmaps it on free, and trims the heap's top: a
// side whose blocks cross that threshold (pugixml's) pays a fault per page on every call.
// Usage: codec_bench [--size MB[,MB...]] [--repeat N] [--kind NAME]
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pugixml.hpp>
#include <string>
#include <vector>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "bench/common/BenchHeap.h"
#include "bench/common/BenchModule.h"
#include "bench/common/BenchTiming.h"
#include "codec_documents.h"
#include "quillet/quillet.h"

namespace {

// ---- the operations measured --------------------------------------------------------------

std::string Inflate(std::string_view bytes, size_t expected) {
  std::string out(expected, '\0');
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  size_t used = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (used == out.size()) out.resize(out.size() * 2 + 65536);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    status = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
  }
  inflateEnd(&z);
  out.resize(used);
  return out;
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

size_t PugiRoundTrip(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return 0;
  StringWriter writer;
  doc.save(writer, "\t");
  return writer.out.size();
}

bool XercesParse(const std::string& text) {
  xercesc::SAXParser parser;
  xercesc::HandlerBase handler;
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  parser.setLoadExternalDTD(false);
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                    "bench", false);
  try {
    parser.parse(source);
  } catch (...) {
    return false;
  }
  return true;
}

// ---- measuring ---------------------------------------------------------------------------

using bench::Call;
using bench::Measure;
using bench::Median;
using bench::MeasureMemory;
using bench::Method;
using bench::Sample;

struct Times {
  Sample from, inflate, pugi, to, xerces, deflate;
};

struct Row {
  std::string kind;
  double mb = 0;
  size_t compressed = 0, records = 0, text = 0;
  Times warm, cold;
  bool ok = true;
};

constexpr int kWarmups = 3;

Row Run(codec_docs::Kind kind, double mb, int repeat) {
  static const QuilletMethod* fromBinary = Method("FromBinary");
  static const QuilletMethod* toBinary = Method("ToBinary");
  Row row;
  row.kind = codec_docs::KindName(kind);
  row.mb = mb;
  const std::string source = codec_docs::Generate(kind, static_cast<size_t>(mb * 1e6));
  std::string compressed = source;
  if (!codec_docs::IsBinary(kind) && !Call(toBinary, source, &compressed)) row.ok = false;
  std::string text, back;
  if (!Call(fromBinary, compressed, &text)) row.ok = false;
  if (!Call(toBinary, text, &back)) row.ok = false;
  const std::string_view body = std::string_view(compressed).substr(std::min<size_t>(15, compressed.size()));
  const std::string records = Inflate(std::string_view(back).substr(std::min<size_t>(15, back.size())), text.size());
  const size_t inputRecords = Inflate(body, text.size()).size();
  row.compressed = compressed.size();
  row.records = records.size();
  row.text = text.size();
  const auto inflate = [&] { Inflate(body, inputRecords); };
  const auto pugi = [&] { row.ok &= PugiRoundTrip(text) > 0; };
  const auto xerces = [&] { row.ok &= XercesParse(text); };
  const auto deflate = [&] { codec_docs::Deflate(records, 5); };
  const auto from = [&] { row.ok &= Call(fromBinary, compressed, nullptr); };
  const auto to = [&] { row.ok &= Call(toBinary, text, nullptr); };
  // Every side into its sample of times, the tools first.
  const auto each = [&](auto& times, const auto& measure) {
    measure(times.inflate, inflate);
    measure(times.pugi, pugi);
    measure(times.xerces, xerces);
    measure(times.deflate, deflate);
    measure(times.from, from);
    measure(times.to, to);
  };
  // The tools after the last repetition's conversions: the heap a call leaves (pages
  // returned to the system or kept) changes the time of whatever runs next, the tools'
  // included.
  for (int r = 0; r < repeat && row.ok; ++r) each(row.cold, [](Sample& sample, const auto& f) { Measure(sample, f); });
  each(row.warm, [&](Sample& sample, const auto& f) {
    for (int w = 0; w < kWarmups && row.ok; ++w) f();
    for (int r = 0; r < repeat && row.ok; ++r) Measure(sample, f);
  });
  MeasureMemory(row.warm.from, from);
  MeasureMemory(row.warm.to, to);
  return row;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Documents of the typed vocabularies have their own targets.
bool Typed(const Row& r) { return r.kind == "fluid"; }
double FromTarget(const Row& r) { return Typed(r) ? 3.0 : 1.0; }
double ToTarget(const Row& r) { return Typed(r) ? 1.8 : 1.2; }
double MemoryTarget(const Row& r) { return Typed(r) ? 3.0 : 2.0; }
constexpr double kGrowthTarget = 1.3;

// One table of times and ratios; the targets are judged on the warm one.
void PrintTimes(const std::vector<Row>& rows, Times Row::*which, const char* name, bool& fromMet, bool& toMet) {
  std::printf("%s\n", name);
  std::printf("%-9s %5s %9s %9s %9s | %9s %8s %8s %6s %6s %7s | %9s %8s %8s %6s %7s\n", "document",
              "MB", "compr.KB", "records", "text KB", "FromBin", "inflate", "pugixml", "/pugi",
              "/i+p", "memory", "ToBin", "xerces", "deflate", "ratio", "memory");
  for (const Row& r : rows) {
    if (!r.ok) {
      std::printf("%-9s %5g  conversion failed\n", r.kind.c_str(), r.mb);
      fromMet = toMet = false;
      continue;
    }
    const Times& t = r.*which;
    const double fromRatio = t.from.Median() / t.pugi.Median();
    const double fromBoth = t.from.Median() / (t.inflate.Median() + t.pugi.Median());
    const double toRatio = t.to.Median() / (t.xerces.Median() + t.deflate.Median());
    // Peak heap is counted on the warm calls only.
    const double fromMemory = static_cast<double>(r.warm.from.peak) / static_cast<double>(std::max(r.compressed, r.text));
    const double toMemory = static_cast<double>(r.warm.to.peak) / static_cast<double>(std::max(r.compressed, r.text));
    fromMet &= fromBoth <= FromTarget(r);
    toMet &= toRatio <= ToTarget(r);
    std::printf("%-9s %5g %9.1f %9zu %9.1f | %9.2f %8.2f %8.2f %6.2f %6.2f %7.2f | %9.2f %8.2f %8.2f %6.2f %7.2f\n",
                r.kind.c_str(), r.mb, r.compressed / 1e3, r.records, r.text / 1e3, t.from.Median(),
                t.inflate.Median(), t.pugi.Median(), fromRatio, fromBoth, fromMemory, t.to.Median(),
                t.xerces.Median(), t.deflate.Median(), toRatio, toMemory);
  }
}

void PrintTable(const std::vector<Row>& rows, int repeat) {
  std::printf("codec benchmark: medians of %d; times in ms; memory = peak heap of the call / "
              "larger of its input and output\n", repeat);
  bool fromMet = true, toMet = true, memoryMet = true, growthMet = true, coldFrom = true, coldTo = true;
  PrintTimes(rows, &Row::warm, "warm: each side timed after its own runs (the targets' figures)", fromMet, toMet);
  PrintTimes(rows, &Row::cold, "cold: each side once in turn, after the others", coldFrom, coldTo);
  for (const Row& r : rows) {
    if (!r.ok) {
      memoryMet = false;
      continue;
    }
    const double fromMemory = static_cast<double>(r.warm.from.peak) / static_cast<double>(std::max(r.compressed, r.text));
    const double toMemory = static_cast<double>(r.warm.to.peak) / static_cast<double>(std::max(r.compressed, r.text));
    if (BENCH_COUNTS_HEAP) memoryMet &= fromMemory <= MemoryTarget(r) && toMemory <= MemoryTarget(r);
  }
  // Where a step in time per byte comes with a step in page faults per byte, the pages
  // are the cause: the baselines show it as well.
  for (const Row& r : rows) {
    if (!r.ok) continue;
    auto faults = [](const Sample& s) { return Median(s.faults); };
    std::printf("faults %-9s %5g MB per call: FromBinary %.0f, inflate + pugixml %.0f; ToBinary %.0f, "
                "xerces + deflate %.0f\n",
                r.kind.c_str(), r.mb, faults(r.warm.from), faults(r.warm.inflate) + faults(r.warm.pugi), faults(r.warm.to),
                faults(r.warm.xerces) + faults(r.warm.deflate));
  }
  // Growth: time per text byte at the largest size against the smallest, per document.
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t last = i;
    for (size_t j = i + 1; j < rows.size(); ++j)
      if (rows[j].kind == rows[i].kind) last = j;
    bool first = true;
    for (size_t j = 0; j < i; ++j) first &= rows[j].kind != rows[i].kind;
    if (!first || last == i || !rows[i].ok || !rows[last].ok) continue;
    const Row& a = rows[i];
    const Row& b = rows[last];
    auto perByte = [](const Sample& s, size_t n) { return s.Median() / static_cast<double>(n); };
    const double growth[] = {perByte(b.warm.from, b.text) / perByte(a.warm.from, a.text),
                             perByte(b.warm.to, b.text) / perByte(a.warm.to, a.text),
                             (static_cast<double>(b.warm.from.peak) / b.text) / (static_cast<double>(a.warm.from.peak) / a.text),
                             (static_cast<double>(b.warm.to.peak) / b.text) / (static_cast<double>(a.warm.to.peak) / a.text)};
    std::printf("growth %-9s %g -> %g MB: time per byte FromBinary x%.2f, ToBinary x%.2f; "
                "memory per byte FromBinary x%.2f, ToBinary x%.2f\n",
                a.kind.c_str(), a.mb, b.mb, growth[0], growth[1], growth[2], growth[3]);
  }
  // Flat per byte: no step from one size to the next of a document above the target.
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t next = i + 1;
    while (next < rows.size() && rows[next].kind != rows[i].kind) ++next;
    if (next == rows.size() || !rows[i].ok || !rows[next].ok) continue;
    const Row& a = rows[i];
    const Row& b = rows[next];
    auto step = [](double x, size_t xn, double y, size_t yn) { return (y / yn) / (x / xn); };
    growthMet &= step(a.warm.from.Median(), a.text, b.warm.from.Median(), b.text) <= kGrowthTarget &&
                 step(a.warm.to.Median(), a.text, b.warm.to.Median(), b.text) <= kGrowthTarget;
    if (BENCH_COUNTS_HEAP)
      growthMet &= step(a.warm.from.peak, a.text, b.warm.from.peak, b.text) <= kGrowthTarget &&
                   step(a.warm.to.peak, a.text, b.warm.to.peak, b.text) <= kGrowthTarget;
  }
  // The path each conversion takes: the driver's choice by the input's form; typed
  // vocabularies inside go through element objects on either path.
  for (size_t i = 0; i < rows.size(); ++i) {
    bool first = true;
    for (size_t j = 0; j < i; ++j) first &= rows[j].kind != rows[i].kind;
    if (!first) continue;
    std::printf("path %-9s FromBinary: binary XML to text without the element tree%s; ToBinary: XML "
                "text to binary XML without the element tree%s\n",
                rows[i].kind.c_str(), Typed(rows[i]) ? " (typed subtrees as objects)" : "",
                Typed(rows[i]) ? " (typed subtrees as objects)" : "");
  }
  std::printf(
      "targets: FromBinary <= 1.0 (typed 3.0) x (inflate + pugixml): %s; ToBinary <= 1.2 "
      "(typed 1.8) x (xerces + deflate): %s; memory <= 2 (typed 3): %s; growth per byte "
      "<= 1.3 per size step: %s\n",
      Verdict(fromMet), Verdict(toMet), BENCH_COUNTS_HEAP ? Verdict(memoryMet) : "not counted",
      Verdict(growthMet));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  int repeat = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--size" || arg == "--repeat" || arg == "--kind") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--repeat") {
        repeat = std::max(1, std::atoi(value.c_str()));
      } else if (arg == "--kind") {
        only = value;
      } else {
        for (size_t at = 0; at <= value.size();) {
          size_t comma = std::min(value.find(',', at), value.size());
          double mb = std::atof(value.substr(at, comma - at).c_str());
          if (mb > 0) sizes.push_back(mb);
          at = comma + 1;
        }
      }
      continue;
    }
    std::fprintf(stderr, "usage: %s [--size MB[,MB...]] [--repeat N] [--kind jobticket|random|fluid]\n",
                 argv[0]);
    return 2;
  }
  if (sizes.empty()) sizes.push_back(10);
  // Before the first allocation that matters; see the header.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  // Date-times are written in local time; the documents should not depend on the host.
  setenv("TZ", "UTC", 1);
  tzset();
  xercesc::XMLPlatformUtils::Initialize();
  std::vector<Row> rows;
  for (codec_docs::Kind kind : codec_docs::kKinds) {
    if (!only.empty() && only != codec_docs::KindName(kind)) continue;
    for (double mb : sizes) rows.push_back(Run(kind, mb, repeat));
  }
  PrintTable(rows, repeat);
  for (const Row& r : rows)
    if (!r.ok) return 1;
  return 0;
}
