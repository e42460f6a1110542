/*
 * Implements byte streams over memory blocks, windows of other streams and buffers. Input is read
 * through a lease: Attach lends it a window of bytes held by the stream, and Consume says how many
 * were used and takes the window back, so a stream with a window out refuses another. Read and the
 * copy methods loop over such windows until one comes back empty, which means the end. Output goes
 * to a growing memory block, or to a fixed buffer that is passed on through WriteBlock_. Character
 * writers turn UTF-16 into UTF-8 on top of an output stream.
 */
#include "psio/TNPSStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "psio/TNPSCopy.h"
#include "psio/TNPSException.h"

namespace {

[[noreturn]] void SeekUnsupported(const char* function) {
  throw TNPSException(TNPSException::kUnsupported, function, "seek unsupported");
}

[[noreturn]] void Busy(const char* function) {
  throw TNPSException(TNPSException::kUnsupported, function, "input stream busy");
}

// p + offset kept within [0, limit].
uint64_t Clamp(uint64_t p, int64_t offset, uint64_t limit) {
  // Adding 1 before negating keeps the lowest int64_t value from overflowing. With p = 10 and
  // offset = -3, back is 3 and the result 7.
  if (offset < 0) {
    uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
    return back >= p ? 0 : std::min(p - back, limit);
  }
  uint64_t ahead = static_cast<uint64_t>(offset);
  // Compares by subtraction, since p + ahead could wrap: with limit 100, p = 90 and ahead = 20, 90
  // >= 80 gives 100.
  return ahead >= limit || p >= limit - ahead ? limit : p + ahead;
}

}  // namespace

// ---- lease

TNPS_InputLease::TNPS_InputLease(TNPS_InputStream& stream, bool attach) : stream_(stream) {
  if (attach) stream_.Attach(*this);
}

// An exception leaving a destructor would end the program, so a failing release is swallowed.
TNPS_InputLease::~TNPS_InputLease() {
  try {
    stream_.Release(*this);
  } catch (...) {
  }
}

void TNPS_InputLease::Attach() { stream_.Attach(*this); }

// Ends the current window even when n is 0. Without refill the lease stays empty until the next
// Attach, so old Start() pointers must not be used afterwards.
void TNPS_InputLease::Consume(size_t n, bool refill) {
  stream_.Consume(*this, n);
  if (refill) stream_.Attach(*this);
}

void TNPS_InputLease::Release() { stream_.Release(*this); }

// Looks only at the current window, which must hold the magic and at least one byte more;
// otherwise nothing is consumed and both flags stay false. major2 tells whether the byte after the
// magic is 2.
void TNPS_InputLease::MatchMagic(std::string_view magic, bool& found, bool& major2) {
  found = false;
  major2 = false;
  if (available_ > magic.size() && std::memcmp(start_, magic.data(), magic.size()) == 0) {
    found = true;
    major2 = start_[magic.size()] == 2;
    Consume(magic.size() + 2, true);
  }
}

// ---- scratch buffer

TNPS_Buffer::TNPS_Buffer(size_t capacity) {
  if (capacity > 0) {
    data_ = std::make_unique<unsigned char[]>(capacity);
    capacity_ = capacity;
  }
}

// Does not keep the contents: used becomes 0 even when the block is large enough, and a larger
// block replaces the old one without a copy.
void TNPS_Buffer::Ensure(size_t n) {
  used = 0;
  if (capacity_ < n) {
    data_ = std::make_unique<unsigned char[]>(n);
    capacity_ = n;
  }
}

// ---- input stream

TNPS_InputStream::~TNPS_InputStream() = default;

// A lease that holds no window can hand back 0 bytes without ending the hold of another lease; any
// consumed byte ends the hold.
void TNPS_InputStream::TakeBack(TNPS_InputLease& lease, size_t n) {
  lease.SetWindow(nullptr, 0);
  if (n > 0 || leaseOut_ == &lease) leaseOut_ = nullptr;
}

size_t TNPS_InputStream::Read(void* destination, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  size_t copied = 0;
  // Returns before a lease is taken, since attaching may already fetch input.
  if (n == 0) return 0;
  TNPS_InputLease lease(*this);
  while (lease.Available() > 0) {
    size_t k = std::min(n - copied, lease.Available());
    std::memcpy(out + copied, lease.Start(), k);
    copied += k;
    // Asks for a new window only while bytes are still wanted, so a full read does not wait for
    // input it will not use. A result below n means the input ended.
    lease.Consume(k, copied < n);
    if (copied == n) break;
  }
  return copied;
}

size_t TNPS_InputStream::CopyTo(TNPS_OutputStream& output, size_t n) {
  size_t copied = 0;
  TNPS_InputLease lease(*this);
  while (lease.Available() > 0 && copied < n) {
    size_t k = std::min(n - copied, lease.Available());
    output.Write(lease.Start(), k);
    copied += k;
    lease.Consume(k, copied < n);  // no window is asked for past what was wanted
  }
  // Counts the bytes taken from the input, whereas CopyAll adds up what the output's Write
  // returned.
  return copied;
}

size_t TNPS_InputStream::CopyAll(TNPS_OutputStream& output) {
  size_t written = 0;
  TNPS_InputLease lease(*this);
  while (lease.Available() > 0) {
    size_t k = lease.Available();
    written += output.Write(lease.Start(), k);
    lease.Consume(k, true);
  }
  return written;
}

// Defaults for streams that cannot seek: each of them throws, so a seekable stream must override
// them.
void TNPS_InputStream::SeekBegin(uint64_t) { SeekUnsupported("TNPS_InputStream::SeekBegin"); }
void TNPS_InputStream::SeekCur(int64_t) { SeekUnsupported("TNPS_InputStream::SeekCur"); }
void TNPS_InputStream::SeekEnd(int64_t) { SeekUnsupported("TNPS_InputStream::SeekEnd"); }
uint64_t TNPS_InputStream::CurPos() { SeekUnsupported("TNPS_InputStream::CurPos"); }

// The window gets a duplicate of this stream and deletes it when it goes.
std::unique_ptr<TNPS_InputStream> TNPS_InputStream::SubStream(uint64_t offset, uint64_t length) {
  return std::make_unique<TNPS_SubInputFilter2>(Duplicate().release(), offset, length, true);
}

// ---- memory input

TNPS_StringInputStream::TNPS_StringInputStream(const void* bytes, size_t length, bool copy)
    : block_(static_cast<const unsigned char*>(bytes)), length_(length) {
  if (copy) {
    // At least one byte is allocated, so block_ is not null for an empty copy. Without copy the
    // caller's bytes must outlive the stream.
    owned_ = std::make_unique<unsigned char[]>(length ? length : 1);
    if (length) std::memcpy(owned_.get(), bytes, length);
    block_ = owned_.get();
  }
}

void TNPS_StringInputStream::SeekBegin(uint64_t position) {
  position_ = static_cast<size_t>(std::min<uint64_t>(position, length_));
}
void TNPS_StringInputStream::SeekCur(int64_t offset) {
  position_ = static_cast<size_t>(Clamp(position_, offset, length_));
}
// Counts from the end: -10 stops ten bytes before it, or at 0 in a shorter block, and a positive
// offset stays at the end.
void TNPS_StringInputStream::SeekEnd(int64_t offset) {
  position_ = static_cast<size_t>(Clamp(length_, offset, length_));
}

uint64_t TNPS_StringInputStream::Length(bool& known) {
  known = true;
  return length_;
}

// Writes the rest in one piece without a lease. The position moves first, so it is at the end even
// if Write throws.
size_t TNPS_StringInputStream::CopyAll(TNPS_OutputStream& output) {
  size_t n = length_ - position_;
  position_ = length_;
  return n ? output.Write(block_ + length_ - n, n) : 0;
}

// The duplicate shares the block and does not own it, so it must not outlive this stream's bytes.
// The same holds for SubStream.
std::unique_ptr<TNPS_InputStream> TNPS_StringInputStream::Duplicate() {
  return std::make_unique<TNPS_StringInputStream>(block_, length_, false);
}

std::unique_ptr<TNPS_InputStream> TNPS_StringInputStream::SubStream(uint64_t offset,
                                                                    uint64_t length) {
  size_t at = static_cast<size_t>(std::min<uint64_t>(offset, length_));
  // Cut to what is there: offset 90 and length 20 in a block of 100 give 10 bytes, and an offset
  // past the end gives an empty stream.
  size_t n = static_cast<size_t>(std::min<uint64_t>(length, length_ - at));
  return std::make_unique<TNPS_StringInputStream>(block_ + at, n, false);
}

void TNPS_StringInputStream::Attach(TNPS_InputLease& lease) {
  // At the end the lease gets an empty window and is not recorded, so there is nothing to hand
  // back.
  if (position_ == length_) {
    lease.SetWindow(nullptr, 0);
    return;
  }
  if (leaseOut_) Busy("TNPS_StringInputStream::Attach");
  lease.SetWindow(block_ + position_, length_ - position_);
  leaseOut_ = &lease;
}

void TNPS_StringInputStream::Consume(TNPS_InputLease& lease, size_t n) {
  position_ += std::min(n, length_ - position_);
  TakeBack(lease, n);
}

// ---- window stream

TNPS_SubInputFilter2::TNPS_SubInputFilter2(TNPS_InputStream* source, uint64_t offset,
                                           uint64_t length, bool owns)
    : source_(source), owns_(owns), offset_(offset), length_(length) {
  if (source_->CanSeek()) {
    source_->SeekBegin(offset_);
  } else if (offset_ != 0) {
    // The destructor does not run for an object whose constructor throws, so an owned source is
    // deleted here. A source that cannot seek is accepted at offset 0 and read from where it
    // stands.
    if (owns_) delete source_;
    throw TNPSException(TNPSException::kUnsupported, "TNPS_SubInputFilter2::TNPS_SubInputFilter2");
  }
}

TNPS_SubInputFilter2::~TNPS_SubInputFilter2() {
  if (owns_) delete source_;
}

void TNPS_SubInputFilter2::SeekBegin(uint64_t position) {
  position = std::min(position, length_);
  // The source moves first; if its seek throws, consumed_ still matches the old position.
  source_->SeekBegin(offset_ + position);
  consumed_ = position;
}
void TNPS_SubInputFilter2::SeekCur(int64_t offset) { SeekBegin(Clamp(consumed_, offset, length_)); }
void TNPS_SubInputFilter2::SeekEnd(int64_t offset) { SeekBegin(Clamp(length_, offset, length_)); }
uint64_t TNPS_SubInputFilter2::CurPos() { return source_->CurPos() - offset_; }

uint64_t TNPS_SubInputFilter2::Length(bool& known) {
  known = true;
  return length_;
}

std::unique_ptr<TNPS_InputStream> TNPS_SubInputFilter2::Duplicate() {
  return std::make_unique<TNPS_SubInputFilter2>(source_->Duplicate().release(), offset_, length_,
                                                true);
}

void TNPS_SubInputFilter2::Attach(TNPS_InputLease& lease) {
  if (leaseOut_) Busy("TNPS_SubInputFilter2::Attach");
  source_->Attach(lease);
  // The source may lend more than the window has left: with length_ 100 and consumed_ 90, a lease
  // of 4096 bytes is cut to 10.
  uint64_t left = length_ - consumed_;
  if (lease.Available() > left) lease.SetWindow(lease.Start(), static_cast<size_t>(left));
  if (lease.Available() == 0) {
    source_->Consume(lease, 0);  // nothing of the window is ours: give the source its lease back
    return;
  }
  // The lease is now recorded here and in the source, and Consume clears both.
  leaseOut_ = &lease;
}

void TNPS_SubInputFilter2::Consume(TNPS_InputLease& lease, size_t n) {
  // Limits n to the rest of the window, so the source is not moved past the window's end.
  n = static_cast<size_t>(std::min<uint64_t>(n, length_ - consumed_));
  source_->Consume(lease, n);
  consumed_ += n;
  TakeBack(lease, n);
}

// ---- buffered input

TNPS_BufferedInputStream::TNPS_BufferedInputStream(size_t bufferSize)
    : bufferSize_(bufferSize ? bufferSize : 1) {}

// Forgets the unread bytes; the next Attach fills the buffer anew.
void TNPS_BufferedInputStream::DropBuffer() {
  buffer_.used = 0;
  readPos_ = 0;
}

void TNPS_BufferedInputStream::Attach(TNPS_InputLease& lease) {
  if (buffer_.Capacity() == 0) buffer_.Ensure(bufferSize_);
  // FillBuffer may return true without adding bytes and is then called again; only false means the
  // end. It runs only when nothing is unread, so bytes lent to a lease are not overwritten.
  while (buffer_.used - readPos_ == 0) {
    buffer_.used = 0;
    readPos_ = 0;
    if (!FillBuffer()) {
      lease.SetWindow(nullptr, 0);
      return;
    }
  }
  if (leaseOut_) Busy("TNPS_BufferedInputStream::Attach");
  lease.SetWindow(buffer_.Data() + readPos_, buffer_.used - readPos_);
  leaseOut_ = &lease;
}

void TNPS_BufferedInputStream::Consume(TNPS_InputLease& lease, size_t n) {
  readPos_ += std::min(n, buffer_.used - readPos_);
  TakeBack(lease, n);
}

// With owns set, the source is deleted by the destructor and must have been allocated with new.
TNPS_DecodeFilter::TNPS_DecodeFilter(TNPS_InputStream* source, bool owns, size_t bufferSize)
    : TNPS_BufferedInputStream(bufferSize), source_(source), owns_(owns) {}

TNPS_DecodeFilter::~TNPS_DecodeFilter() {
  if (owns_) delete source_;
}

// ---- output streams

TNPS_OutputStream::~TNPS_OutputStream() = default;

void TNPS_OutputStream::SeekBegin(uint64_t) { SeekUnsupported("TNPS_OutputStream::SeekBegin"); }
void TNPS_OutputStream::SeekCur(int64_t) { SeekUnsupported("TNPS_OutputStream::SeekCur"); }
void TNPS_OutputStream::SeekEnd(int64_t) { SeekUnsupported("TNPS_OutputStream::SeekEnd"); }
uint64_t TNPS_OutputStream::CurPos() { SeekUnsupported("TNPS_OutputStream::CurPos"); }

TNPS_StringOutputStream::TNPS_StringOutputStream(size_t initialCapacity, size_t growthStep)
    : capacity_(initialCapacity), growthStep_(growthStep) {
  // The block comes from malloc because Reallocate uses realloc; it must therefore be freed with
  // std::free, which the Free deleter does.
  block_.reset(static_cast<unsigned char*>(std::malloc(initialCapacity ? initialCapacity : 1)));
  if (!block_) throw std::bad_alloc();
}

void TNPS_StringOutputStream::Free::operator()(unsigned char* p) const { std::free(p); }

// When realloc fails, the old block stays valid and owned, so the stream is unchanged. On success
// realloc has already disposed of the old block, so block_ lets go of that pointer before taking
// the new one; a plain reset would free it twice.
void TNPS_StringOutputStream::Reallocate(size_t size) {
  void* block = std::realloc(block_.get(), size);
  if (block == nullptr) throw std::bad_alloc();
  (void)block_.release();
  block_.reset(static_cast<unsigned char*>(block));
}

void TNPS_StringOutputStream::Grow() {
  if (growthStep_ == 0)
    throw TNPSException(TNPSException::kRangeCheck, "TNPS_StringOutputStream::Write",
                        "can not increment buffer");
  // At least doubles the block: capacity 100 with step 10 grows to 200, then to 400.
  size_t step = std::max(growthStep_, capacity_);
  size_t grown = capacity_ + step;
  // Not zeroed: outputs of many megabytes would pay for it twice.
  Reallocate(grown);
  capacity_ = grown;
  growthStep_ = grown;
  // The write that asked for room runs past the old capacity, so it covers whatever lay after
  // length_.
  written_ = length_;
}

// Hands the block to the caller, who must free it with std::free. A zero byte that the length does
// not count is put after the data, for which a full block grows by one. The stream is left empty
// with capacity 0.
unsigned char* TNPS_StringOutputStream::Release() {
  if (length_ == capacity_) Reallocate(length_ + 1);
  block_.get()[length_] = 0;
  length_ = written_ = capacity_ = mapped_ = 0;
  return block_.release();
}

void TNPS_StringOutputStream::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  Reallocate(capacity);
  capacity_ = capacity;
}

namespace {

// Maps the pages under [bytes, bytes + n) for writing in one call to the system, where a
// fault per page would cost more than the writes (on virtual machines many times more).
// The bytes are left as they are; false where the system cannot do it.
bool MapPages(void* bytes, size_t n) {
#if defined(MADV_POPULATE_WRITE)
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise wants a start on a page boundary: with pages of 4096 bytes, address 10000 becomes
  // 8192.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(bytes) + n;
  return n == 0 || madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)bytes;
  (void)n;
  return false;
#endif
}

// Large blocks are mapped afresh by malloc on every call: their pages are mapped a stretch
// at a time ahead of the writes.
constexpr size_t kMapAheadFrom = size_t{4} << 20;
// The stretch limits how far pages are mapped beyond what has been written.
constexpr size_t kMapAheadStretch = size_t{2} << 20;

}  // namespace

// Makes room for n more bytes and moves mapped_, the mark below which Put and Write store without
// coming here.
void TNPS_StringOutputStream::Prepare(size_t n) {
  if (capacity_ - length_ < n) {
    // Sets the step to exactly what is missing: with capacity 100, length 90 and n = 500 the step
    // is 490 and the block grows to 590. A small shortage still doubles it, as Grow takes the
    // larger of step and capacity.
    growthStep_ = length_ + n - capacity_;
    Grow();
  }
  const size_t need = length_ + n;
  if (need <= mapped_) return;
  size_t to = capacity_;
  if (mapAhead_ && capacity_ >= kMapAheadFrom) {
    // With 8 MiB of capacity and 2 MiB mapped, a write of one more byte moves the mark to 4 MiB; a
    // longer write moves it as far as it needs.
    to = std::min(capacity_, std::max(need, mapped_ + kMapAheadStretch));
    // Where the system refuses, the pages fault one by one as they are written.
    if (!MapPages(block_.get() + mapped_, to - mapped_)) {
      mapAhead_ = false;
      // With the mark at the capacity, later writes come back here only when the block must grow.
      to = capacity_;
    }
  }
  mapped_ = to;
}

void TNPS_StringOutputStream::Put(unsigned char byte) {
  if (length_ >= mapped_) {
    if (length_ >= capacity_) Grow();
    Prepare(1);
  }
  block_.get()[length_++] = byte;
  written_ = std::max(written_, length_);
}

size_t TNPS_StringOutputStream::Write(const void* bytes, size_t n) {
  // A seek may have put length_ beyond mapped_; min then makes the room 0 instead of letting the
  // subtraction wrap.
  if (mapped_ - std::min(mapped_, length_) < n) Prepare(n);
  if (n) std::memcpy(block_.get() + length_, bytes, n);
  length_ += n;
  // written_ is the high-water mark: after a seek back, overwriting earlier bytes does not lower
  // it.
  written_ = std::max(written_, length_);
  return n;
}

// Bytes a seek exposes that were never written read as zeros.
void TNPS_StringOutputStream::SeekTo(size_t length) {
  if (length > written_) {
    std::memset(block_.get() + written_, 0, length - written_);
    written_ = length;
  }
  length_ = length;
}

// Seeking does not grow the block, so positions stop at the capacity.
void TNPS_StringOutputStream::SeekBegin(uint64_t position) {
  SeekTo(static_cast<size_t>(std::min<uint64_t>(position, capacity_)));
}
void TNPS_StringOutputStream::SeekCur(int64_t offset) {
  SeekTo(static_cast<size_t>(Clamp(length_, offset, capacity_)));
}
// The end meant here is that of the capacity, not of the data: with capacity 256, offset -56 goes
// to 200.
void TNPS_StringOutputStream::SeekEnd(int64_t offset) {
  SeekTo(static_cast<size_t>(Clamp(capacity_, offset, capacity_)));
}

TNPS_BufferedOutputStream::TNPS_BufferedOutputStream(size_t bufferSize)
    : buffer_(std::make_unique<unsigned char[]>(bufferSize ? bufferSize : 1)),
      size_(bufferSize ? bufferSize : 1) {}

void TNPS_BufferedOutputStream::Put(unsigned char byte) {
  // Flushes before the buffer would become full: with size 4, the fourth byte first sends out the
  // three before it.
  if (used_ + 1 >= size_) FlushBuffer();
  buffer_[used_++] = byte;
}

size_t TNPS_BufferedOutputStream::Write(const void* bytes, size_t n) {
  // Older bytes go out first, which keeps the order when a block of size_ or more bypasses the
  // buffer. With size 100 and 60 bytes held, a write of 40 flushes and is then buffered alone.
  if (n + used_ >= size_) FlushBuffer();
  if (n < size_) {
    TNPSCopyPiece(buffer_.get() + used_, bytes, n);
    used_ += n;
  } else {
    WriteBlock_(static_cast<const unsigned char*>(bytes), n);
  }
  return n;
}

void TNPS_BufferedOutputStream::FlushBuffer() {
  if (used_ == 0) return;
  size_t n = used_;
  // Cleared before the write, so bytes whose WriteBlock_ throws are not sent again by a later
  // flush.
  used_ = 0;
  WriteBlock_(buffer_.get(), n);
}

TNPS_EncodeFilter::TNPS_EncodeFilter(TNPS_OutputStream* target, bool owns, size_t bufferSize)
    : TNPS_BufferedOutputStream(bufferSize), target_(target), owns_(owns) {}

// Does not flush; bytes still in the buffer must have been written out before.
TNPS_EncodeFilter::~TNPS_EncodeFilter() {
  if (owns_) delete target_;
}

// ---- character writers

TNPS_OutputWriter::~TNPS_OutputWriter() {
  // Flushes even when the stream is not owned, and before an owned one is deleted. Errors are
  // swallowed here, so a caller who must know of them has to flush the stream itself first.
  try {
    stream_->Flush();
  } catch (...) {
  }
  if (owns_) delete stream_;
}

size_t TNPS_UTF8OutputWriter::WriteText(const char16_t* units, size_t n) {
  // Sequences are gathered and written in blocks; the bytes are the same as one Write each.
  unsigned char out[1024];
  size_t used = 0;
  auto drain = [&] {
    if (used) stream_->Write(out, used);
    used = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate that ends the text writes nothing, and the result still counts it.
      if (i + 1 == n) break;
      uint32_t next = units[i + 1];
      if (next < 0xDC00 || next > 0xDFFF) {
        // A high surrogate without its low half has no UTF-8 form; the next unit is kept.
        drain();
        // Put goes straight to the stream, so the gathered bytes were drained first to keep the
        // order.
        stream_->Put(0x20);
        continue;
      }
      // The constant is 0xD800 * 1024 + 0xDC00 - 0x10000, which removes both surrogate bases and
      // adds the plane offset at once: 0xD83D and 0xDE00 give 0x1F600.
      c = c * 1024 + next - 0x35FDC00;
      ++i;
    }
    // Four bytes are the longest sequence, so this one test covers the branches below.
    if (used + 4 > sizeof out) drain();
    if (c < 0x80) {
      out[used++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
      out[used++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      out[used++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out[used++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      out[used++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[used++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      out[used++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      out[used++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      out[used++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[used++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  drain();
  // Counts UTF-16 units taken, not bytes written.
  return n;
}
