/*
 * Rewrites buffers of image rows in place, forward for encoding and backward for decoding.
 * TNPS_DataPredictor picks one predictor object from the parameters, sets its encode flag for the
 * call and hands the buffer to Apply. The TIFF and PNG predictors keep their place in the row and
 * the earlier samples in members, so a row may continue in the next buffer and buffers must come
 * in stream order. Both directions share that state. PNG output is built in a separate vector,
 * because type bytes change its length, and then copied back.
 */
#include "psio/TNPSPredictor.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "psio/TNPSException.h"

namespace {

constexpr const char* kCtor = "TNPS_DataPredictor::TNPS_DataPredictor";

// Every failure raised here has code kTypeCheck; function names the place reported to the caller.
[[noreturn]] void Fail(const char* function, const char* message) {
  throw TNPSException(TNPSException::kTypeCheck, function, message);
}

// Rounds a row's bits up to whole bytes: 10 columns of one 1-bit sample are 10 bits, so 2 bytes.
// Three 32-bit factors can need 96 bits, hence the 128-bit product; a result over 64 bits is
// capped, which CheckImage then refuses.
uint64_t RowBytes(const TNPS_PredictorParams& p) {
  unsigned __int128 bits = static_cast<unsigned __int128>(static_cast<uint32_t>(p.columns)) *
                           static_cast<uint32_t>(p.colors) *
                           static_cast<uint32_t>(p.bitsPerComponent);
  unsigned __int128 bytes = (bits + 7) / 8;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

// Runs before any row buffer is sized, so the constructors may rely on positive factors and a row
// length that fits 32 bits.
void CheckImage(const TNPS_PredictorParams& p) {
  if (p.columns <= 0) Fail(kCtor, "predictor: invalid number of columns (0)");
  // More than four samples per pixel are accepted only with 8-bit components.
  if (p.colors <= 0 || (p.colors > 4 && p.bitsPerComponent != 8))
    Fail(kCtor, "predictor: invalid number of samples");
  int b = p.bitsPerComponent;
  if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) Fail(kCtor, "predictor: invalid bits per sample");
  if (RowBytes(p) > 4294967295ull) Fail(kCtor, "predictor: image width too large");
}

// Ensure sets used to 0 and may drop the old block, so bytes must not point into the buffer, and
// used is set last.
void Replace(TNPS_Buffer& buffer, const std::vector<unsigned char>& bytes) {
  buffer.Ensure(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.Data(), bytes.data(), bytes.size());
  buffer.used = bytes.size();
}

}  // namespace

// ---- TIFF

TNPS_TIFF_Predictor::TNPS_TIFF_Predictor(const TNPS_PredictorParams& params)
    : TNPS_Predictor(2) {
  CheckImage(params);
  bits_ = params.bitsPerComponent;
  colors_ = params.colors;
  // Widened before multiplying: columns times colors can exceed 32 bits.
  samplesPerRow_ = int64_t(params.columns) * params.colors;
  rowLength_ = RowBytes(params);
  previous_.assign(static_cast<size_t>(colors_), 0);
}

// Called when the first byte after a full row arrives, not when the row ends.
void TNPS_TIFF_Predictor::StartRow() {
  posInRow_ = 0;
  std::fill(previous_.begin(), previous_.end(), 0u);
}

void TNPS_TIFF_Predictor::Apply(TNPS_Buffer& buffer) {
  unsigned char* p = buffer.Data();
  const size_t n = buffer.used;
  size_t i = 0;
  // Differences against the same component of the previous pixel, modulo 2^bits; the
  // store is cleared at each row start, so the first pixel stays as it is.
  auto step = [&](uint32_t sample, int64_t index, uint32_t mask) {
    // index counts samples from the row start, so the remainder picks the component: with 3
    // colors, sample 7 uses store 1.
    uint32_t& prev = previous_[static_cast<size_t>(index % colors_)];
    uint32_t out;
    if (encode) {
      // The mask makes the difference wrap: 8-bit samples 250, 10 encode as 250, 16, and decoding
      // gives (16 + 250) & 0xFF = 10. In both directions prev keeps the unencoded sample.
      out = (sample - prev) & mask;
      prev = sample;
    } else {
      out = (sample + prev) & mask;
      prev = out;
    }
    return out;
  };
  while (i < n) {
    if (posInRow_ == rowLength_) StartRow();
    if (bits_ == 8) {
      p[i] = static_cast<unsigned char>(step(p[i], static_cast<int64_t>(posInRow_), 0xFF));
      ++i;
      ++posInRow_;
    } else if (bits_ == 16) {
      if (i + 1 >= n || posInRow_ + 1 >= rowLength_) {
        ++i;  // half a sample: left as it is
        ++posInRow_;
        continue;
      }
      // 16-bit samples are big-endian, high byte first.
      uint32_t v = uint32_t(p[i]) << 8 | p[i + 1];
      v = step(v, static_cast<int64_t>(posInRow_ / 2), 0xFFFF);
      p[i] = static_cast<unsigned char>(v >> 8);
      p[i + 1] = static_cast<unsigned char>(v);
      i += 2;
      posInRow_ += 2;
    } else {
      const int perByte = 8 / bits_;
      const uint32_t mask = (1u << bits_) - 1;
      unsigned char in = p[i], out = 0;
      for (int k = 0; k < perByte; ++k) {
        // Samples are packed from the high bits down: with 2 bits each, k = 0 to 3 gives shifts 6,
        // 4, 2, 0.
        int shift = 8 - bits_ * (k + 1);
        uint32_t sample = (in >> shift) & mask;
        int64_t index = static_cast<int64_t>(posInRow_) * perByte + k;
        // Padding bits after the row's last sample pass through unchanged: a row of 3 one-bit
        // samples leaves the low 5 bits of its byte alone.
        if (index < samplesPerRow_) sample = step(sample, index, mask);
        out = static_cast<unsigned char>(out | (sample << shift));
      }
      p[i] = out;
      ++i;
      ++posInRow_;
    }
  }
}

// ---- PNG

TNPS_PNG_Predictor::TNPS_PNG_Predictor(const TNPS_PredictorParams& params, int filterType)
    : TNPS_Predictor(params.predictor),
      filter_(filterType),
      tolerance_(params.tolerance),
      threshold_(params.toleranceThreshold) {
  CheckImage(params);
  rowLength_ = static_cast<size_t>(RowBytes(params));
  // The distance to the left neighbour in whole bytes, at least 1: one 1-bit sample gives 1, three
  // 16-bit samples give 6.
  bytesPerPixel_ = (static_cast<size_t>(params.colors) * params.bitsPerComponent + 7) / 8;
  current_.assign(bytesPerPixel_ + rowLength_, 0);
  previous_.assign(bytesPerPixel_ + rowLength_, 0);
}

// The zero bytes in front shift the rows, so index pos holds the byte one pixel to the left, and
// bytesPerPixel_ + pos the byte at pos itself. Apply must have stored the row's earlier bytes in
// current_ first.
unsigned char TNPS_PNG_Predictor::Predict(int filter, size_t pos) const {
  int left = current_[pos];
  int above = previous_[bytesPerPixel_ + pos];
  int upperLeft = previous_[pos];
  switch (filter) {
    case 1:
      return static_cast<unsigned char>(left);
    case 2:
      return static_cast<unsigned char>(above);
    case 3:
      return static_cast<unsigned char>((left + above) / 2);
    case 4: {
      // The Paeth choice: the neighbour nearest to left + above - upperLeft, ties going to left,
      // then above. With left 10, above 20 and upperLeft 15, p is 15 and the result is 15.
      int p = left + above - upperLeft;
      int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - upperLeft);
      if (pa <= pb && pa <= pc) return static_cast<unsigned char>(left);
      if (pb <= pc) return static_cast<unsigned char>(above);
      return static_cast<unsigned char>(upperLeft);
    }
    default:
      return 0;
  }
}

bool TNPS_PNG_Predictor::Get_ctopf(unsigned char byte) {
  if (byte <= 4) {
    filter_ = byte;
    return true;
  }
  // decoded_ counts data bytes over all buffers so far. A tolerated byte stays in the input, and
  // its row is decoded with filter 0.
  if (tolerance_ && decoded_ >= threshold_) {
    filter_ = 0;
    return false;
  }
  Fail("TNPS_Predictor::Get_ctopf", "predictor: bad first byte in line");
}

int TNPS_PNG_Predictor::ChooseFilter(const unsigned char*, size_t) { return filter_; }

void TNPS_PNG_Predictor::Apply(TNPS_Buffer& buffer) {
  const unsigned char* in = buffer.Data();
  const size_t n = buffer.used;
  std::vector<unsigned char> out;
  out.reserve(encode ? n + n / (rowLength_ ? rowLength_ : 1) + 1 : n);
  size_t i = 0;
  while (i < n) {
    if (!rowStarted_) {
      if (encode) {
        filter_ = ChooseFilter(in + i, n - i);
        out.push_back(static_cast<unsigned char>(filter_));
      } else if (Get_ctopf(in[i])) {
        // The type byte may be the last of the buffer, so the loop condition is tested again
        // before a data byte is read; rowStarted_ carries over to the next call.
        ++i;
        rowStarted_ = true;
        continue;
      }
      rowStarted_ = true;
    }
    unsigned char pred = Predict(filter_, pos_);
    unsigned char x = in[i++];
    if (encode) {
      // current_ holds the unfiltered byte in both directions, since later predictions are made
      // from it.
      current_[bytesPerPixel_ + pos_] = x;
      out.push_back(static_cast<unsigned char>(x - pred));
    } else {
      unsigned char value = static_cast<unsigned char>(x + pred);
      current_[bytesPerPixel_ + pos_] = value;
      out.push_back(value);
      ++decoded_;
    }
    if (++pos_ == rowLength_) {
      // The finished row becomes the row above. The stale bytes now in current_ are overwritten
      // before Predict reads them as left neighbours, and the leading zeros are never written.
      previous_.swap(current_);
      pos_ = 0;
      rowStarted_ = false;
    }
  }
  Replace(buffer, out);
}

TNPS_PNGFixed_Predictor::TNPS_PNGFixed_Predictor(const TNPS_PredictorParams& params,
                                                 int filterType)
    : TNPS_PNG_Predictor(params, filterType), own_(filterType) {}

int TNPS_PNGFixed_Predictor::ChooseFilter(const unsigned char*, size_t) {
  // Decoding sets filter_ from each row's type byte, so encoding raises if this object last
  // decoded a row of another type.
  if (filter_ != own_) {
    std::string function = "TNPS_PNG1" + std::to_string(own_) + "_Predictor::Get_ctopf";
    Fail(function.c_str(), "predictor: bad ctopf");
  }
  return own_;
}

TNPS_PNG15_Predictor::TNPS_PNG15_Predictor(const TNPS_PredictorParams& params)
    : TNPS_PNG_Predictor(params, 0) {}

int TNPS_PNG15_Predictor::ChooseFilter(const unsigned char* row, size_t available) {
  // Predictions for the candidates need the row's left neighbours, so they are computed
  // in a copy of the current row.
  const size_t count = available < rowLength_ ? available : rowLength_;
  std::vector<unsigned char> saved = current_;
  std::array<std::array<uint32_t, 256>, 5> histogram;
  // Each candidate starts from the counts of the rows already chosen, so the choice weighs the
  // output so far and not this row alone.
  for (auto& h : histogram) h = kept_;
  for (size_t k = 0; k < count; ++k) {
    for (int f = 0; f < 5; ++f)
      ++histogram[f][static_cast<unsigned char>(row[k] - Predict(f, k))];
    current_[bytesPerPixel_ + k] = row[k];
  }
  current_ = saved;
  const uint64_t total = keptTotal_ + count;
  const double s = static_cast<double>(total) / 256 + 0.1;
  int best = 0;
  uint64_t bestCost = UINT64_MAX;
  for (int f = 0; f < 5; ++f) {
    uint64_t cost = 0;
    for (uint32_t c : histogram[f]) {
      // Peaked histograms cost less: for 256 bytes s is 1.1, so one value taken 256 times costs
      // 5701, while 256 values taken once cost 254 each, 65024 together. For large totals a
      // dominant value can turn the term negative; it then counts as 0.
      double term = (255 - c / s) * c;
      cost += term > 0 ? static_cast<uint64_t>(term) : 0;
    }
    // On a tie the later filter wins: a first row of zeros costs the same under all five and gets
    // filter 4.
    if (cost <= bestCost) {
      bestCost = cost;
      best = f;
    }
  }
  kept_ = histogram[best];
  keptTotal_ = total;
  return best;
}

// ---- DataPredictor

TNPS_DataPredictor::TNPS_DataPredictor() : predictor_(std::make_unique<TNPS_None_Predictor>()) {}

TNPS_DataPredictor::TNPS_DataPredictor(const TNPS_PredictorParams& params) : params_(params) {
  int n = params.predictor;
  if (n == 1)
    predictor_ = std::make_unique<TNPS_None_Predictor>();
  else if (n == 2)
    predictor_ = std::make_unique<TNPS_TIFF_Predictor>(params);
  else if (n >= 10 && n <= 14)
    predictor_ = std::make_unique<TNPS_PNGFixed_Predictor>(params, n - 10);
  else if (n == 15)
    predictor_ = std::make_unique<TNPS_PNG15_Predictor>(params);
  else
    Fail(kCtor, "predictor: unknown predictor");
}

void TNPS_DataPredictor::Decode(TNPS_Buffer& buffer) {
  predictor_->encode = false;
  predictor_->Apply(buffer);
}

// Clears the flag on both ways out, so a failed encode does not leave the predictor set to encode.
void TNPS_DataPredictor::Encode(TNPS_Buffer& buffer) {
  predictor_->encode = true;
  try {
    predictor_->Apply(buffer);
  } catch (...) {
    predictor_->encode = false;
    throw;
  }
  predictor_->encode = false;
}
