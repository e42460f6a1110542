// Base64 (standard alphabet, "=" padding) for binary values in XML text. The encoder
// streams into a caller's buffer and breaks lines with one LF after every 72 characters
// (pad characters not counted); the decoder skips white space and invalid characters and
// stops at the first "=". Neither allocates.
#pragma once

#include <cstddef>
#include <cstdint>

class TN_Base64Encoder {
 public:
  static constexpr int kLineLength = 72;

  // The input must stay alive while encoding; the output buffer is filled from its start
  // by each call, so the caller drains it in between.
  TN_Base64Encoder(const uint8_t* input, size_t count, char* output, size_t capacity);

  // Converts whole groups of three bytes as far as the output allows; returns the number
  // of characters written.
  size_t Encode();
  // After the input is used up: the last partial group with its padding and a pending
  // line break. Returns the characters written; 0 once everything is out.
  size_t Finish();

 private:
  size_t Run(bool finishing);
  void QueueGroup(size_t bytes);

  const uint8_t* input_;
  size_t count_;
  size_t inPos_ = 0;
  char* output_;
  size_t capacity_;
  char queue_[4] = {};   // characters of the current group not yet written
  int queued_ = 0;
  int queuePos_ = 0;
  int dataChars_ = 0;    // characters of the queue that count for the line (pads do not)
  bool lineBreakPending_ = false;
  int lineChars_ = 0;
  bool finished_ = false;
};

class TN_Base64Decoder {
 public:
  // Decodes text[start, length) into output (at most `capacity` bytes).
  TN_Base64Decoder(const char* text, size_t length, size_t start, uint8_t* output,
                   size_t capacity);

  // Returns the number of bytes written.
  size_t Decode();

  // Bytes the text (up to its first "=") can yield at most.
  static size_t MaxDecodedSize(const char* text, size_t length);

 private:
  const char* text_;
  size_t length_;
  size_t pos_;
  uint8_t* output_;
  size_t capacity_;
  size_t outPos_ = 0;
  int state_ = 0;  // characters of the current group seen; 4 = finished
  unsigned carry_ = 0;
};
