// Byte streams. Input is read through leases: a reader borrows a window of bytes that it
// reads in place, reports how many it used, and asks for the next window; a stream hands
// out at most one lease at a time. Output streams take bytes and blocks; buffered output
// streams pass them on in blocks to the filter that derives from them.
//
// Streams are used by one thread at a time. Failures raise TNPSException; allocation
// failures pass on as std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TNPS_InputStream;
class TNPS_OutputStream;

// A window of readable bytes borrowed from a stream. Zero bytes available means end of
// data. A lease must be returned (Consume or Release) before anyone else uses the stream;
// the destructor returns a lease still out without consuming.
class TNPS_InputLease {
 public:
  // With `attach` the first window is taken at once.
  explicit TNPS_InputLease(TNPS_InputStream& stream, bool attach = true);
  ~TNPS_InputLease();
  TNPS_InputLease(const TNPS_InputLease&) = delete;
  TNPS_InputLease& operator=(const TNPS_InputLease&) = delete;

  TNPS_InputStream& Stream() const { return stream_; }
  const unsigned char* Start() const { return start_; }
  size_t Available() const { return available_; }

  void Attach();
  // Consumes n bytes of the window (returning the lease) and, with `refill`, takes the
  // next window at once.
  void Consume(size_t n, bool refill = true);
  void Release();

  // Header check: when the window holds more bytes than the magic and begins with it,
  // `found` is set, `major2` tells whether the byte after the magic is 2, and the magic and
  // both version bytes are consumed (the window is then refilled). Otherwise nothing is
  // consumed. Only the current window is examined.
  void MatchMagic(std::string_view magic, bool& found, bool& major2);

  // For stream implementations: set the window.
  void SetWindow(const unsigned char* start, size_t available) {
    start_ = start;
    available_ = available;
  }

 private:
  TNPS_InputStream& stream_;
  const unsigned char* start_ = nullptr;
  size_t available_ = 0;
};

// A scratch byte block.
class TNPS_Buffer {
 public:
  explicit TNPS_Buffer(size_t capacity = 0);
  // Sets the used count to 0; when the capacity is below n the block is replaced by one of
  // exactly n bytes (the contents are not kept).
  void Ensure(size_t n);
  unsigned char* Data() { return data_.get(); }
  const unsigned char* Data() const { return data_.get(); }
  size_t Capacity() const { return capacity_; }
  size_t used = 0;

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t capacity_ = 0;
};

class TNPS_InputStream {
 public:
  virtual ~TNPS_InputStream();

  // Up to n bytes; fewer only at the end of data.
  virtual size_t Read(void* destination, size_t n);
  virtual size_t CopyTo(TNPS_OutputStream& output, size_t n);
  virtual size_t CopyAll(TNPS_OutputStream& output);
  virtual bool CanSeek() const { return false; }
  // Streams that cannot seek raise code 0, "seek unsupported".
  virtual void SeekBegin(uint64_t position);
  virtual void SeekCur(int64_t offset);
  virtual void SeekEnd(int64_t offset);
  virtual uint64_t CurPos();
  virtual uint64_t Length(bool& known) = 0;
  virtual void Rewind() { SeekBegin(0); }
  virtual void ToEnd() { SeekEnd(0); }
  virtual void Skip(int64_t n) { SeekCur(n); }
  // A new, independent stream over the same data; the caller owns it.
  virtual std::unique_ptr<TNPS_InputStream> Duplicate() = 0;
  // A stream over [offset, offset + length) of this one's data; the caller owns it.
  virtual std::unique_ptr<TNPS_InputStream> SubStream(uint64_t offset, uint64_t length);
  virtual void DropBuffer() = 0;
  // Fills the lease with the next window ("input stream busy" when a lease is out).
  virtual void Attach(TNPS_InputLease& lease) = 0;
  virtual void Release(TNPS_InputLease& lease) { Consume(lease, 0); }
  // Empties the lease, consumes n bytes of its window and takes the lease back.
  virtual void Consume(TNPS_InputLease& lease, size_t n) = 0;

 protected:
  // The lease currently out, or null.
  TNPS_InputLease* leaseOut_ = nullptr;
  // Common end of a Consume: the lease is empty, and it is no longer out when n > 0 or
  // when it is the lease that is out.
  void TakeBack(TNPS_InputLease& lease, size_t n);
};

// Reads a memory block.
class TNPS_StringInputStream : public TNPS_InputStream {
 public:
  // With `copy` the stream keeps its own copy; without, the caller keeps the bytes alive
  // and unchanged while the stream (and its duplicates and sub-streams) live.
  TNPS_StringInputStream(const void* bytes, size_t length, bool copy);

  bool CanSeek() const override { return true; }
  // Positions are kept within [0, length].
  void SeekBegin(uint64_t position) override;
  void SeekCur(int64_t offset) override;
  void SeekEnd(int64_t offset) override;
  uint64_t CurPos() override { return position_; }
  uint64_t Length(bool& known) override;
  size_t CopyAll(TNPS_OutputStream& output) override;
  // Both read this stream's block in place: it must outlive them.
  std::unique_ptr<TNPS_InputStream> Duplicate() override;
  std::unique_ptr<TNPS_InputStream> SubStream(uint64_t offset, uint64_t length) override;
  void DropBuffer() override {}
  void Attach(TNPS_InputLease& lease) override;
  void Consume(TNPS_InputLease& lease, size_t n) override;

 private:
  std::unique_ptr<unsigned char[]> owned_;
  const unsigned char* block_;
  size_t position_ = 0;
  size_t length_;
};

// The window [offset, offset + length) of a source stream.
class TNPS_SubInputFilter2 : public TNPS_InputStream {
 public:
  // A source that can seek is positioned at the offset at once; over one that cannot, only
  // offset 0 is accepted (code 0 otherwise). With `owns` the filter deletes the source.
  TNPS_SubInputFilter2(TNPS_InputStream* source, uint64_t offset, uint64_t length, bool owns);
  ~TNPS_SubInputFilter2() override;

  bool CanSeek() const override { return source_->CanSeek(); }
  void SeekBegin(uint64_t position) override;
  void SeekCur(int64_t offset) override;
  void SeekEnd(int64_t offset) override;
  uint64_t CurPos() override;
  uint64_t Length(bool& known) override;
  std::unique_ptr<TNPS_InputStream> Duplicate() override;
  void DropBuffer() override { source_->DropBuffer(); }
  void Attach(TNPS_InputLease& lease) override;
  void Consume(TNPS_InputLease& lease, size_t n) override;

 private:
  TNPS_InputStream* source_;
  bool owns_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t consumed_ = 0;
};

// An input stream that refills its own buffer through FillBuffer.
class TNPS_BufferedInputStream : public TNPS_InputStream {
 public:
  explicit TNPS_BufferedInputStream(size_t bufferSize);

  uint64_t Length(bool& known) override {
    known = false;
    return 0;
  }
  void DropBuffer() override;
  void Attach(TNPS_InputLease& lease) override;
  void Consume(TNPS_InputLease& lease, size_t n) override;

 protected:
  // Fills buffer_ (from offset 0, used = bytes filled); false only at the end of data.
  virtual bool FillBuffer() = 0;
  TNPS_Buffer buffer_;
  size_t bufferSize_;

 private:
  size_t readPos_ = 0;
};

// A buffered input stream that reads from a source stream.
class TNPS_DecodeFilter : public TNPS_BufferedInputStream {
 public:
  // With `owns` the filter deletes the source.
  TNPS_DecodeFilter(TNPS_InputStream* source, bool owns, size_t bufferSize);
  ~TNPS_DecodeFilter() override;

 protected:
  TNPS_InputStream* source_;
  bool owns_;
};

class TNPS_OutputStream {
 public:
  virtual ~TNPS_OutputStream();
  virtual void Put(unsigned char byte) = 0;
  virtual size_t Write(const void* bytes, size_t n) = 0;
  virtual void Flush() = 0;
  virtual bool CanSeek() const { return false; }
  // Streams that cannot seek raise code 0, "seek unsupported".
  virtual void SeekBegin(uint64_t position);
  virtual void SeekCur(int64_t offset);
  virtual void SeekEnd(int64_t offset);
  virtual uint64_t CurPos();
  virtual size_t BufferSize() const { return 0; }
};

// Collects output in a growing memory block, which the owner reads when writing is done.
class TNPS_StringOutputStream : public TNPS_OutputStream {
 public:
  // The block at least doubles when it grows. A growth step of 0 makes a Put beyond the
  // capacity fail with code 4, "can not increment buffer".
  TNPS_StringOutputStream(size_t initialCapacity, size_t growthStep);

  void Put(unsigned char byte) override;
  size_t Write(const void* bytes, size_t n) override;
  void Flush() override {}
  bool CanSeek() const override { return true; }
  // The length is kept within [0, capacity].
  void SeekBegin(uint64_t position) override;
  void SeekCur(int64_t offset) override;
  void SeekEnd(int64_t offset) override;
  uint64_t CurPos() override { return length_; }

  const unsigned char* Data() const { return block_.get(); }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(block_.get()), length_};
  }
  // Hands the block over without a copy: Length() bytes followed by a 0 byte, to be freed
  // with std::free. The stream is empty and without a block afterwards.
  unsigned char* Release();
  // The block grown to at least `capacity` bytes, for a writer that grows it in steps of
  // its own instead of doubling (std::bad_alloc leaves it as it was).
  void Reserve(size_t capacity);

 private:
  struct Free {
    void operator()(unsigned char* p) const;
  };
  void Grow();
  // The block at that size (std::bad_alloc leaves it as it was).
  void Reallocate(size_t size);
  void SeekTo(size_t length);
  // Room for `n` more bytes, with the pages they go to mapped.
  void Prepare(size_t n);
  // malloc'ed: growing goes through realloc, which moves the pages of a large block
  // instead of copying them.
  std::unique_ptr<unsigned char, Free> block_;
  size_t length_ = 0;
  size_t written_ = 0;  // bytes from the start that hold written data or zeros
  size_t capacity_;
  size_t growthStep_;
  // Bytes from the start whose pages were mapped ahead of the writes (at most capacity_).
  size_t mapped_ = 0;
  bool mapAhead_ = true;
};

// Gathers bytes and passes them on in blocks of at most size - 1 bytes through WriteBlock_;
// a Write of at least the size goes to WriteBlock_ directly.
class TNPS_BufferedOutputStream : public TNPS_OutputStream {
 public:
  explicit TNPS_BufferedOutputStream(size_t bufferSize);

  void Put(unsigned char byte) override;
  size_t Write(const void* bytes, size_t n) override;
  void Flush() override { FlushBuffer(); }
  size_t BufferSize() const override { return size_; }

 protected:
  virtual void WriteBlock_(const unsigned char* bytes, size_t n) = 0;
  // Passes the buffered bytes on; they are dropped also when WriteBlock_ fails.
  void FlushBuffer();

 private:
  std::unique_ptr<unsigned char[]> buffer_;
  size_t used_ = 0;
  size_t size_;
};

// A buffered output stream that writes to a target stream.
class TNPS_EncodeFilter : public TNPS_BufferedOutputStream {
 public:
  // With `owns` the filter deletes the target.
  TNPS_EncodeFilter(TNPS_OutputStream* target, bool owns, size_t bufferSize);
  ~TNPS_EncodeFilter() override;

 protected:
  TNPS_OutputStream* target_;
  bool owns_;
};

// Character writer over an output stream: turns UTF-16 text into an encoding.
class TNPS_OutputWriter {
 public:
  // With `owns` the writer deletes the stream.
  TNPS_OutputWriter(TNPS_OutputStream* stream, bool owns) : stream_(stream), owns_(owns) {}
  // Flushes the stream, ignoring any failure, then deletes it when owned.
  virtual ~TNPS_OutputWriter();

  virtual void PutByte(unsigned char byte) = 0;
  virtual size_t WriteBytes(const void* bytes, size_t n) = 0;
  virtual size_t WriteText(const char16_t* units, size_t n) = 0;
  virtual void Flush() { stream_->Flush(); }
  virtual const char* EncodingName() const = 0;

  TNPS_OutputStream& Stream() { return *stream_; }

 protected:
  TNPS_OutputStream* stream_;
  bool owns_;
};

// Standard UTF-8: NUL is one zero byte, a surrogate pair one four-byte sequence; a lone
// high surrogate at the end is dropped and an out-of-range combination written as a blank.
class TNPS_UTF8OutputWriter : public TNPS_OutputWriter {
 public:
  using TNPS_OutputWriter::TNPS_OutputWriter;
  void PutByte(unsigned char byte) override { stream_->Put(byte); }
  size_t WriteBytes(const void* bytes, size_t n) override { return stream_->Write(bytes, n); }
  size_t WriteText(const char16_t* units, size_t n) override;
  const char* EncodingName() const override { return "UTF-8"; }
};
