// Predictor stage of the flate filters: rewrites image-like rows before compression and
// undoes it after decompression. 1 = none, 2 = TIFF horizontal differencing, 10-15 = the
// PNG row filters with one filter-type byte per row (15 chooses a filter per row).
// Failures raise TNPSException code 1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "psio/TNPSStream.h"

struct TNPS_PredictorParams {
  int32_t predictor = 1;
  int32_t columns = 1;            // pixels per row
  int32_t colors = 1;             // samples per pixel
  int32_t bitsPerComponent = 8;
  bool tolerance = false;         // accept a bad filter-type byte as data ...
  uint32_t toleranceThreshold = 0;  // ... once this many bytes were decoded
};

class TNPS_Predictor {
 public:
  explicit TNPS_Predictor(int32_t number) : number_(number) {}
  virtual ~TNPS_Predictor() = default;
  // Rewrites buffer.used bytes in place (encode or decode by the encode flag); the PNG
  // predictors change the used count (and may replace the block) by their type bytes.
  virtual void Apply(TNPS_Buffer& buffer) = 0;

  int32_t Number() const { return number_; }
  bool encode = false;

 private:
  int32_t number_;
};

class TNPS_None_Predictor : public TNPS_Predictor {
 public:
  TNPS_None_Predictor() : TNPS_Predictor(1) {}
  void Apply(TNPS_Buffer&) override {}
};

class TNPS_TIFF_Predictor : public TNPS_Predictor {
 public:
  explicit TNPS_TIFF_Predictor(const TNPS_PredictorParams& params);
  void Apply(TNPS_Buffer& buffer) override;

 private:
  void StartRow();
  int bits_;
  int colors_;
  int64_t samplesPerRow_;
  uint64_t rowLength_;
  uint64_t posInRow_ = 0;  // bytes of the current row seen
  std::vector<uint32_t> previous_;  // previous pixel's samples
};

class TNPS_PNG_Predictor : public TNPS_Predictor {
 public:
  TNPS_PNG_Predictor(const TNPS_PredictorParams& params, int filterType);
  void Apply(TNPS_Buffer& buffer) override;

 protected:
  // Reads a row's filter type when decoding; false when the byte is kept as data.
  virtual bool Get_ctopf(unsigned char byte);
  // Filter type for the row about to be encoded, starting at row[0..available).
  virtual int ChooseFilter(const unsigned char* row, size_t available);
  unsigned char Predict(int filter, size_t pos) const;

  int filter_;
  size_t rowLength_;
  size_t bytesPerPixel_;
  size_t pos_ = 0;
  bool rowStarted_ = false;
  bool tolerance_;
  uint64_t threshold_;
  uint64_t decoded_ = 0;
  // Each row has bytesPerPixel zero bytes in front, so the first pixel's left is 0.
  std::vector<unsigned char> current_;
  std::vector<unsigned char> previous_;
};

// Predictors 10-14: one filter type for every row.
class TNPS_PNGFixed_Predictor : public TNPS_PNG_Predictor {
 public:
  TNPS_PNGFixed_Predictor(const TNPS_PredictorParams& params, int filterType);

 protected:
  int ChooseFilter(const unsigned char*, size_t) override;

 private:
  int own_;
};

// Predictor 15: the filter whose output histogram costs least, per row.
class TNPS_PNG15_Predictor : public TNPS_PNG_Predictor {
 public:
  explicit TNPS_PNG15_Predictor(const TNPS_PredictorParams& params);

 protected:
  int ChooseFilter(const unsigned char* row, size_t available) override;

 private:
  std::array<uint32_t, 256> kept_{};
  uint64_t keptTotal_ = 0;
};

class TNPS_DataPredictor {
 public:
  TNPS_DataPredictor();  // predictor 1
  // Raises code 1 for invalid TIFF parameters and for numbers other than 1, 2 and 10-15.
  explicit TNPS_DataPredictor(const TNPS_PredictorParams& params);

  bool IsNone() const { return predictor_->Number() == 1; }
  const TNPS_PredictorParams& Params() const { return params_; }
  void Decode(TNPS_Buffer& buffer);
  void Encode(TNPS_Buffer& buffer);

 private:
  TNPS_PredictorParams params_;
  std::unique_ptr<TNPS_Predictor> predictor_;
};
