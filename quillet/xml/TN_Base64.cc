/*
 * Converts between bytes and Base64 text through small state machines. The encoder packs up to
 * three bytes into a four-character queue and drains it into the output, so a full buffer can
 * interrupt it anywhere, even inside a group, and the next call resumes there. Encode must run
 * until the input has no whole group left before Finish adds the tail. The decoder looks up each
 * character in a table built at compile time.
 */
#include "xml/TN_Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoder classes: 0-63 alphabet values, then these.
constexpr int kPad = 64;
constexpr int kSpace = 65;
constexpr int kInvalid = 66;

struct DecodeTable {
  unsigned char c[256];
  constexpr DecodeTable() : c() {
    // Everything starts as invalid, so the later assignments only carve out the exceptions.
    for (int i = 0; i < 256; ++i) c[i] = kInvalid;
    for (int i = 0; i < 64; ++i) c[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    c[static_cast<unsigned char>('=')] = kPad;
    c[static_cast<unsigned char>('\t')] = kSpace;
    c[static_cast<unsigned char>('\n')] = kSpace;
    c[static_cast<unsigned char>('\f')] = kSpace;
    c[static_cast<unsigned char>('\r')] = kSpace;
    c[static_cast<unsigned char>(' ')] = kSpace;
  }
};
constexpr DecodeTable kDecode;

}  // namespace

TN_Base64Encoder::TN_Base64Encoder(const uint8_t* input, size_t count, char* output,
                                   size_t capacity)
    : input_(input), count_(count), output_(output), capacity_(capacity) {}

// Missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16, hence "TQ=="
// with dataChars_ 2.
void TN_Base64Encoder::QueueGroup(size_t bytes) {
  const uint8_t* p = input_ + inPos_;
  unsigned b0 = p[0], b1 = bytes > 1 ? p[1] : 0, b2 = bytes > 2 ? p[2] : 0;
  queue_[0] = kAlphabet[b0 >> 2];
  queue_[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
  queue_[2] = bytes > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
  queue_[3] = bytes > 2 ? kAlphabet[b2 & 0x3F] : '=';
  queued_ = 4;
  queuePos_ = 0;
  dataChars_ = static_cast<int>(bytes) + 1;
  inPos_ += bytes;
}

size_t TN_Base64Encoder::Run(bool finishing) {
  size_t out = 0;
  while (out < capacity_) {
    if (lineBreakPending_) {
      output_[out++] = '\n';
      lineBreakPending_ = false;
      continue;
    }
    if (queuePos_ < queued_) {
      output_[out++] = queue_[queuePos_];
      // The index just written is compared, so pads never advance lineChars_. A line fills after
      // 18 groups, or 54 bytes.
      if (queuePos_++ < dataChars_ && ++lineChars_ == kLineLength) {
        lineChars_ = 0;
        lineBreakPending_ = true;
      }
      continue;
    }
    size_t left = count_ - inPos_;
    if (left >= 3) {
      QueueGroup(3);
    } else if (finishing && left > 0) {
      QueueGroup(left);
    } else {
      // Without finishing, one or two leftover bytes stay unread for Finish.
      if (finishing) finished_ = true;
      break;
    }
  }
  return out;
}

size_t TN_Base64Encoder::Encode() { return Run(false); }

size_t TN_Base64Encoder::Finish() { return finished_ && !lineBreakPending_ ? 0 : Run(true); }

TN_Base64Decoder::TN_Base64Decoder(const char* text, size_t length, size_t start,
                                   uint8_t* output, size_t capacity)
    : text_(text), length_(length), pos_(start), output_(output), capacity_(capacity) {}

size_t TN_Base64Decoder::Decode() {
  while (state_ != 4 && outPos_ < capacity_ && pos_ < length_) {
    int v = kDecode.c[static_cast<unsigned char>(text_[pos_++])];
    if (v == kPad) {
      state_ = 4;
    } else if (v < 64) {
      switch (state_) {
        case 0:
          state_ = 1;
          break;
        case 1:
          // carry_ is the previous character's whole value; the cast drops bits already output.
          // For "TWF", 19 * 4 + 22 / 16 is 77, then 22 * 16 + 5 / 4 is 353, stored as 97.
          output_[outPos_++] = static_cast<uint8_t>(carry_ * 4 + v / 16);
          state_ = 2;
          break;
        case 2:
          output_[outPos_++] = static_cast<uint8_t>(carry_ * 16 + v / 4);
          state_ = 3;
          break;
        default:
          output_[outPos_++] = static_cast<uint8_t>(carry_ * 64 + v);
          state_ = 0;
          break;
      }
      carry_ = static_cast<unsigned>(v);
    }
  }
  return outPos_;
}

size_t TN_Base64Decoder::MaxDecodedSize(const char* text, size_t length) {
  size_t chars = 0;
  for (size_t i = 0; i < length; ++i) {
    int v = kDecode.c[static_cast<unsigned char>(text[i])];
    if (v == kPad) break;
    if (v < 64) ++chars;
  }
  // A remainder of 2 or 3 characters yields 1 or 2 bytes, a lone one none: 7 characters give 5.
  return chars / 4 * 3 + (chars % 4 ? chars % 4 - 1 : 0);
}
