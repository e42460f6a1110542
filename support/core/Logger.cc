/*
 * Turns log calls into text lines and sends them down a chain of loggers, while process-wide state
 * decides where standard output and error go. A call such as info() reaches _writeLine, which
 * hands the bare text to the previous logger first, then applies its own level, time stamp and
 * indent and passes the line to the sink's _write. Indent changes and error counts travel along
 * the same chain. The console side keeps its current streams, the saved descriptors 1 and 2 and
 * the std::cout buffers in one structure behind one mutex. redirectStdIO joins the two halves by
 * making a logger the target of both streams and, where it has a descriptor, of C-level output
 * too.
 */
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "support/core/ThrowSites.h"
#include "symbols/Symbols.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <execinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

namespace zyn {

namespace {

// Text mode: every LF leaves as CR LF.
std::string WidenLineEnds(std::string_view text) {
  // Looks at one character at a time: "a\nb" becomes "a\r\nb", and an LF that already follows a CR
  // gets a second CR, so callers should pass plain LF.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}


// Takes the error number as an argument because errno may change in any cleanup call made before
// the exception is built.
OSError SystemError(int err, const std::string& path) {
  return OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path +
                 "'");
}

// Standard output or error of the process, in text mode. While the descriptors are
// redirected it writes to the saved originals, so that a console logger stays one.
class FdTextStream : public TextStream {
 public:
  explicit FdTextStream(int fd) : fd_(fd) {}
  void retarget(int fd) { fd_ = fd; }
  void write(std::string_view text) override {
    const std::string out = WidenLineEnds(text);
    std::lock_guard lk(mu_);
    // Read once for the whole text: a retarget during the loop takes effect with the next write,
    // so one text is not split between two descriptors.
    const int fd = fd_;
    std::size_t done = 0;
    while (done < out.size()) {
      // write may accept only part of the text, so the loop goes on from done; an interrupted call
      // has written nothing and is simply repeated.
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError(std::string("write to standard output failed: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  // Keeps the pieces of concurrent texts apart. retarget does not take it, which is why fd_ is
  // atomic.
  std::mutex mu_;
  std::atomic<int> fd_;
};

// Descriptor 1 or 2 before a redirection: a copy, or kWasClosed.
constexpr int kNotSaved = -1, kWasClosed = -2;

// The console state of the process; mu guards the slots. The member order matters, since
// defaultOut copies fdOut and out copies defaultOut during initialisation.
struct StdIO {
  std::mutex mu;
  std::shared_ptr<FdTextStream> fdOut = std::make_shared<FdTextStream>(1);
  std::shared_ptr<FdTextStream> fdErr = std::make_shared<FdTextStream>(2);
  std::shared_ptr<TextStream> defaultOut = fdOut;
  std::shared_ptr<TextStream> defaultErr = fdErr;
  // Either a descriptor of 3 or more, kWasClosed or kNotSaved. Both leave kNotSaved together, so
  // testing savedOut alone tells whether a redirection is in force.
  int savedOut = kNotSaved, savedErr = kNotSaved;
  std::shared_ptr<TextStream> out = defaultOut;
  std::shared_ptr<TextStream> err = defaultErr;
  std::streambuf* coutBuf = nullptr;  // the originals while std::cout / std::cerr forward
  std::streambuf* cerrBuf = nullptr;
};

StdIO& TheStdIO() {
  static StdIO* io = new StdIO;  // lives until the process ends, past static destructors
  return *io;
}

// Lets std::cout / std::cerr reach whatever StdOut() / StdErr() is at the moment.
class ForwardBuf : public std::streambuf {
 public:
  explicit ForwardBuf(bool err) : err_(err) {}

 protected:
  // No put area is ever set up, so single characters arrive here at once. An eof argument carries
  // no character and is answered as success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return send(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return send(s, static_cast<std::size_t>(n)) ? n : 0;
  }

 private:
  // Turns an exception into a failure result, which the standard stream records in its state.
  // StdOut() and StdErr() lock the console mutex, so this must not run while that mutex is held.
  bool send(const char* s, std::size_t n) {
    try {
      (err_ ? StdErr() : StdOut())->write(std::string_view(s, n));
      return true;
    } catch (...) {
      return false;
    }
  }
  bool err_;
};

// Brings std::cout and std::cerr in line with the slots; the caller holds io.mu. A non-null
// coutBuf marks that the buffers are swapped, so repeated calls do not save a ForwardBuf as the
// original.
void RouteStdStreams(StdIO& io) {
  // Never freed: std::cout may still point at them while the process exits.
  static ForwardBuf* outBuf = new ForwardBuf(false);
  static ForwardBuf* errBuf = new ForwardBuf(true);
  // One redirected slot is enough to swap both buffers; the other one then forwards to its default
  // stream.
  const bool redirected = io.out != io.defaultOut || io.err != io.defaultErr;
  if (redirected && !io.coutBuf) {
    // Flushed while the original buffers are still in place, so earlier text goes where it was
    // meant to go and no ForwardBuf asks for the mutex held here.
    std::cout.flush();
    std::cerr.flush();
    io.coutBuf = std::cout.rdbuf(outBuf);
    io.cerrBuf = std::cerr.rdbuf(errBuf);
  } else if (!redirected && io.coutBuf) {
    std::cout.rdbuf(io.coutBuf);
    std::cerr.rdbuf(io.cerrBuf);
    io.coutBuf = io.cerrBuf = nullptr;
  }
}

// Puts descriptors 1 and 2 back as they were before PointDescriptorsAt. Under io.mu.
void RestoreDescriptors(StdIO& io) {
  if (io.savedOut == kNotSaved) return;
  // Text still in the C buffers belongs to the redirected target and has to leave before the
  // descriptors change.
  std::fflush(stdout);
  std::fflush(stderr);
  const std::pair<int*, int> slots[] = {{&io.savedOut, 1}, {&io.savedErr, 2}};
  for (const auto& [saved, fd] : slots) {
    // There is no copy to put back here: closing the descriptor restores the state it had.
    if (*saved == kWasClosed) {
      ::close(fd);
    } else {
      ::dup2(*saved, fd);
      ::close(*saved);
    }
    *saved = kNotSaved;
  }
  // The saved copies are closed by now, so the console streams must go back to the real numbers.
  io.fdOut->retarget(1);
  io.fdErr->retarget(2);
}

// Points descriptors 1 and 2 at fd (C-level writes and child processes land there
// unchanged); the originals are kept for RestoreDescriptors. fd < 0, 1 or 2: only restores.
void PointDescriptorsAt(StdIO& io, int fd) {
  // Undoing an earlier redirection first makes the copies below copies of the originals, not of
  // the previous log.
  RestoreDescriptors(io);
  if (fd < 0 || fd == 1 || fd == 2) return;
  std::fflush(stdout);
  std::fflush(stderr);
  auto save = [](int from) {
    // The lower bound 3 keeps a copy from landing on a closed standard descriptor, and
    // close-on-exec keeps it out of child processes. EBADF means there was nothing open to copy.
    const int copy = ::fcntl(from, F_DUPFD_CLOEXEC, 3);
    return copy >= 0 ? copy : errno == EBADF ? kWasClosed : kNotSaved;
  };
  const int out = save(1), err = save(2);
  if (out == kNotSaved || err == kNotSaved) {  // no descriptor left to keep an original in
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return;
  }
  // Recorded before the dup2 calls, so that RestoreDescriptors can undo a redirection that fails
  // after the first of them.
  io.savedOut = out;
  io.savedErr = err;
  if (::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) {
    RestoreDescriptors(io);
    return;
  }
  // A closed original stays closed for the console streams as well.
  io.fdOut->retarget(out >= 0 ? out : -1);
  // With -1 a later console write fails with EBADF, which FdTextStream::write reports as an
  // OSError.
  io.fdErr->retarget(err >= 0 ? err : -1);
}

// Consulted when a logger is built or given another stream; a change does not alter loggers that
// already exist.
std::atomic<LoggerForm> g_form{LoggerForm::Current};

// The log at name in folder (AT_FDCWD: name is a whole path) for writing, not emptied: a
// regular file of one name there is opened, a missing one is created. Anything else at the
// name (a link, a file that has another name too, a FIFO) is never opened, so that nothing
// planted there is written through or waits for a reader: -1 with errno EEXIST. Other
// failures: -1 with their errno.
int OpenLogAt(int folder, const std::string& name) {
  // O_TRUNC is left out on purpose of the callers: emptying is a separate step in EmptiedStream,
  // taken after the checks below and, for run logs, after the lock.
  const int fd =
      ::openat(folder, name.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) errno = EEXIST;  // a link; a FIFO no one reads
    return -1;
  }
  // Examines the opened file rather than the name, so what is checked is what gets written. A link
  // count of 0, a file removed since the open, is refused as well.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    // Set after the close, which could overwrite errno.
    errno = EEXIST;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// "logs/run.txt" gives "run.txt"; a path without a slash is returned whole.
std::string LastPart(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes over fd: on success the stream owns it, on failure it is closed here. The "w" mode of
// fdopen does not truncate, hence the explicit ftruncate.
std::FILE* EmptiedStream(int fd, const std::string& shown) {
  std::FILE* f = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    // Saved before the close can change it.
    const int e = errno;
    ::close(fd);
    throw SystemError(e, shown);
  }
  return f;
}

}  // namespace

// ---- text streams ----

TextFile::TextFile(const std::string& path) : path_(path), f_(nullptr) {
  int fd = OpenLogAt(AT_FDCWD, path);
  // What else bears the name loses it to a fresh file; only that name goes.
  if (fd < 0 && errno == EEXIST) {
    // ENOENT is fine here, as the name has already gone. The open is then tried once more, and a
    // second EEXIST is thrown like any other failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SystemError(errno, path);
    fd = OpenLogAt(AT_FDCWD, path);
  }
  if (fd < 0) throw SystemError(errno, path);
  f_ = EmptiedStream(fd, path);
}

// Finds a log name no other run is using. The file is opened by its last part relative to folder;
// the directory part of path only serves the stored name and error texts.
std::shared_ptr<TextFile> TextFile::OpenRunLog(int folder, const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string::size_type dot = path.rfind('.');
  // The dot must lie in the last part and not start it: "logs/run.log" splits into "logs/run" and
  // ".log", while "logs.d/run" and "logs/.log" have no extension.
  const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = ext ? path.substr(0, dot) : path, tail = ext ? path.substr(dot) : std::string();
  for (int n = 1;; ++n) {
    // "run.log" is followed by "run_2.log", "run_3.log" and so on. The search stops at 1000, where
    // the error is thrown instead of passed over.
    const std::string name = n == 1 ? path : stem + "_" + std::to_string(n) + tail;
    // Opened without truncating: the lock tells whether a living run writes the file, and
    // only a file no one holds is rewritten. A name that bears anything else is passed over
    // as a held one.
    const int fd = OpenLogAt(folder, LastPart(name));
    if (fd < 0 && errno == EEXIST && n < 1000) continue;
    if (fd < 0) throw SystemError(errno, name);
    // Does not wait for a holder. The lock belongs to the open file, so it lasts until this
    // descriptor and its duplicates, such as those on 1 and 2 after redirectStdIO, are closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK && n < 1000) continue;
      throw SystemError(e, name);
    }
    return std::shared_ptr<TextFile>(new TextFile(name, EmptiedStream(fd, name)));
  }
}

// Writes made directly to this descriptor bypass the buffer of f_, so lines not yet flushed can
// end up after them.
int TextFile::fileDescriptor() const { return ::fileno(f_); }
TextFile::~TextFile() { std::fclose(f_); }

// Success may mean only that the text is buffered; a full disk can first show up in flush(). The
// path in the error names the log concerned.
void TextFile::write(std::string_view text) {
  const std::string out = WidenLineEnds(text);
  if (std::fwrite(out.data(), 1, out.size(), f_) != out.size()) throw SystemError(errno, path_);
}
void TextFile::flush() {
  if (std::fflush(f_) != 0) throw SystemError(errno, path_);
}

// In text mode the stored text has the same line ends a TextFile would write.
void MemoryTextStream::write(std::string_view text) {
  std::lock_guard lk(mu_);
  text_ += textMode_ ? WidenLineEnds(text) : std::string(text);
}
std::string MemoryTextStream::text() const {
  std::lock_guard lk(mu_);
  return text_;
}
void MemoryTextStream::clear() {
  std::lock_guard lk(mu_);
  text_.clear();
}

// Returns a shared pointer, so the stream stays alive for the caller even if another thread
// replaces it meanwhile.
std::shared_ptr<TextStream> StdOut() {
  auto& io = TheStdIO();
  std::lock_guard lk(io.mu);
  return io.out;
}
std::shared_ptr<TextStream> StdErr() {
  auto& io = TheStdIO();
  std::lock_guard lk(io.mu);
  return io.err;
}
namespace {
// The member pointers let one body serve both slots. A null stream selects the fallback, which is
// how RestoreStdIO resets them.
void Install(std::shared_ptr<TextStream> StdIO::*slot, std::shared_ptr<TextStream> StdIO::*fallback,
             std::shared_ptr<TextStream> stream) {
  auto& io = TheStdIO();
  std::shared_ptr<TextStream> old;  // released after the lock: it may own a logger
  std::lock_guard lk(io.mu);
  old = std::exchange(io.*slot, stream ? std::move(stream) : io.*fallback);
  // Must follow the exchange, because the routing is worked out from the new slot values.
  RouteStdStreams(io);
}
}  // namespace

void SetStdOut(std::shared_ptr<TextStream> stream) {
  Install(&StdIO::out, &StdIO::defaultOut, std::move(stream));
}
void SetStdErr(std::shared_ptr<TextStream> stream) {
  Install(&StdIO::err, &StdIO::defaultErr, std::move(stream));
}
// The setters lock io.mu themselves and the mutex is not recursive, so it is taken here only after
// they return.
void RestoreStdIO() {
  SetStdOut(nullptr);
  SetStdErr(nullptr);
  auto& io = TheStdIO();
  std::lock_guard lk(io.mu);
  RestoreDescriptors(io);
}
// The LF is added before the call, so that the line reaches the stream in a single write.
void Print(std::string_view text) { StdOut()->write(std::string(text) + "\n"); }
void PrintErr(std::string_view text) { StdErr()->write(std::string(text) + "\n"); }

// ---- clock and form ----

std::tm LogClock::localNow() const {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // The reentrant form fills a local structure; localtime would share one static buffer between
  // threads.
  localtime_r(&now, &t);
  return t;
}

FixedLogClock::FixedLogClock(int year, int month, int day, int hour, int minute, int second)
    : t_{} {
  // std::tm counts years from 1900 and months from 0: 5 March 2024 is stored as 124, 2, 5. The
  // weekday and day of the year stay 0, as nothing computes them.
  t_.tm_year = year - 1900;
  t_.tm_mon = month - 1;
  t_.tm_mday = day;
  t_.tm_hour = hour;
  t_.tm_min = minute;
  t_.tm_sec = second;
  // A negative value says that it is not known whether daylight saving applies.
  t_.tm_isdst = -1;
}

std::shared_ptr<const LogClock> DefaultLogClock() {
  static const auto clock = std::make_shared<const LogClock>();
  return clock;
}

void SetLoggerForm(LoggerForm form) { g_form = form; }
LoggerForm GetLoggerForm() { return g_form; }

// ---- Logger ----

Logger::Logger(std::shared_ptr<Logger> prev, bool addTimeStamp)
    : prev_(std::move(prev)), addTimeStamp_(addTimeStamp) {}

void Logger::debug(std::string_view text, int extraIndent) {
  _writeLine(std::string(kDebugPrefix) + std::string(text), extraIndent, DEBUG);
}
void Logger::info(std::string_view text, int extraIndent) {
  _writeLine(text, extraIndent, INFO);
}
void Logger::warning(std::string_view text, int extraIndent) {
  // Counted before the level is looked at, so a warning the level filters out still counts. The
  // chain gets the count here and the text through _writeLine, so each logger counts it once.
  incWarningCnt();
  _writeLine(std::string(kWarningPrefix) + std::string(text), extraIndent, WARNING);
}
void Logger::error(std::string_view text, int extraIndent) {
  incErrorCnt();
  _writeLine(std::string(kErrorPrefix) + std::string(text), extraIndent, ERROR);
}
void Logger::debugList(const std::vector<std::string>& lines, int extraIndent) {
  for (const auto& l : lines) debug(l, extraIndent);
}
void Logger::infoList(const std::vector<std::string>& lines, int extraIndent) {
  for (const auto& l : lines) info(l, extraIndent);
}

namespace {
// Text ending in LF yields a last empty piece: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}
}  // namespace

// Must run inside a catch block, as the trace describes the exception being handled. With asError
// every line passes through error(), so each one gets the prefix and raises the error count.
void Logger::exception(std::string_view text, int extraIndent, bool asError) {
  std::vector<std::string> lines{std::string(text)};
  for (auto& l : SplitLines(GetExceptionTrace())) lines.push_back(std::move(l));
  for (const auto& l : lines) {
    if (asError)
      error(l, extraIndent);
    else
      debug(l, extraIndent);
  }
}

// Counts as one error: only the message uses error(), while the trace follows as info lines
// indented one step further, and is therefore dropped by a level above INFO.
void Logger::exceptionError(std::string_view text, int extraIndent) {
  const std::string trace = GetExceptionTrace();
  error(text, extraIndent);
  for (const auto& l : SplitLines(trace)) info(l, 1);
}

// Holds this logger's lock while taking the previous one's, so locks are acquired from the front
// of the chain to its end, the same order as in _writeLine.
void Logger::inc(int n) {
  std::lock_guard lk(mu_);
  indent_ += n;
  if (prev_) prev_->inc(n);
}

void Logger::dec(int n) {
  std::lock_guard lk(mu_);
  // An indent of 1 cannot go down by 2: the call throws and the indent stays 1.
  if (indent_ - n < 0)
    throw UsageError("Logger.dec: indent " + std::to_string(indent_) + " cannot go down by " +
                     std::to_string(n));
  // prev first: when it refuses, nothing along the chain has changed.
  if (prev_) prev_->dec(n);
  indent_ -= n;
}

void Logger::setlevel(int level) {
  std::lock_guard lk(mu_);
  level_ = level;
}
int Logger::level() const {
  std::lock_guard lk(mu_);
  return level_;
}
int Logger::indent() const {
  std::lock_guard lk(mu_);
  return indent_;
}
// Resets this logger only; unlike the increments it does not reach the previous loggers.
void Logger::clear() {
  std::lock_guard lk(mu_);
  errorCnt_ = warningCnt_ = 0;
}
void Logger::incErrorCnt(int count) {
  std::lock_guard lk(mu_);
  errorCnt_ += count;
  if (prev_) prev_->incErrorCnt(count);
}
void Logger::incWarningCnt(int count) {
  std::lock_guard lk(mu_);
  warningCnt_ += count;
  if (prev_) prev_->incWarningCnt(count);
}
int Logger::getErrorCnt() const {
  std::lock_guard lk(mu_);
  return errorCnt_;
}
int Logger::getWarningCnt() const {
  std::lock_guard lk(mu_);
  return warningCnt_;
}
void Logger::setClock(std::shared_ptr<const LogClock> clock) {
  std::lock_guard lk(mu_);
  clock_ = std::move(clock);
}

// The pointer is copied under the lock so that a clock replaced by setClock survives this call.
// Without a clock the default one is used.
std::string Logger::timeStamp() const {
  std::shared_ptr<const LogClock> clock;
  {
    std::lock_guard lk(mu_);
    clock = clock_;
  }
  if (!clock) clock = DefaultLogClock();
  const std::tm t = clock->localNow();
  char buf[64];
  // strftime returns 0 when the result does not fit and leaves the buffer undefined, so the string
  // is built from n and not up to a terminator.
  const std::size_t n = std::strftime(buf, sizeof buf, kTimeStampFormat, &t);
  return std::string(buf, n);
}

void Logger::redirectStdIO() {
  std::shared_ptr<Logger> self;
  try {
    // Fails for a logger not held by a shared pointer, before any stream or descriptor has been
    // touched.
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    throw UsageError("Logger.redirectStdIO: the logger must be owned by a shared pointer");
  }
  auto r = std::make_shared<Redirector>(self);
  SetStdOut(r);
  SetStdErr(r);
  {
    auto& io = TheStdIO();
    std::lock_guard lk(io.mu);
    // A negative descriptor only undoes an earlier redirection; the streams set above still lead
    // to the logger.
    PointDescriptorsAt(io, rawDescriptor());
  }
  debug("Redirecting StdIO to logger");
}

void Logger::_writeLine(std::string_view text, int extraIndent, int level) {
  // The lock spans prev's part too, so the chain sees concurrent lines in one order.
  std::lock_guard lk(mu_);
  // Comes before the level test, so a file further down can keep lines this logger drops. The text
  // goes on without this logger's stamp or tabs, since the previous one adds its own.
  if (prev_) prev_->_writeLine(text, extraIndent, level);
  if (level < level_) return;
  std::string line;
  // timeStamp() locks mu_ again on the same thread, so the mutex has to be a recursive one.
  if (addTimeStamp_) line = timeStamp() + " ";
  // An indent of 2 with an extra 1 gives three tabs. extraIndent may be negative; the test keeps a
  // negative sum from becoming a huge unsigned count.
  const int tabs = indent_ + extraIndent;
  if (tabs > 0) line.append(static_cast<std::size_t>(tabs), '\t');
  line += text;
  line += '\n';
  _write(line);
}

void Logger::_write(std::string_view) {
  throw UsageError("BaseLogger._write is abstract: use a logger with a sink");
}

// Bypasses level, time stamp, indent and the previous logger; the caller supplies its own line
// end.
void Logger::writeRaw(std::string_view text) {
  std::lock_guard lk(mu_);
  _write(text);
}

// ---- stream sinks ----

BaseFileLogger::BaseFileLogger(std::shared_ptr<TextStream> stream,
                               std::shared_ptr<Logger> prev, bool flushLine,
                               bool addTimeStamp)
    : Logger(std::move(prev), addTimeStamp), stream_(std::move(stream)), flushLine_(flushLine) {
  // Checks the member, as the parameter has been moved from.
  checkStream(stream_);
}

void BaseFileLogger::checkStream(const std::shared_ptr<TextStream>& stream) {
  if (!stream) throw UsageError("Logger: no stream given");
  // The current standard output is accepted whatever its encoding; other streams must be UTF-8, or
  // cp1252 in the older form.
  if (stream == StdOut()) return;
  const std::string enc = LowerAscii(stream->encoding());
  if (enc == "utf-8" || enc == "utf8") return;
  if (GetLoggerForm() == LoggerForm::Older && enc == "cp1252") return;
  throw UsageError("Logger: the stream's encoding must be UTF-8, not " + stream->encoding());
}

// Both checks come before the assignment, so a refused call leaves the old stream in use.
void BaseFileLogger::setFile(std::shared_ptr<TextStream> stream) {
  std::lock_guard lk(mutex());
  checkStream(stream);
  if (indent() != 0)
    throw UsageError("Logger.setFile: the indent must be 0, not " + std::to_string(indent()));
  stream_ = std::move(stream);
}

int BaseFileLogger::rawDescriptor() const {
  std::lock_guard lk(mutex());
  return stream_->fileDescriptor();
}

// Runs under the logger's lock when called from _writeLine or writeRaw. Without flushLine_ the
// line may stay in the stream's buffer.
void BaseFileLogger::_write(std::string_view text) {
  stream_->write(text);
  if (flushLine_) stream_->flush();
}

// The stream is fetched once, at construction; a later SetStdOut does not move this logger.
StdOutLogger::StdOutLogger(std::shared_ptr<Logger> prev, bool flushLine, bool addTimeStamp)
    : BaseFileLogger(StdOut(), std::move(prev), flushLine, addTimeStamp) {}

FileLogger::FileLogger(std::shared_ptr<TextStream> stream, std::shared_ptr<Logger> prev,
                       bool flushLine, bool addTimeStamp)
    : BaseFileLogger(stream ? std::move(stream) : StdOut(), std::move(prev), flushLine,
                     addTimeStamp) {
  // The notice goes through error(), so in the current form such a logger and its chain start with
  // one error counted.
  if (GetLoggerForm() == LoggerForm::Current) error(kFileLoggerDeprecated);
}

NamedFileLogger::NamedFileLogger(const std::string& fileName, std::shared_ptr<Logger> prev,
                                 bool flushLine, bool addTimeStamp)
    : BaseFileLogger(std::make_shared<TextFile>(fileName), std::move(prev), flushLine,
                     addTimeStamp),
      fileName_(fileName) {}

// The base is initialised first and rejects a null file with a UsageError, before file->path() is
// evaluated. The pointer is copied, not moved, because it is needed for that call.
NamedFileLogger::NamedFileLogger(std::shared_ptr<TextFile> file, std::shared_ptr<Logger> prev, bool flushLine,
                                 bool addTimeStamp)
    : BaseFileLogger(file, std::move(prev), flushLine, addTimeStamp), fileName_(file->path()) {}

BufferedNamedFileLogger::BufferedNamedFileLogger(std::string fileName,
                                                 std::shared_ptr<Logger> prev,
                                                 bool addTimeStamp)
    : Logger(std::move(prev), addTimeStamp), fileName_(std::move(fileName)) {}

BufferedNamedFileLogger::~BufferedNamedFileLogger() {
  try {
    // Only pieces added since the last complete flush make another write necessary; a logger that
    // was never written to creates no file.
    if (pieces_.size() != flushed_) flush();
  } catch (...) {
    // A destructor must not throw; a failed last flush loses only what a crash would.
  }
}

// Opening the TextFile empties it, so all pieces are written each time and none may be discarded:
// after 3 flushed and 2 new ones the next flush writes 5.
void BufferedNamedFileLogger::flush() {
  std::lock_guard lk(mutex());
  TextFile f(fileName_);
  for (const auto& p : pieces_) f.write(p);
  f.flush();
  // Set last: if a write throws, the pieces still count as pending and the destructor tries again.
  flushed_ = pieces_.size();
}

// Stores a copy, since the view need not outlive the call.
void BufferedNamedFileLogger::_write(std::string_view text) { pieces_.emplace_back(text); }

// ---- HTML ----

namespace {
const char* const kHTMLHeader[] = {
    "<!DOCTYPE HTML PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>",
    "<html lang='en'>",
    "<head>",
    "<style type=\"text/css\">",
    "<!--",
    "p { margin: 0px;  font-family: sans;}",
    "-->",
    "</style>",
    "</head>",
    "<body>",
};
}  // namespace

HTMLBaseLogger::HTMLBaseLogger(std::shared_ptr<Logger> prev, bool addTimeStamp)
    : Logger(std::move(prev), addTimeStamp) {}

// Belongs in the constructor of the class that owns the sink; during a base constructor the
// virtual _write would not reach that class yet.
void HTMLBaseLogger::writeHeader() {
  std::lock_guard lk(mutex());
  for (const char* line : kHTMLHeader) _write(std::string(line) + "\n");
}

// Picks the colour before anything is written, so an unknown level throws without leaving a line
// here or in the previous logger.
void HTMLBaseLogger::_writeLine(std::string_view text, int extraIndent, int level) {
  const char* colour = nullptr;
  switch (level) {
    case WARNING: colour = "orange"; break;
    case ERROR: colour = "red"; break;
    case DEBUG:
    case INFO: break;
    default: throw UsageError("HTML logger: unknown level " + std::to_string(level));
  }
  std::lock_guard lk(mutex());
  const int units = indent() + extraIndent;
  if (prev()) prev()->_writeLine(text, units, level);
  std::string content;
  // Four non-breaking spaces per step, so 2 steps give eight; a zero or negative sum adds none.
  for (int i = 0; i < units; ++i) content += "&nbsp;&nbsp;&nbsp;&nbsp;";
  content += text;
  if (colour)
    _write("<p><font color=\"" + std::string(colour) + "\">" + content + "</font><p>\n");
  else
    _write("<p>" + content + "<p>\n");
}

HTMLFileLogger::HTMLFileLogger(std::shared_ptr<TextStream> stream,
                               std::shared_ptr<Logger> prev)
    : HTMLBaseLogger(std::move(prev)), stream_(std::move(stream)) {
  if (!stream_) throw UsageError("HTMLFileLogger: no stream given");
  if (GetLoggerForm() == LoggerForm::Current) {
    const std::string enc = LowerAscii(stream_->encoding());
    if (enc != "utf-8" && enc != "utf8")
      throw UsageError("HTMLFileLogger: the stream's encoding must be UTF-8, not " +
                       stream_->encoding());
  }
  // Comes after the checks, so a refused stream receives no header.
  writeHeader();
}

// Closes the elements the header opened. The stream is a member and still alive here, and _write
// resolves to this class's version.
HTMLFileLogger::~HTMLFileLogger() {
  try {
    std::lock_guard lk(mutex());
    _write("</body>\n");
    _write("</html>\n");
    stream_->flush();
  } catch (...) {
    // A destructor must not throw.
  }
}

void HTMLFileLogger::_write(std::string_view text) { stream_->write(text); }

MultiLineTextControlLogger::MultiLineTextControlLogger(std::shared_ptr<TextControl> control,
                                                       std::shared_ptr<Logger> prev)
    : Logger(std::move(prev)), control_(std::move(control)) {}

// Without a control the text is dropped here, though the previous logger has already had it from
// _writeLine.
void MultiLineTextControlLogger::_write(std::string_view text) {
  try {
    if (control_) control_->AppendText(text);
  } catch (...) {
    // The control may already be gone while workers still log.
  }
}

// ---- timers, console, exception report ----

double Timer::diff() const {
  // The steady clock is not affected when the system time is changed.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}
std::string Timer::str() const { return Text(diff()); }

std::string Timer::Text(double seconds) {
  char buf[64];
  // Fewer decimals as the time grows: 0.25 gives "0.250", 12.5 gives "12.50" and 250 gives
  // "250.0". The choice precedes rounding, so 0.9996 reads "1.000".
  const char* fmt = seconds < 1 ? "%.3f" : seconds < 100 ? "%.2f" : "%.1f";
  std::snprintf(buf, sizeof buf, fmt, seconds);
  return buf;
}

// A non-empty ZYN_FROZEN decides alone, with "0" meaning no. Otherwise a CMakeCache.txt in the
// executable's folder or one above it marks a build tree: for /w/build/bin/app, /w/build/bin is
// searched first, then /w/build.
bool IsFrozen() {
  if (const char* env = std::getenv("ZYN_FROZEN"); env && *env) return std::strcmp(env, "0") != 0;
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return true;
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return false;
    // The parent of the root is the root itself, so without this the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return true;
}

// A frozen program logs to the file alone and sends its standard streams there; otherwise lines go
// to the console, with the file as previous logger if asked for.
std::shared_ptr<Logger> SetupConsoleLogger(const std::string& logFName,
                                               bool alwaysLogToFile) {
  // Each line reaches the file at once: the file is complete whenever the process ends.
  if (IsFrozen()) {
    auto logger = std::make_shared<NamedFileLogger>(logFName, nullptr, true);
    logger->setlevel(DEBUG);
    logger->redirectStdIO();
    return logger;
  }
  std::shared_ptr<Logger> prev;
  if (alwaysLogToFile) {
    prev = std::make_shared<NamedFileLogger>(logFName, nullptr, true);
    prev->setlevel(DEBUG);
  }
  std::shared_ptr<Logger> logger;
  // FileLogger with no stream also means standard output, and in the older form it writes no
  // deprecation notice.
  if (GetLoggerForm() == LoggerForm::Older)
    logger = std::make_shared<FileLogger>(nullptr, prev);
  else
    logger = std::make_shared<StdOutLogger>(prev);
  logger->setlevel(DEBUG);
  return logger;
}

namespace {
std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  // The demangled name is allocated with malloc and has been copied by now; freeing null after a
  // failure does nothing.
  std::free(d);
  return out;
}

// "function (file:line)"; without line information the module and the offset stand for
// file and line. `ip` is a return address: the call before it names the line.
std::string FrameText(std::uint64_t ip) {
  const symbols::CodePlace place = symbols::Resolve(ip - 1);
  char where[64];
  if (place.line > 0)
    return (place.function.empty() ? "" : place.function + " ") + "(" + place.file + ":" +
           std::to_string(place.line) + ")";
  // An offset of 418 in a known module reads "+0x1a2" after the module name; without a module the
  // absolute address is shown.
  if (!place.module.empty())
    std::snprintf(where, sizeof where, "+0x%llx", static_cast<unsigned long long>(place.offset));
  else
    std::snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(ip - 1));
  return (place.function.empty() ? "" : place.function + " ") + "(" + place.module + where + ")";
}
}  // namespace

// Keeps a text on one log line. Backslashes are not doubled, so an escaped LF and a literal
// backslash followed by n look alike and the result cannot be reversed.
std::string EscapeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Works only while an exception is being handled; elsewhere it returns a fixed line. Both results
// end with LF.
std::string GetExceptionTrace() {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "No exception is being handled\n";
  std::string out = "Exception trace (most recent call first):\n";
  // The handler's own stack: the catch site is its innermost frame below the frames it
  // shares with the stack of the throw.
  void* here[64];
  const int n = backtrace(here, 64);
  const std::vector<std::uint64_t> thrown = ThrowSiteFrames(ep);
  if (thrown.empty()) {
    // Not recorded: the handler's stack is the best there is.
    for (int i = 1; i < n; ++i)
      out += "  at " + FrameText(reinterpret_cast<std::uint64_t>(here[i])) + "\n";
  } else {
    for (std::uint64_t ip : thrown) out += "  at " + FrameText(ip) + "\n";
    // Starts at 2 so that here[i - 1] is never this function. The catching function has different
    // return addresses in the two stacks, but its callers share theirs: with throw frames A, B, C
    // and handler frames 0, H, C, the match at C makes H the catch site.
    for (int i = 2; i < n; ++i) {
      if (std::find(thrown.begin(), thrown.end(), reinterpret_cast<std::uint64_t>(here[i])) !=
          thrown.end()) {
        out += "  caught at " + FrameText(reinterpret_cast<std::uint64_t>(here[i - 1])) + "\n";
        break;
      }
    }
  }
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string message;
  try {
    // Rethrowing is how the stored exception can be read through its type. One not derived from
    // std::exception leaves the message empty, and only its type is reported.
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  out += (type ? Demangle(type->name()) : std::string("unknown exception")) + ": " + message +
         "\n";
  return out;
}

// The logger must not be null, because its indent is read at once as the value to compare with.
LogLevelChecker::LogLevelChecker(std::shared_ptr<Logger> logger, std::string info)
    : logger_(std::move(logger)), indent_(logger_->indent()), info_(std::move(info)) {}

// Reports through Print and PrintErr instead of the logger under test. An imbalance of inc and
// dec, say 1 to 2, is printed but changes nothing.
LogLevelChecker::~LogLevelChecker() {
  try {
    const int now = logger_->indent();
    Print("LogLevelChecker " + info_ + ": indent " + std::to_string(indent_) + " -> " +
          std::to_string(now));
    if (now != indent_)
      PrintErr("LogLevelChecker " + info_ + " failed: indent was " + std::to_string(indent_) +
               ", is " + std::to_string(now));
  } catch (...) {
    // A destructor does not throw.
  }
}

}  // namespace zyn
