// The interface's conversions against the work they sit on, in the same run:
// ParseSnapShotPackets against unmarshalling the same packets from a CDR memory stream, and
// the property-blob reader on a large blob and on a 65,535-entry dictionary against a
// memcpy of the same bytes. Medians of the repetitions and the ratios.
// Usage: idl_conversions_bench [--count N] [--mb N] [--repeat N]
#include <omniORB4/CORBA.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "server_interface/ZynBlob.h"
#include "server_interface/ZynIDL/Utils.h"

namespace {

using bench::Measure;
using bench::Sample;
namespace U = ZynIDL::Utils;

// Each packet gets a five-entry dictionary with a different kind of value in each entry, so the
// snapshot parse has to go through several conversions, not one repeated. The index i makes ids,
// names and dates differ from packet to packet.
Utility::seqEventPackets Packets(CORBA::ULong count) {
  Utility::seqEventPackets s;
  s.length(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    Utility::Dictionary d;
    d.length(5);
    d[0].Key = "JB_ID";
    d[0].Value = U::idlUtilityInteger(static_cast<std::int32_t>(i));
    d[1].Key = "JB_NAME";
    d[1].Value = U::idlUtilityUTFString(zyn::Value("job " + std::to_string(i)));
    d[2].Key = "JB_CREATED";
    // The sum is unsigned 32-bit arithmetic: 3900000000 is already above the signed range, and the
    // result wraps once i reaches 394967296.
    d[2].Value = U::idlUtilityDateTime(3900000000u + i);
    d[3].Key = "JB_HOLD";
    d[3].Value = U::idlUtilityBoolean(i % 2 == 0);
    d[4].Key = "JB_STATE";
    d[4].Value = U::idlUtilityString(zyn::Value("Processing"));
    Utility::EventDataType data;
    data.collectible = i;
    data.name = "job";
    data.parent = 0;
    data.eventType = Utility::event_initial;
    // The union's modifier sets the discriminator along with the value, so marshalling writes the
    // dictionary branch.
    data.given.PropertiesDict(d);
    s[i].data(data);
  }
  return s;
}

// One entry carries the whole payload, so this blob is large but has almost no structure, the
// opposite of WideBlob.
std::string BigBlob(std::size_t bytes) {
  return ZynBlob::blopper::blopEntries({{"data", ZynBlob::Blopped{zyn::propTypeBlob, std::string(bytes, 'x')}}}).bytes;
}

// The keys k0 to k65534 are all distinct, which lets main compare the size of the dictionary read
// back with 65535.
std::string WideBlob() {
  std::vector<std::pair<std::string, ZynBlob::Blopped>> entries;
  for (int i = 0; i < 65535; ++i) entries.emplace_back("k" + std::to_string(i), ZynBlob::blopper::blopInteger(i));
  return ZynBlob::blopper::blopEntries(entries).bytes;
}

// The destination is allocated and filled before the timing starts, so only the copy is measured.
// Returning the last byte gives the caller a value that depends on the copy, which keeps it from
// being optimised away.
double Memcpy(Sample& s, const std::string& data) {
  std::vector<char> dst(data.size());
  Measure(s, [&] { std::memcpy(dst.data(), data.data(), data.size()); });
  return dst.empty() ? 0 : dst.back();
}

}  // namespace

int main(int argc, char** argv) {
  // ORB_init takes its own -ORB options out of argc and argv, so it has to run before the loop
  // below, which rejects arguments it does not know.
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  long count = 50000, bigMB = 10;
  int repeat = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--count" || arg == "--repeat" || arg == "--mb") && i + 1 < argc) {
      // Text that is not a number gives 0 from atol and becomes 1, so there is at least one
      // repetition to take a median of.
      const long v = std::max(1L, std::atol(argv[++i]));
      if (arg == "--count") count = v;
      else if (arg == "--mb") bigMB = v;
      else repeat = static_cast<int>(v);
      continue;
    }
    std::fprintf(stderr, "usage: %s [--count N] [--mb N] [--repeat N]\n", argv[0]);
    return 2;
  }
  const Utility::seqEventPackets packets = Packets(static_cast<CORBA::ULong>(count));
  cdrMemoryStream out;
  packets >>= out;
  const std::string big = BigBlob(static_cast<std::size_t>(bigMB) << 20), wide = WideBlob();

  Sample unmarshal, convert, bigRead, bigCopy, wideRead, wideCopy;
  std::size_t items = 0, wideItems = 0;
  double sink = 0;
  for (int r = 0; r < repeat; ++r) {
    Utility::seqEventPackets in;
    Measure(unmarshal, [&] {
      // Unmarshalling moves the read position, so each repetition builds its own stream from out;
      // building it counts in the unmarshal time.
      cdrMemoryStream s(out, 0);
      in <<= s;
    });
    // This parses what the step above has just filled in, so the two measurements must keep this
    // order.
    Measure(convert, [&] { items = U::ParseSnapShotPackets(in).size(); });
    Measure(bigRead, [&] { ZynBlob::readPropertyBlob(big); });
    sink += Memcpy(bigCopy, big);
    Measure(wideRead, [&] { wideItems = ZynBlob::readPropertyBlob(wide)->size(); });
    sink += Memcpy(wideCopy, wide);
  }
  std::printf("IDL conversions: %ld packets, %ld MB blob, 65535-entry blob; medians of %d, ms\n", count, bigMB,
              repeat);
  std::printf("%12s %12s %8s | %10s %10s %8s | %10s %10s %8s\n", "unmarshal", "snapshot", "ratio", "big read",
              "memcpy", "ratio", "wide read", "memcpy", "ratio");
  std::printf("%12.2f %12.2f %8.2f | %10.2f %10.3f %8.1f | %10.2f %10.3f %8.1f\n", unmarshal.Median(),
              convert.Median(), convert.Median() / unmarshal.Median(), bigRead.Median(), bigCopy.Median(),
              bigRead.Median() / std::max(bigCopy.Median(), 1e-6), wideRead.Median(), wideCopy.Median(),
              wideRead.Median() / std::max(wideCopy.Median(), 1e-6));
  // The counts come from the last repetition: one item per packet and one entry per key.
  if (items != static_cast<std::size_t>(count) || wideItems != 65535 || sink < 0) {
    std::printf("failed: %zu items, %zu wide entries\n", items, wideItems);
    return 1;
  }
  return 0;
}
