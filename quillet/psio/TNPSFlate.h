// zlib filters: an input stream that inflates another input stream, and an output stream
// that deflates into another output stream (zlib wrapper, 15-bit window, memory level 8).
#pragma once

#include <cstdint>
#include <memory>

#include "psio/TNPSPredictor.h"
#include "psio/TNPSStream.h"

struct z_stream_s;

class TNPS_Flate_DecodeFilter : public TNPS_DecodeFilter {
 public:
  // Inflated output beyond this many bytes is refused: no real document comes near it.
  static constexpr uint64_t kDefaultLimit = 512ull << 20;

  // With `owns` the filter deletes the source. Bytes after the end of the zlib stream are
  // left unread in the source. Reading past `limit` inflated bytes fails with code 2.
  // The predictor is 1 (none) unless other parameters are given.
  TNPS_Flate_DecodeFilter(TNPS_InputStream* source, bool owns, size_t bufferSize,
                          uint64_t limit = kDefaultLimit,
                          const TNPS_PredictorParams& predictor = TNPS_PredictorParams());
  ~TNPS_Flate_DecodeFilter() override;

  // A new decoder over a duplicate of the source, starting where that duplicate starts.
  std::unique_ptr<TNPS_InputStream> Duplicate() override;

  uint64_t Produced() const { return produced_; }

 protected:
  bool FillBuffer() override;

 private:
  std::unique_ptr<z_stream_s> zs_;
  int status_ = 0;
  uint64_t limit_;
  uint64_t produced_ = 0;
  TNPS_DataPredictor predictor_;
};

class TNPS_Flate_EncodeFilter : public TNPS_EncodeFilter {
 public:
  // With `owns` the filter deletes the target. A failure of zlib raises code 0
  // ("flate encode") from Write, Put or Flush.
  TNPS_Flate_EncodeFilter(TNPS_OutputStream* target, int level, bool owns,
                          const TNPS_PredictorParams& predictor = TNPS_PredictorParams());
  // Finishes the zlib stream unless Flush already did; a failure then is swallowed, so
  // callers that need to know call Flush first.
  ~TNPS_Flate_EncodeFilter() override;

  // Passes the buffered bytes on and finishes the zlib stream; the next write starts a new
  // one. Does not flush the target.
  void Flush() override;

 protected:
  void WriteBlock_(const unsigned char* bytes, size_t n) override;

 private:
  void Deflate(const unsigned char* bytes, size_t n);
  void Finish();
  std::unique_ptr<z_stream_s> zs_;
  bool initialised_ = false;
  int status_ = 0;
  TNPS_Buffer output_;
  TNPS_Buffer scratch_;
  TNPS_DataPredictor predictor_;
};
