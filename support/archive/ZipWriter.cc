#include "support/archive/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "support/archive/ZipRecords.h"

namespace zyn {

namespace {

using namespace zip_records;

constexpr std::uint32_t kNoFit32 = 0xFFFFFFFF;
constexpr std::uint16_t kNoFit16 = 0xFFFF;
// As libzip writes them: made by Unix, 6.3; version 2.0 needed, 4.5 with Zip64 fields.
constexpr std::uint16_t kMadeBy = 0x033F, kNeeded = 20, kNeeded64 = 45;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint32_t kExternalAttr = 0600u << 16;
// zlib counts in 32 bits per call.
constexpr std::size_t kStep = std::size_t(1) << 30;

void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t Fit32(std::uint64_t v) { return v >= kNoFit32 ? kNoFit32 : static_cast<std::uint32_t>(v); }

// The general-purpose bits that tell unzip the deflate level, as libzip sets them.
std::uint16_t LevelFlags(int level) {
  if (level >= 8) return 0x0002;
  if (level == 1 || level == 2) return 0x0004;
  return 0;
}

// Names with bytes beyond ASCII are marked UTF-8 when they are: libzip reads a marked name
// only when its bytes are, and reads a name with control characters only unmarked.
bool MarkUtf8(std::string_view name) {
  bool beyond = false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    beyond |= u >= 0x80;
  }
  return beyond && Utf8InvalidAt(name) == std::string_view::npos;
}

struct Dos {
  std::uint16_t time, date;
};

Dos ToDos(const DateTime& t) {
  if (t.year < 1980) throw ValueError("ZIP does not support timestamps before 1980");
  if (t.year > 2107 || !t.isValid()) throw ValueError("not a ZIP date-time: " + t.str());
  return {static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2),
          static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day)};
}

struct Packed {
  std::unique_ptr<char[]> bytes;  // not cleared first: deflate writes what is kept
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

// One raw deflate stream, reset for each entry: its tables are made once per thread, not
// once per entry (a dump may hold a hundred thousand tiny ones).
class Deflater {
 public:
  // With the window and memory level libzip uses: the same stream as before.
  explicit Deflater(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("cannot start deflate");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  Packed pack(std::string_view data);

 private:
  z_stream zs_{};
};

Packed Deflater::pack(std::string_view data) {
  Packed p;
  p.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (deflateReset(&zs_) != Z_OK) throw Error("cannot start deflate");
  std::size_t room = static_cast<std::size_t>(deflateBound(&zs_, static_cast<uLong>(data.size())));
  p.bytes = std::make_unique_for_overwrite<char[]>(room);
  std::size_t in = 0;
  for (;;) {
    const std::size_t feed = std::min(data.size() - in, kStep);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in));
    zs_.avail_in = static_cast<uInt>(feed);
    if (p.size == room) {  // beyond the bound only when deflate is called in steps
      auto larger = std::make_unique_for_overwrite<char[]>(room + room / 2 + 64);
      std::copy(p.bytes.get(), p.bytes.get() + p.size, larger.get());
      p.bytes = std::move(larger);
      room += room / 2 + 64;
    }
    const std::size_t step = std::min(room - p.size, kStep);
    zs_.next_out = reinterpret_cast<Bytef*>(p.bytes.get() + p.size);
    zs_.avail_out = static_cast<uInt>(step);
    const bool last = in + feed == data.size();
    const int rc = deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw Error("deflate failed");
    in += feed - zs_.avail_in;
    p.size += step - zs_.avail_out;
    if (rc == Z_STREAM_END) break;
  }
  return p;
}

// The entries deflated on a pool, handed out in their order.
class Pool {
 public:
  Pool(const std::vector<ZipWriteEntry>& entries, int level, int threads) : entries_(entries), level_(level), done_(entries.size()) {
    packed_.resize(entries.size());
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { run(); });
  }
  ~Pool() {
    stop_ = true;
    for (auto& w : workers_) w.join();
  }
  // Entry i deflated; the first failure of a worker is rethrown.
  Packed take(std::size_t i) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_[i] || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    return std::move(packed_[i]);
  }

 private:
  void run() {
    try {
      Deflater deflater(level_);
      for (std::size_t i; !stop_ && (i = next_++) < entries_.size();) {
        Packed p = deflater.pack(entries_[i].data);
        {
          std::lock_guard lock(mutex_);
          packed_[i] = std::move(p);
          done_[i] = true;
        }
        ready_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stop_ = true;
      }
      ready_.notify_all();
    }
  }

  const std::vector<ZipWriteEntry>& entries_;
  const int level_;
  std::vector<Packed> packed_;
  std::vector<bool> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> workers_;
};

}  // namespace

void WriteDeflatedZip(const std::vector<ZipWriteEntry>& entries, const std::function<void(std::string_view)>& write,
                      int level, int threads) {
  // Everything that can be refused is refused before a byte is written.
  std::vector<Dos> dates;
  dates.reserve(entries.size());
  std::unordered_set<std::string_view> names;
  for (const auto& e : entries) {
    if (e.name.empty()) throw ValueError("empty entry name");
    if (e.name.size() > kNoFit16) throw ValueError("entry name too long: " + e.name.substr(0, 64) + "...");
    if (!names.insert(e.name).second) throw ValueError("Duplicate name: " + QuoteText(e.name));
    dates.push_back(ToDos(e.date_time));
  }
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), entries.size()));
  std::unique_ptr<Pool> pool;
  std::optional<Deflater> own;
  if (threads > 1) pool = std::make_unique<Pool>(entries, level, threads);
  else own.emplace(level);

  std::string header, central;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipWriteEntry& e = entries[i];
    const Packed p = pool ? pool->take(i) : own->pack(e.data);
    const std::uint64_t size = e.data.size(), packed = p.size;
    const std::uint16_t flags = LevelFlags(level) | (MarkUtf8(e.name) ? kUtf8Flag : 0);
    const bool big = size >= kNoFit32 || packed >= kNoFit32;
    header.clear();
    Put32(header, kLocalSig);
    Put16(header, big ? kNeeded64 : kNeeded);
    Put16(header, flags);
    Put16(header, Z_DEFLATED);
    Put16(header, dates[i].time);
    Put16(header, dates[i].date);
    Put32(header, p.crc);
    Put32(header, big ? kNoFit32 : static_cast<std::uint32_t>(packed));
    Put32(header, big ? kNoFit32 : static_cast<std::uint32_t>(size));
    Put16(header, static_cast<std::uint16_t>(e.name.size()));
    Put16(header, big ? 20 : 0);
    header += e.name;
    if (big) {
      Put16(header, kZip64ExtraId);
      Put16(header, 16);
      Put64(header, size);
      Put64(header, packed);
    }
    write(header);
    write(std::string_view(p.bytes.get(), p.size));

    // The central record's Zip64 field holds, in this order, what does not fit.
    std::string extra;
    if (size >= kNoFit32) Put64(extra, size);
    if (packed >= kNoFit32) Put64(extra, packed);
    if (offset >= kNoFit32) Put64(extra, offset);
    Put32(central, kCentralSig);
    Put16(central, kMadeBy);
    Put16(central, extra.empty() && !big ? kNeeded : kNeeded64);
    Put16(central, flags);
    Put16(central, Z_DEFLATED);
    Put16(central, dates[i].time);
    Put16(central, dates[i].date);
    Put32(central, p.crc);
    Put32(central, Fit32(packed));
    Put32(central, Fit32(size));
    Put16(central, static_cast<std::uint16_t>(e.name.size()));
    Put16(central, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, kExternalAttr);
    Put32(central, Fit32(offset));
    central += e.name;
    if (!extra.empty()) {
      Put16(central, kZip64ExtraId);
      Put16(central, static_cast<std::uint16_t>(extra.size()));
      central += extra;
    }
    offset += header.size() + packed;
  }
  pool.reset();

  const std::uint64_t count = entries.size(), cdSize = central.size(), cdOffset = offset;
  std::string end;
  if (count >= kNoFit16 || cdSize >= kNoFit32 || cdOffset >= kNoFit32) {
    Put32(end, kZip64EndSig);
    Put64(end, 44);  // the record's size after this field
    Put16(end, kMadeBy);
    Put16(end, kNeeded64);
    Put32(end, 0);  // this disk
    Put32(end, 0);  // the directory's disk
    Put64(end, count);
    Put64(end, count);
    Put64(end, cdSize);
    Put64(end, cdOffset);
    Put32(end, kZip64LocSig);
    Put32(end, 0);
    Put64(end, cdOffset + cdSize);  // where the Zip64 end record starts
    Put32(end, 1);                  // disks
  }
  Put32(end, kEndSig);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count >= kNoFit16 ? kNoFit16 : static_cast<std::uint16_t>(count));
  Put16(end, count >= kNoFit16 ? kNoFit16 : static_cast<std::uint16_t>(count));
  Put32(end, Fit32(cdSize));
  Put32(end, Fit32(cdOffset));
  Put16(end, 0);  // comment
  write(central);
  write(end);
}

}  // namespace zyn
