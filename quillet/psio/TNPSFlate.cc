/*
 * Runs zlib one buffer at a time in both directions. The decoder lends the source's bytes to
 * inflate, consumes only what was used and undoes the predictor in its own buffer. The encoder
 * applies the predictor to a copy, deflates it and writes what comes out to the target, until a
 * flush ends the zlib stream. In both, status_ keeps zlib's last result between calls and decides
 * whether the next one goes on, restarts or throws.
 */
#include "psio/TNPSFlate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "psio/TNPSException.h"

namespace {

constexpr size_t kEncodeInput = 2048;
constexpr size_t kEncodeOutput = 4096;

// A null from calloc reaches zlib as a failed allocation and comes back as Z_MEM_ERROR.
voidpf HeapAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void HeapFree(voidpf, voidpf block) { std::free(block); }

void UseHeap(z_stream& zs) {
  zs.zalloc = HeapAlloc;
  zs.zfree = HeapFree;
  zs.opaque = nullptr;
}

[[noreturn]] void DecodeFailed() {
  throw TNPSException(TNPSException::kOutOfData, "TNPS_Flate_DecodeFilter::FillBuffer");
}

[[noreturn]] void EncodeFailed() {
  throw TNPSException(TNPSException::kUnsupported, "TNPS_Flate_EncodeFilter::WriteBlock_",
                      "flate encode");
}

}  // namespace

// ---- decoder

TNPS_Flate_DecodeFilter::TNPS_Flate_DecodeFilter(TNPS_InputStream* source, bool owns,
                                                 size_t bufferSize, uint64_t limit,
                                                 const TNPS_PredictorParams& predictor)
    : TNPS_DecodeFilter(source, owns, bufferSize),
      zs_(std::make_unique<z_stream>()),
      limit_(limit),
      predictor_(predictor) {
  *zs_ = z_stream{};
  UseHeap(*zs_);
  // A failure is only recorded here; the first FillBuffer throws it.
  status_ = inflateInit(zs_.get());
}

TNPS_Flate_DecodeFilter::~TNPS_Flate_DecodeFilter() { inflateEnd(zs_.get()); }

std::unique_ptr<TNPS_InputStream> TNPS_Flate_DecodeFilter::Duplicate() {
  return std::make_unique<TNPS_Flate_DecodeFilter>(source_->Duplicate().release(), true,
                                                   bufferSize_, limit_, predictor_.Params());
}

bool TNPS_Flate_DecodeFilter::FillBuffer() {
  if (status_ == Z_STREAM_END) return false;
  // An error from the previous inflate is raised only now, so the bytes it produced before failing
  // were still handed out.
  if (status_ != Z_OK) DecodeFailed();
  TNPS_InputLease lease(*source_);
  zs_->next_in = const_cast<Bytef*>(lease.Start());
  // avail_in has 32 bits, so a larger lease is offered in part and the rest waits for a later
  // call.
  zs_->avail_in = static_cast<uInt>(std::min<size_t>(lease.Available(), UINT32_MAX));
  zs_->next_out = buffer_.Data();
  zs_->avail_out = static_cast<uInt>(buffer_.Capacity());
  status_ = inflate(zs_.get(), Z_PARTIAL_FLUSH);
  size_t used = static_cast<size_t>(zs_->next_in - lease.Start());
  lease.Consume(used, false);
  buffer_.used = buffer_.Capacity() - zs_->avail_out;
  produced_ += buffer_.used;
  // The limit counts bytes before the predictor and refuses whole buffers: with limit 1000 and a
  // 512-byte buffer, the second full buffer makes 1024 and none of it is delivered.
  if (produced_ > limit_) {
    // Refuse the data rather than keep inflating an unbounded stream.
    buffer_.used = 0;
    // Makes every later call fail as well.
    status_ = Z_DATA_ERROR;
    DecodeFailed();
  }
  if (!predictor_.IsNone()) predictor_.Decode(buffer_);
  return true;
}

// ---- encoder

TNPS_Flate_EncodeFilter::TNPS_Flate_EncodeFilter(TNPS_OutputStream* target, int level, bool owns,
                                                 const TNPS_PredictorParams& predictor)
    : TNPS_EncodeFilter(target, owns, kEncodeInput),
      zs_(std::make_unique<z_stream>()),
      output_(kEncodeOutput),
      predictor_(predictor) {
  *zs_ = z_stream{};
  UseHeap(*zs_);
  status_ = deflateInit2(zs_.get(), level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  // Kept apart from status_, which later calls overwrite, so that the destructor ends only a
  // stream that was set up.
  initialised_ = status_ == Z_OK;
}

TNPS_Flate_EncodeFilter::~TNPS_Flate_EncodeFilter() {
  try {
    Flush();
  } catch (...) {
    // A destructor must not throw; the save path calls Flush itself to see failures.
  }
  if (initialised_) deflateEnd(zs_.get());
}

void TNPS_Flate_EncodeFilter::Deflate(const unsigned char* bytes, size_t n) {
  zs_->next_in = const_cast<Bytef*>(bytes);
  zs_->avail_in = static_cast<uInt>(n);
  // A full output buffer leaves input over, hence the loop. Deflate may also keep bytes to itself
  // and make nothing; they come out in a later call or in Finish.
  while (status_ == Z_OK && zs_->avail_in > 0) {
    zs_->next_out = output_.Data();
    zs_->avail_out = static_cast<uInt>(output_.Capacity());
    status_ = deflate(zs_.get(), Z_NO_FLUSH);
    size_t made = output_.Capacity() - zs_->avail_out;
    if (made) target_->Write(output_.Data(), made);
  }
  // Z_BUF_ERROR only says no progress was possible, which cannot happen with room given.
  if (status_ != Z_OK) EncodeFailed();
}

void TNPS_Flate_EncodeFilter::WriteBlock_(const unsigned char* bytes, size_t n) {
  if (n == 0) return;
  // The first bytes after a finish open a new zlib stream with the same settings, written right
  // behind the old one. Empty writes have returned above and open none.
  if (status_ == Z_STREAM_END) status_ = deflateReset(zs_.get());
  if (status_ != Z_OK) EncodeFailed();
  if (predictor_.IsNone()) {
    while (n > 0) {
      size_t chunk = std::min<size_t>(n, UINT32_MAX);
      Deflate(bytes, chunk);
      bytes += chunk;
      n -= chunk;
    }
    return;
  }
  // The predictor works in place and may change the length, so it gets a copy: 5000 bytes go as
  // 2048, 2048 and 904.
  for (size_t done = 0; done < n;) {
    size_t chunk = std::min(kEncodeInput, n - done);
    scratch_.Ensure(chunk);
    std::copy(bytes + done, bytes + done + chunk, scratch_.Data());
    scratch_.used = chunk;
    predictor_.Encode(scratch_);
    Deflate(scratch_.Data(), scratch_.used);
    done += chunk;
  }
}

void TNPS_Flate_EncodeFilter::Finish() {
  zs_->next_in = nullptr;
  zs_->avail_in = 0;
  // Z_OK means the stream's end did not fit yet, so deflate is called again with an emptied buffer
  // until it reports Z_STREAM_END.
  while (status_ == Z_OK) {
    zs_->next_out = output_.Data();
    zs_->avail_out = static_cast<uInt>(output_.Capacity());
    status_ = deflate(zs_.get(), Z_FINISH);
    size_t made = output_.Capacity() - zs_->avail_out;
    if (made) target_->Write(output_.Data(), made);
  }
  if (status_ != Z_STREAM_END) EncodeFailed();
}

void TNPS_Flate_EncodeFilter::Flush() {
  // Must precede the status test, since buffered bytes can reopen a finished stream. A filter that
  // was never written to still has Z_OK and writes an empty zlib stream.
  FlushBuffer();
  if (status_ == Z_STREAM_END) return;  // nothing written since the last finish
  Finish();
}
