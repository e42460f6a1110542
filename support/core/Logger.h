// The one logging facility of the programs and the support library: chainable, indenting
// loggers with levels and error/warning counters, their sinks, standard output as the
// library writes it, timers and the console set-up.
//
// Line form: [local "%Y-%m-%d %H:%M:%S" + " "] + one TAB per indent unit + prefix + text + LF.
// Text streams in text mode (files, standard output) write each LF as CR LF; files are UTF-8
// without byte-order mark and truncated when opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

// Levels: a line is written when its level is at least the logger's threshold.
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;

inline constexpr std::string_view kDebugPrefix = "DEBUG: ";
inline constexpr std::string_view kWarningPrefix = "WARNING: ";
inline constexpr std::string_view kErrorPrefix = "ERROR: ";
inline constexpr const char* kTimeStampFormat = "%Y-%m-%d %H:%M:%S";

// ---- text streams ----

// Where finished text goes. Implementations must accept concurrent writes only if they are
// shared outside a logger; a logger serialises its own writes.
class TextStream {
 public:
  virtual ~TextStream() = default;
  virtual void write(std::string_view text) = 0;  // failures throw to the caller
  virtual void flush() {}
  virtual std::string encoding() const { return "utf-8"; }
  // The descriptor that raw bytes may be written to so that they land among this stream's
  // text (a file's), or -1.
  virtual int fileDescriptor() const { return -1; }
};

// A file opened for writing in text mode: created or truncated, UTF-8, each LF written as
// CR LF. Never through a link or into a file of two names: what else is at the name (a
// link, a second name, a FIFO) is replaced by a new file. Construction fails with OSError
// naming the file and the system's reason.
class TextFile : public TextStream {
 public:
  explicit TextFile(const std::string& path);
  // A log that runs at the same time do not share, in a folder the caller holds open (the
  // host layer's, so that no folder on the way is looked up by name here): path's last part
  // when no other living run holds that name in folder (then rewritten), else the first of
  // name_2.ext, name_3.ext ... that none holds; a name with anything but a file of one name
  // counts as held. The file stays locked while this object lives; path() is path with the
  // name taken.
  static std::shared_ptr<TextFile> OpenRunLog(int folder, const std::string& path);
  ~TextFile() override;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  void write(std::string_view text) override;
  void flush() override;
  int fileDescriptor() const override;
  const std::string& path() const { return path_; }

 private:
  TextFile(std::string path, std::FILE* f) : path_(std::move(path)), f_(f) {}
  std::string path_;
  std::FILE* f_;
};

// Text kept in memory, for tests and for callers that collect output. textMode widens LF
// to CR LF as a file would.
class MemoryTextStream : public TextStream {
 public:
  explicit MemoryTextStream(std::string encoding = "utf-8", bool textMode = false)
      : encoding_(std::move(encoding)), textMode_(textMode) {}
  void write(std::string_view text) override;
  std::string encoding() const override { return encoding_; }
  std::string text() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string encoding_;
  bool textMode_;
  std::string text_;
};

// The process's standard output and standard error as the support library writes them:
// notices (Print), StdOutLogger and the console set-up. Replaceable, so that tests capture
// them and programs redirect them into their log. The defaults write to file descriptors
// 1 and 2 in text mode (to the originals of those while redirectStdIO has them elsewhere).
std::shared_ptr<TextStream> StdOut();
std::shared_ptr<TextStream> StdErr();
// Installs a stream (nullptr: the default). Also routes std::cout / std::cerr into it.
void SetStdOut(std::shared_ptr<TextStream> stream);
void SetStdErr(std::shared_ptr<TextStream> stream);
// A notice: text and a line feed to StdOut() in one write.
void Print(std::string_view text);
void PrintErr(std::string_view text);

// ---- clock ----

// Local wall-clock time for time stamps; replace it to fix the clock or the time zone.
class LogClock {
 public:
  virtual ~LogClock() = default;
  // Default: the system clock, broken down in the process's time zone (TZ).
  virtual std::tm localNow() const;
};
// The clock loggers use when none is set on them (Logger::setClock): the system clock.
std::shared_ptr<const LogClock> DefaultLogClock();

// A clock that always gives the same local time; for tests and reproducible output.
class FixedLogClock : public LogClock {
 public:
  explicit FixedLogClock(const std::tm& t) : t_(t) {}
  FixedLogClock(int year, int month, int day, int hour, int minute, int second);
  std::tm localNow() const override { return t_; }

 private:
  std::tm t_;
};

// ---- the form of the module a program is built against ----

// The diagnostics program uses the older form: FileLogger is the plain stream sink (no
// deprecation line), stream sinks also take cp1252 streams, HTMLFileLogger takes any
// stream, SetupConsoleLogger builds a FileLogger. Chosen once by the program at start.
enum class LoggerForm { Current, Older };
void SetLoggerForm(LoggerForm form);
LoggerForm GetLoggerForm();

// ---- loggers ----

// Loggers are shared (std::shared_ptr) and used by several threads at once: each logger
// serialises its line writing, indentation and counting. A chain is built by passing the
// earlier logger as prev; the later one is handed around. Each line reaches prev first.
//
// Logger is the root of the sinks (the chain's base logger); BaseLogger names it too.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  explicit Logger(std::shared_ptr<Logger> prev = nullptr, bool addTimeStamp = false);
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void debug(std::string_view text, int extraIndent = 0);
  virtual void info(std::string_view text, int extraIndent = 0);
  virtual void warning(std::string_view text, int extraIndent = 0);
  virtual void error(std::string_view text, int extraIndent = 0);
  void debugList(const std::vector<std::string>& lines, int extraIndent = 0);
  void infoList(const std::vector<std::string>& lines, int extraIndent = 0);
  // Within a handler: text, then each line of GetExceptionTrace(), through error (counting
  // each) when asError is set, else through debug.
  virtual void exception(std::string_view text, int extraIndent = 0, bool asError = false);
  // error(text, extraIndent), then each trace line through info with extraIndent 1.
  virtual void exceptionError(std::string_view text = "Exception caught", int extraIndent = 0);

  void inc(int n = 1);
  void dec(int n = 1);  // UsageError (nothing changed) when an indent would go below 0
  void setlevel(int level);
  int level() const;
  int indent() const;
  void clear();  // this logger's counters only
  void incErrorCnt(int count = 1);
  void incWarningCnt(int count = 1);
  int getErrorCnt() const;
  int getWarningCnt() const;
  bool addTimeStamp() const { return addTimeStamp_; }
  const std::shared_ptr<Logger>& prev() const { return prev_; }
  // The clock of this logger's time stamps; nullptr uses DefaultLogClock().
  void setClock(std::shared_ptr<const LogClock> clock);

  // Makes standard output and standard error write raw text into this logger (through a
  // Redirector), then logs debug "Redirecting StdIO to logger". The logger must be owned
  // by a std::shared_ptr; it is kept alive until RestoreStdIO or another redirect. When the
  // logger writes to a file (rawDescriptor), the process's descriptors 1 and 2 are pointed
  // at that file as well, so that C-level writes (printf, write) and child processes land
  // there too, unchanged; RestoreStdIO puts them back.
  void redirectStdIO();
  // The descriptor of the file this logger's sink writes, or -1.
  virtual int rawDescriptor() const { return -1; }

  // The file-name extension that suits the output: ".txt", ".htm", or "" for none.
  virtual std::string fileExtension() const { return ""; }

  // Builds one line (prev first, then threshold, time stamp, TABs, text, LF) and hands it
  // to _write in one call. text already holds its prefix.
  virtual void _writeLine(std::string_view text, int extraIndent, int level);
  // Puts finished text into the sink. Called with this logger's lock held.
  virtual void _write(std::string_view text);
  // _write under this logger's lock: raw text with no line form (the Redirector's path).
  void writeRaw(std::string_view text);

 protected:
  std::string timeStamp() const;  // "%Y-%m-%d %H:%M:%S" of the logger's clock
  std::recursive_mutex& mutex() const { return mu_; }

 private:
  mutable std::recursive_mutex mu_;
  std::shared_ptr<Logger> prev_;
  std::shared_ptr<const LogClock> clock_;
  int indent_ = 0;
  int errorCnt_ = 0;
  int warningCnt_ = 0;
  int level_ = INFO;
  bool addTimeStamp_;
};

using BaseLogger = Logger;

// Writes to an open text stream: standard output, or a stream whose encoding is UTF-8
// (the older form also takes cp1252); anything else is a UsageError.
class BaseFileLogger : public Logger {
 public:
  BaseFileLogger(std::shared_ptr<TextStream> stream, std::shared_ptr<Logger> prev = nullptr,
                 bool flushLine = false, bool addTimeStamp = false);
  // Replaces the stream; it must qualify as above and the indent must be 0.
  void setFile(std::shared_ptr<TextStream> stream);
  std::string fileExtension() const override { return ".txt"; }
  int rawDescriptor() const override;
  void _write(std::string_view text) override;

 protected:
  static void checkStream(const std::shared_ptr<TextStream>& stream);
  std::shared_ptr<TextStream> stream_;
  bool flushLine_;
};

class StdOutLogger : public BaseFileLogger {
 public:
  explicit StdOutLogger(std::shared_ptr<Logger> prev = nullptr, bool flushLine = false,
                        bool addTimeStamp = false);
};

// In the current form: a stream sink that logs, right after construction, the deprecation
// error through itself (error count 1, the line also reaches the chain). In the older form:
// the plain stream sink.
class FileLogger : public BaseFileLogger {
 public:
  explicit FileLogger(std::shared_ptr<TextStream> stream = nullptr,  // nullptr: StdOut()
                      std::shared_ptr<Logger> prev = nullptr, bool flushLine = false,
                      bool addTimeStamp = false);
};
inline constexpr std::string_view kFileLoggerDeprecated =
    "Logger.FileLogger() is deprecated. Use either Logger.StdOutLogger() or "
    "Logger.NamedFileLogger()";

// Writes to the named file, created or truncated at construction (OSError when it cannot be).
class NamedFileLogger : public BaseFileLogger {
 public:
  explicit NamedFileLogger(const std::string& fileName, std::shared_ptr<Logger> prev = nullptr,
                           bool flushLine = false, bool addTimeStamp = false);
  // Writes to a file already open (TextFile::OpenRunLog).
  explicit NamedFileLogger(std::shared_ptr<TextFile> file, std::shared_ptr<Logger> prev = nullptr,
                           bool flushLine = false, bool addTimeStamp = false);
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// Keeps every piece in memory; flush rewrites the whole file with all of them. Also flushes
// when destroyed, so no line is lost.
class BufferedNamedFileLogger : public Logger {
 public:
  explicit BufferedNamedFileLogger(std::string fileName,
                                   std::shared_ptr<Logger> prev = nullptr,
                                   bool addTimeStamp = false);
  ~BufferedNamedFileLogger() override;
  void flush();  // OSError when the file cannot be written
  void _write(std::string_view text) override;

 private:
  std::string fileName_;
  std::vector<std::string> pieces_;
  std::size_t flushed_ = 0;  // pieces written by the last flush
};

class NullLogger : public Logger {
 public:
  explicit NullLogger(std::shared_ptr<Logger> prev = nullptr) : Logger(std::move(prev)) {}
  void _write(std::string_view) override {}
};

// HTML line form: no threshold, colour by level, four "&nbsp;" per indent unit, text not
// escaped, time stamps ignored. Subclasses call writeHeader() at the end of their
// constructor (the header goes through their _write).
class HTMLBaseLogger : public Logger {
 public:
  explicit HTMLBaseLogger(std::shared_ptr<Logger> prev = nullptr, bool addTimeStamp = false);
  std::string fileExtension() const override { return ".htm"; }
  void _writeLine(std::string_view text, int extraIndent, int level) override;

 protected:
  void writeHeader();
};

class HTMLFileLogger : public HTMLBaseLogger {
 public:
  // The stream must be UTF-8 (any stream in the older form).
  explicit HTMLFileLogger(std::shared_ptr<TextStream> stream,
                          std::shared_ptr<Logger> prev = nullptr);
  ~HTMLFileLogger() override;  // writes the footer
  void _write(std::string_view text) override;

 private:
  std::shared_ptr<TextStream> stream_;
};

// A multi-line text control of the window toolkit; the window helpers provide it.
class TextControl {
 public:
  virtual ~TextControl() = default;
  virtual void AppendText(std::string_view text) = 0;
};

// Appends to a text control; every failure of the control is swallowed.
class MultiLineTextControlLogger : public Logger {
 public:
  explicit MultiLineTextControlLogger(std::shared_ptr<TextControl> control,
                                      std::shared_ptr<Logger> prev = nullptr);
  void _write(std::string_view text) override;

 private:
  std::shared_ptr<TextControl> control_;
};

// Stands in for standard output and standard error: text goes unchanged to the logger's
// _write (no prefix, indent, time stamp or level test; nothing to prev).
class Redirector : public TextStream {
 public:
  explicit Redirector(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  void write(std::string_view text) override { logger_->writeRaw(text); }
  void flush() override {}
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 private:
  std::shared_ptr<Logger> logger_;
};
// Puts the default standard output and standard error back, the descriptors too.
void RestoreStdIO();

// A text from outside (a peer's answer, a name) made fit for one log line: CR and LF become
// the two characters \r and \n, so that it cannot forge further lines.
std::string EscapeLineBreaks(std::string_view text);

// ---- timers, console set-up, exception report ----

class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  double diff() const;     // seconds since construction
  std::string str() const;  // Text(diff())
  // "%.3f" below 1 s, "%.2f" below 100 s, else "%.1f".
  static std::string Text(double seconds);

 private:
  std::chrono::steady_clock::time_point start_;
};

// True when the program runs as its packaged executable. The environment variable
// ZYN_FROZEN ("1"/"0") decides when set; otherwise a program started from a build tree
// (a CMakeCache.txt beside it or above it) runs from its sources.
bool IsFrozen();

// Packaged: a NamedFileLogger on logFName at DEBUG with standard output and error
// redirected into it. Otherwise: a StdOutLogger (FileLogger in the older form) at DEBUG,
// with a NamedFileLogger on logFName at DEBUG as prev when alwaysLogToFile is set. The file
// is flushed after every line.
std::shared_ptr<Logger> SetupConsoleLogger(const std::string& logFName = "consolelog.txt",
                                               bool alwaysLogToFile = false);

// The report of the exception being handled: a heading line, one line per call frame where
// it was thrown, innermost first ("function (file:line)", the file relative to the source
// tree; "function (module+0xoffset)" without line information), one line for the catch
// site, and last "<type>: <message>"; every line ends with LF. A throw that was not recorded
// (ThrowSites.h) gives the handler's frames instead. Outside a handler it says so.
std::string GetExceptionTrace();

// Checks on destruction that the logger is back at the indent it had at construction:
// prints one line to standard output, and reports a difference on standard error.
class LogLevelChecker {
 public:
  LogLevelChecker(std::shared_ptr<Logger> logger, std::string info);
  ~LogLevelChecker();
  LogLevelChecker(const LogLevelChecker&) = delete;
  LogLevelChecker& operator=(const LogLevelChecker&) = delete;

 private:
  std::shared_ptr<Logger> logger_;
  int indent_;
  std::string info_;
};

}  // namespace zyn
