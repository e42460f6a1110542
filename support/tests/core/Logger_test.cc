/*
 * Runs the loggers against memory streams and real files and compares the exact text that comes
 * out, down to TABs and line ends. A memory stream shows a line end as LF, a named file as CR LF,
 * so the expected strings differ by sink. Tests of files often keep the logger in an inner block
 * and read the file after it, because releasing a logger can still write: a buffered tail or an
 * HTML footer. The logger form, the standard streams and ZYN_FROZEN belong to the whole process,
 * so a test that changes one resets it before it ends.
 */
#include "support/core/Logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace zyn {
namespace {

// The name is glued to a prefix, so a slash in it makes new folder parts: "no/such/dir/x.txt" asks
// for a folder "logger_no", which makes the open fail.
std::string LogOutPath(const std::string& name) {
  return std::string(ZYN_TEST_OUTPUT_DIR) + "/logger_" + name;
}

// Binary mode keeps CR LF as two bytes, which the expected texts rely on. A file that can't be
// opened gives an empty string, not an error.
std::string ReadLogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A run log of path in the tests' output folder, held open as a program holds its own.
std::shared_ptr<TextFile> RunLog(const std::string& path) {
  // Opened on the first call and kept for the life of the process, so every run log made here
  // takes its name in the same folder. A forked child inherits the descriptor, since O_CLOEXEC
  // acts only on exec.
  static const int folder = ::open(ZYN_TEST_OUTPUT_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return TextFile::OpenRunLog(folder, path);
}

// A UTF-8 stream sink over memory, for chains whose lines we inspect.
std::shared_ptr<BaseFileLogger> MemLogger(std::shared_ptr<MemoryTextStream>& mem,
                                          std::shared_ptr<Logger> prev = nullptr) {
  // The caller's pointer is replaced on each call. Passing the same variable for a second logger
  // leaves it showing the second logger's text only.
  mem = std::make_shared<MemoryTextStream>();
  return std::make_shared<BaseFileLogger>(mem, std::move(prev));
}

// The indent goes 2, 1, 0 while the extra indent is added for one line only: 2 + 1 gives three
// TABs for the warning, and 1 - 3 gives none, as a negative sum counts as zero.
TEST(LoggerLineForm, GoldenFileWithTimeStampsIndentsAndPrefixes) {
  const std::string path = LogOutPath("golden.txt");
  {
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the logger opens the same path and has to replace it.
    std::ofstream(path) << "old content that must go";
  }
  {
    auto log = std::make_shared<NamedFileLogger>(path, nullptr, true, true);
    // A fixed time makes whole lines comparable. Its single digits also check the padding: month 3
    // must come out as 03.
    log->setClock(std::make_shared<FixedLogClock>(2024, 3, 5, 7, 8, 9));
    log->info("start");
    log->inc(2);
    log->warning("w", 1);
    log->debug("dropped at the default threshold");
    log->dec();
    log->error("e");
    log->info("x", -3);
    // The same call was dropped four lines of output earlier; the threshold is read for each
    // message, so lowering it affects only what follows.
    log->setlevel(DEBUG);
    log->debug("d");
    log->dec();
    log->info("caf\xc3\xa9");
  }
  EXPECT_EQ(ReadLogFile(path),
            "2024-03-05 07:08:09 start\r\n"
            "2024-03-05 07:08:09 \t\t\tWARNING: w\r\n"
            "2024-03-05 07:08:09 \tERROR: e\r\n"
            "2024-03-05 07:08:09 x\r\n"
            "2024-03-05 07:08:09 \tDEBUG: d\r\n"
            "2024-03-05 07:08:09 caf\xc3\xa9\r\n");
}

TEST(LoggerLineForm, DefaultClockUsesTheLocalTimeZone) {
  // Tests run with TZ=UTC; the stamp must have the documented shape.
  auto mem = std::make_shared<MemoryTextStream>();
  // No setClock() here, so the stamp's digits are unknown and only its length and separators can
  // be checked.
  auto log = std::make_shared<BaseFileLogger>(mem, nullptr, false, true);
  log->inc();
  log->info("abc");
  const std::string line = mem->text();
  // Stamp, space, one TAB for the indent, "abc" and LF: 25 characters.
  ASSERT_EQ(line.size(), 19u + 1 + 1 + 3 + 1);
  // Picks out the characters between the number groups of YYYY-MM-DD hh:mm:ss: two dashes, the
  // space and two colons.
  EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) +
                line.substr(16, 1),
            "-- ::");
  EXPECT_EQ(line.substr(19), " \tabc\n");
}

// A message is handed to prev before or regardless of the logger's own threshold, so b drops the
// debug line that a writes. For "both", b has indent 0 plus 1 extra, one TAB; a adds the same
// extra to its own indent of 1, two TABs.
TEST(LoggerChain, PrevAppliesItsOwnThresholdIndentAndSink) {
  std::shared_ptr<MemoryTextStream> first, second;
  auto a = MemLogger(first);
  a->setlevel(DEBUG);
  a->inc();
  auto b = MemLogger(second, a);
  b->debug("only in a");
  b->info("both", 1);
  EXPECT_EQ(first->text(), "\tDEBUG: only in a\n\t\tboth\n");
  EXPECT_EQ(second->text(), "\tboth\n");
}

// A threshold of 100 stops both warnings and errors from being written, yet each is counted in b
// and again in a. Counting must therefore not depend on writing.
TEST(LoggerChain, WarningsAndErrorsCountAlongTheChainEvenWhenUnwritten) {
  std::shared_ptr<MemoryTextStream> first, second;
  auto a = MemLogger(first);
  a->setlevel(100);
  auto b = MemLogger(second, a);
  b->setlevel(100);
  b->warning("w");
  b->error("e");
  b->error("e2");
  EXPECT_EQ(first->text(), "");
  EXPECT_EQ(second->text(), "");
  EXPECT_EQ(b->getWarningCnt(), 1);
  EXPECT_EQ(b->getErrorCnt(), 2);
  EXPECT_EQ(a->getWarningCnt(), 1);
  EXPECT_EQ(a->getErrorCnt(), 2);
  // Clearing is local: a keeps its 2 errors, so the counters of a chain can differ afterwards.
  b->clear();
  EXPECT_EQ(b->getErrorCnt(), 0);
  EXPECT_EQ(a->getErrorCnt(), 2);
  a->incErrorCnt(3);  // does not travel forward
  EXPECT_EQ(b->getErrorCnt(), 0);
}

// A change of indent on b is applied to a as well, but not the other way round. So a stands at 1 +
// 2 = 3 while b stands at 2.
TEST(LoggerChain, IndentTravelsToPrevAndNeverGoesNegative) {
  std::shared_ptr<MemoryTextStream> m1, m2;
  auto a = MemLogger(m1);
  auto b = MemLogger(m2, a);
  a->inc();
  b->inc(2);
  EXPECT_EQ(a->indent(), 3);
  EXPECT_EQ(b->indent(), 2);
  b->dec(2);
  EXPECT_EQ(a->indent(), 1);
  EXPECT_EQ(b->indent(), 0);
  // b is at 0 and refuses, although a still has 1 to give. The refusal has to come before a is
  // touched, which the next line checks.
  EXPECT_THROW(b->dec(), UsageError);
  EXPECT_EQ(a->indent(), 1);
  // When prev refuses, nothing along the chain changes.
  auto c = MemLogger(m2, a);
  c->inc();
  // Lowers a from 2 to 0 behind c's back. c alone could still go from 1 to 0, but a can't follow,
  // so the whole step must fail with c left at 1.
  a->dec(2);
  EXPECT_THROW(c->dec(), UsageError);
  EXPECT_EQ(c->indent(), 1);
  EXPECT_EQ(a->indent(), 0);
}

// With an indent of 2 the heading has two TABs and each trace line three. Only the heading is an
// error; the trace goes out at info, so the error count is 1 however long the trace is.
TEST(LoggerExceptions, ExceptionErrorLogsTheTraceOneTabDeeperAtInfo) {
  std::shared_ptr<MemoryTextStream> mem;
  auto log = MemLogger(mem);
  log->inc(2);
  try {
    throw ValueError("bad thing");
  } catch (...) {
    log->exceptionError();
  }
  const std::string text = mem->text();
  EXPECT_EQ(text.rfind("\t\tERROR: Exception caught\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n\t\t\tzyn::ValueError: bad thing\n"), std::string::npos) << text;
  // The trace ends with a line feed, so its last piece is a line of TABs only.
  EXPECT_EQ(text.substr(text.size() - 5), "\n\t\t\t\n");
  EXPECT_EQ(log->getErrorCnt(), 1);
}

// With asError set, each line of the trace is an error of its own. The trace's length varies, so
// the count is compared with the number of LFs instead of a fixed figure.
TEST(LoggerExceptions, ExceptionAsErrorCountsEveryLine) {
  std::shared_ptr<MemoryTextStream> mem;
  auto log = MemLogger(mem);
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    log->exception("m", 0, true);
  }
  const std::string text = mem->text();
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(log->getErrorCnt(), lines);
  EXPECT_EQ(text.rfind("ERROR: m\n", 0), 0u);
  // The nine characters are the LF before, "ERROR: " and the closing LF: the empty piece after the
  // trace's last line feed is logged and counted too.
  EXPECT_EQ(text.substr(text.size() - 9), "\nERROR: \n");
  // Without asError everything goes to debug, dropped at INFO and not counted.
  mem->clear();
  try {
    // An int has no what(), so this also takes the path for exceptions outside the standard
    // hierarchy.
    throw 7;
  } catch (...) {
    log->exception("quiet");
  }
  EXPECT_EQ(mem->text(), "");
  EXPECT_EQ(log->getErrorCnt(), lines);
}

// In the current form the constructor logs the deprecation line as an ordinary error, so it
// reaches prev and raises both counts. The forms also differ in which encodings they accept.
TEST(LoggerSinks, FileLoggerFormsDifferInTheDeprecationLine) {
  std::shared_ptr<MemoryTextStream> prevMem;
  auto prev = MemLogger(prevMem);
  auto mem = std::make_shared<MemoryTextStream>();
  auto current = std::make_shared<FileLogger>(mem, prev);
  const std::string line =
      "ERROR: Logger.FileLogger() is deprecated. Use either Logger.StdOutLogger() or "
      "Logger.NamedFileLogger()\n";
  EXPECT_EQ(mem->text(), line);
  EXPECT_EQ(prevMem->text(), line);
  EXPECT_EQ(current->getErrorCnt(), 1);
  EXPECT_EQ(prev->getErrorCnt(), 1);
  EXPECT_THROW(FileLogger(std::make_shared<MemoryTextStream>("cp1252")), UsageError);

  // The form is a process-wide setting, read when a logger is made. It has to go back to Current
  // below, or later tests would build loggers of the older form.
  SetLoggerForm(LoggerForm::Older);
  auto mem2 = std::make_shared<MemoryTextStream>();
  auto older = std::make_shared<FileLogger>(mem2);
  older->info("plain");
  EXPECT_EQ(mem2->text(), "plain\n");
  EXPECT_EQ(older->getErrorCnt(), 0);
  EXPECT_NO_THROW(FileLogger(std::make_shared<MemoryTextStream>("CP1252")));
  EXPECT_THROW(FileLogger(std::make_shared<MemoryTextStream>("latin-1")), UsageError);
  // The older HTML logger takes an encoding that the older FileLogger refuses just above, so the
  // two have separate checks.
  EXPECT_NO_THROW(HTMLFileLogger(std::make_shared<MemoryTextStream>("latin-1")));
  SetLoggerForm(LoggerForm::Current);
  EXPECT_THROW(HTMLFileLogger(std::make_shared<MemoryTextStream>("latin-1")), UsageError);
}

// Each misuse must throw before any output. setFile() is refused twice for different reasons,
// first because the indent isn't 0, then because of the encoding; once both are in order the next
// line goes to the new stream alone.
TEST(LoggerSinks, UsageErrorsWriteNothing) {
  Logger bare;
  EXPECT_THROW(bare.info("x"), UsageError);
  EXPECT_THROW(BaseFileLogger(std::make_shared<MemoryTextStream>("ascii")), UsageError);
  std::shared_ptr<MemoryTextStream> mem;
  auto log = MemLogger(mem);
  log->inc();
  EXPECT_THROW(log->setFile(std::make_shared<MemoryTextStream>()), UsageError);
  log->dec();
  EXPECT_THROW(log->setFile(std::make_shared<MemoryTextStream>("utf-16")), UsageError);
  auto other = std::make_shared<MemoryTextStream>("UTF-8");
  log->setFile(other);
  log->info("moved");
  EXPECT_EQ(mem->text(), "");
  EXPECT_EQ(other->text(), "moved\n");
  EXPECT_THROW(NamedFileLogger(LogOutPath("no/such/dir/x.txt")), OSError);
}

// One object serves as both kinds of sink and fails in both roles, so the difference in outcome
// comes from the logger class. A stream logger lets the error through; a text control logger
// swallows it and still counts the message.
TEST(LoggerSinks, StreamFailuresReachTheCallerTextControlFailuresDoNot) {
  struct Broken : TextStream, TextControl {
    void write(std::string_view) override { throw OSError("disk full"); }
    void AppendText(std::string_view) override { throw std::runtime_error("window gone"); }
  };
  auto broken = std::make_shared<Broken>();
  auto stream = std::make_shared<BaseFileLogger>(broken);
  EXPECT_THROW(stream->info("x"), OSError);
  auto control = std::make_shared<MultiLineTextControlLogger>(broken);
  EXPECT_NO_THROW(control->error("x"));
  EXPECT_EQ(control->getErrorCnt(), 1);

  struct Pane : TextControl {
    std::string text;
    void AppendText(std::string_view t) override { text += t; }
  };
  auto pane = std::make_shared<Pane>();
  MultiLineTextControlLogger(pane).warning("careful", 1);
  EXPECT_EQ(pane->text, "\tWARNING: careful\n");
}

TEST(LoggerSinks, BufferedFileRewritesEverythingOnEachFlushAndOnRelease) {
  const std::string path = LogOutPath("buffered.txt");
  // A file left by an earlier run would defeat the check below that nothing exists before the
  // first flush.
  std::remove(path.c_str());
  {
    auto log = std::make_shared<BufferedNamedFileLogger>(path);
    log->info("one");
    EXPECT_FALSE(std::ifstream(path).good());
    log->flush();
    EXPECT_EQ(ReadLogFile(path), "one\r\n");
    log->info("two");
    log->flush();
    // Each flush writes the whole text so far, so "one" must appear once and not be doubled.
    EXPECT_EQ(ReadLogFile(path), "one\r\ntwo\r\n");
    // Never flushed by hand; releasing the logger at the end of the block has to write it.
    log->info("three");
  }
  EXPECT_EQ(ReadLogFile(path), "one\r\ntwo\r\nthree\r\n");
}

// Planted at a log's name: a link to a file outside, a second name of it, a FIFO no one
// reads. The file outside keeps its content and nothing waits on the FIFO; a log written by
// name gets a file of its own there, a run log passes the name over as a held one.
TEST(LoggerSinks, WhatIsPlantedAtTheNameIsNeverWrittenThrough) {
  enum class Plant { Link, SecondName, Fifo };
  enum class Open { Named, Buffered, RunLog };
  const std::string victim = LogOutPath("victim.txt");
  for (Plant plant : {Plant::Link, Plant::SecondName, Plant::Fifo}) {
    for (Open open : {Open::Named, Open::Buffered, Open::RunLog}) {
      // The number names the failing pair: tens for the plant, units for the way of opening. 12 is
      // a second name met by a run log.
      SCOPED_TRACE(static_cast<int>(plant) * 10 + static_cast<int>(open));
      const std::string path = LogOutPath("planted.log"), second = LogOutPath("planted_2.log");
      // Each round starts with the names free, or making the link or FIFO would fail. Removing a
      // link removes only the link, not the file it leads to.
      for (const std::string& p : {path, second, victim}) std::remove(p.c_str());
      std::ofstream(victim) << "victim";
      const int planted = plant == Plant::Link         ? ::symlink(victim.c_str(), path.c_str())
                          : plant == Plant::SecondName ? ::link(victim.c_str(), path.c_str())
                                                       : ::mkfifo(path.c_str(), 0600);
      ASSERT_EQ(planted, 0);
      std::string taken = path;
      if (open == Open::Named) {
        // The temporary logger is gone at the end of the statement, so its line is in the file
        // when it is read below.
        NamedFileLogger(path).info("line");
      } else if (open == Open::Buffered) {
        BufferedNamedFileLogger log(path);
        log.info("line");
        log.flush();
      } else {
        NamedFileLogger log(RunLog(path), nullptr, true);
        log.info("line");
        taken = log.fileName();
        EXPECT_EQ(taken, second);
      }
      EXPECT_EQ(ReadLogFile(victim), "victim");
      struct stat st {};
      // lstat() looks at the name itself. stat() would follow a link and report the victim, which
      // is a regular file too, and the check would pass wrongly.
      ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // A link count of 1 shows that the log shares no file with the victim, which S_ISREG can't
      // tell for a second name.
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadLogFile(taken), "line\r\n");
    }
  }
  for (const std::string& p : {LogOutPath("planted.log"), LogOutPath("planted_2.log"), victim})
    std::remove(p.c_str());
}

// It has no sink of its own, yet keeps counts and passes messages on, so it can stand in a chain
// without hiding anything from prev.
TEST(LoggerSinks, NullLoggerCountsAndPassesOn) {
  std::shared_ptr<MemoryTextStream> mem;
  auto a = MemLogger(mem);
  auto n = std::make_shared<NullLogger>(a);
  n->warning("w");
  EXPECT_EQ(mem->text(), "WARNING: w\n");
  EXPECT_EQ(n->getWarningCnt(), 1);
  EXPECT_EQ(a->getWarningCnt(), 1);
}

TEST(LoggerSinks, FileExtensions) {
  auto mem = std::make_shared<MemoryTextStream>();
  EXPECT_EQ(BaseFileLogger(mem).fileExtension(), ".txt");
  EXPECT_EQ(NamedFileLogger(LogOutPath("ext.txt")).fileExtension(), ".txt");
  EXPECT_EQ(HTMLFileLogger(mem).fileExtension(), ".htm");
}

// The footer appears when the logger is released, so the text is read after the block. Each indent
// step becomes four &nbsp;, so 1 + 1 gives eight, and 1 - 1 gives none. Message text goes in
// unescaped, as "a<b>" shows. The debug line is written without a setlevel() call, while prev
// drops it at its own threshold.
TEST(LoggerHTML, GoldenHeaderLinesAndFooter) {
  auto mem = std::make_shared<MemoryTextStream>();
  std::shared_ptr<MemoryTextStream> prevMem;
  auto prev = MemLogger(prevMem);
  {
    auto html = std::make_shared<HTMLFileLogger>(mem, prev);
    html->inc();
    html->info("a<b>");
    html->warning("w", 1);
    html->error("e");
    html->debug("d", -1);
    // 25 is refused with an exception, and no "x" may show up in either text.
    EXPECT_THROW(html->_writeLine("x", 0, 25), UsageError);
  }
  EXPECT_EQ(mem->text(),
            "<!DOCTYPE HTML PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
            "<html lang='en'>\n"
            "<head>\n"
            "<style type=\"text/css\">\n"
            "<!--\n"
            "p { margin: 0px;  font-family: sans;}\n"
            "-->\n"
            "</style>\n"
            "</head>\n"
            "<body>\n"
            "<p>&nbsp;&nbsp;&nbsp;&nbsp;a<b><p>\n"
            "<p><font color=\"orange\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
            "WARNING: w</font><p>\n"
            "<p><font color=\"red\">&nbsp;&nbsp;&nbsp;&nbsp;ERROR: e</font><p>\n"
            "<p>DEBUG: d<p>\n"
            "</body>\n"
            "</html>\n");
  // prev got this logger's indent added to the extra indent (and its own indent of 1).
  EXPECT_EQ(prevMem->text(), "\t\ta<b>\n\t\t\tWARNING: w\n\t\tERROR: e\n");
}

// Redirected text is copied raw: no stamp, no indent, no prefix and no trip to prev, though its
// LFs still become CR LF. The notice about the redirection is a normal debug message and gets all
// of these.
TEST(LoggerRedirect, RawTextReachesTheFileAndSkipsPrev) {
  const std::string path = LogOutPath("redirect.txt");
  std::shared_ptr<MemoryTextStream> prevMem;
  auto prev = MemLogger(prevMem);
  prev->setlevel(DEBUG);
  {
    auto log = std::make_shared<NamedFileLogger>(path, prev, true, true);
    log->setClock(std::make_shared<FixedLogClock>(2001, 2, 3, 4, 5, 6));
    log->setlevel(DEBUG);
    log->inc();
    log->redirectStdIO();
    Print("printed");
    std::cout << "via cout " << 42 << std::endl;
    StdErr()->write("err text");
    // Comes while the logger is still alive, so that output after the block no longer goes to it.
    RestoreStdIO();
    log->dec();
  }
  EXPECT_EQ(ReadLogFile(path),
            "2001-02-03 04:05:06 \tDEBUG: Redirecting StdIO to logger\r\n"
            "printed\r\nvia cout 42\r\nerr text");
  // Both loggers are at indent 1 and prev shows a single TAB: here only the extra indent is handed
  // on, whereas the HTML logger adds its own indent as well.
  EXPECT_EQ(prevMem->text(), "\tDEBUG: Redirecting StdIO to logger\n");
  Logger* stack = nullptr;
  NullLogger owned;
  stack = &owned;
  // The NullLogger lives on the stack, with no shared_ptr owning it, and is refused.
  EXPECT_THROW(stack->redirectStdIO(), UsageError);
}

// C-level writes and child processes reach the log file too, between the logger's own lines;
// afterwards the descriptors are the originals again.
TEST(LoggerRedirect, DescriptorsFollowIntoTheFileAndComeBack) {
  const std::string path = LogOutPath("redirect_fd.txt");
  struct stat before1 {}, before2 {}, after1 {}, after2 {};
  // The inode numbers tell which file descriptors 1 and 2 lead to, so comparing them before and
  // after shows whether they came back.
  ASSERT_EQ(::fstat(1, &before1), 0);
  ASSERT_EQ(::fstat(2, &before2), 0);
  {
    auto log = std::make_shared<NamedFileLogger>(path, nullptr, true);
    log->setlevel(DEBUG);
    log->redirectStdIO();
    std::printf("printf %d\n", 7);
    // stdout may hold the text in its buffer. Without the flush it could reach the file after
    // "line", or only after the descriptors are back.
    std::fflush(stdout);
    log->info("line");
    ASSERT_EQ(::write(1, "raw out\n", 8), 8);
    ASSERT_EQ(::write(2, "raw err\n", 8), 8);
    // The shell inherits descriptors 1 and 2, so its output lands in the log only if the
    // descriptors themselves were moved, not just the C++ streams.
    ASSERT_EQ(std::system("echo child"), 0);
    // It has no LF, so the notice printed next continues the same line: "unflushednotice".
    std::fprintf(stderr, "unflushed");
    Print("notice");
    RestoreStdIO();
    // Ending the redirection leaves the logger's own file open, so this line must still arrive
    // there.
    log->info("after");
  }
  ASSERT_EQ(::fstat(1, &after1), 0);
  ASSERT_EQ(::fstat(2, &after2), 0);
  EXPECT_EQ(before1.st_ino, after1.st_ino);
  EXPECT_EQ(before2.st_ino, after2.st_ino);
  // Raw bytes go unchanged (LF), the logger's lines in text mode (CR LF).
  EXPECT_EQ(ReadLogFile(path),
            "DEBUG: Redirecting StdIO to logger\r\n"
            "printf 7\nline\r\nraw out\nraw err\nchild\nunflushednotice\r\nafter\r\n");
  // A logger without a file of its own leaves the descriptors alone.
  auto mem = std::make_shared<MemoryTextStream>();
  auto memLog = std::make_shared<BaseFileLogger>(mem);
  memLog->redirectStdIO();
  struct stat during {};
  ASSERT_EQ(::fstat(1, &during), 0);
  EXPECT_EQ(during.st_ino, before1.st_ino);
  Print("kept");
  RestoreStdIO();
  EXPECT_EQ(mem->text(), "kept\n");
}

// CR and LF each turn into a backslash and a letter, so a message from outside can't begin a line
// that looks like the logger's own. Other control characters stay: the second case needs its
// length of 4 because a plain C string would end at the NUL.
TEST(LoggerText, LineBreaksOfOutsideTextAreEscaped) {
  EXPECT_EQ(EscapeLineBreaks("a\r\nERROR: forged\nb\rc"), "a\\r\\nERROR: forged\\nb\\rc");
  EXPECT_EQ(EscapeLineBreaks(std::string("x\0y\t", 4)), std::string("x\0y\t", 4));
}

// Eight threads write 10000 lines each, half warnings and half errors, so each count must be
// exactly 40000. A lost update in the counters or a torn line in the file would show up.
TEST(LoggerThreads, ConcurrentLinesStayWholeAndCountsExact) {
  const std::string path = LogOutPath("threads.txt");
  auto prev = std::make_shared<NullLogger>();
  constexpr int kThreads = 8, kLines = 10000;
  {
    auto log = std::make_shared<NamedFileLogger>(path, prev);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          if (i % 2)
            log->error("thread " + std::to_string(t) + " line " + std::to_string(i), 1);
          else
            log->warning("thread " + std::to_string(t) + " line " + std::to_string(i), 1);
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log->getErrorCnt(), kThreads * kLines / 2);
    EXPECT_EQ(log->getWarningCnt(), kThreads * kLines / 2);
  }
  EXPECT_EQ(prev->getErrorCnt(), kThreads * kLines / 2);
  std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
  std::istringstream in(ReadLogFile(path));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    // getline() cuts at the LF, so the CR of each line end is left as the last character.
    ASSERT_EQ(line.back(), '\r');
    int t = -1, i = -1;
    char kind[16] = {};
    // The width of 15 leaves room for the closing NUL in kind. Two lines mixed together would not
    // give all three fields.
    ASSERT_EQ(std::sscanf(line.c_str(), "\t%15[A-Z]: thread %d line %d\r", kind, &t, &i), 3)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(std::string(kind), i % 2 ? "ERROR" : "WARNING");
    // Lines of different threads may interleave freely, but within one thread the numbers must
    // rise by one, so a lost, doubled or swapped line fails here.
    EXPECT_EQ(i, next[t]);
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Two runs at once (two processes) each keep a whole log of their own; a log no living run
// holds is rewritten by the next.
TEST(LoggerRunLog, RunsAtOnceKeepTheirOwnFiles) {
  const std::string path = LogOutPath("run.log"), second = LogOutPath("run_2.log");
  std::remove(path.c_str());
  std::remove(second.c_str());
  std::ofstream(path) << "a finished run\n";
  constexpr int kLines = 2000;
  // Two pipes order the processes: "ready" says the child holds its log, "go" says the parent
  // holds its own. Both logs are thus open at once before either writes its numbered lines.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code carries the result to the parent: 0 for the expected name, 2 for another name,
    // 1 for an exception or a failed pipe. _exit() then keeps the child from running the rest of
    // the tests or the parent's exit handlers.
    int code = 1;
    try {
      NamedFileLogger log(RunLog(path), nullptr, true);
      char c = 0;
      if (::write(ready[1], "r", 1) == 1 && ::read(go[0], &c, 1) == 1) {
        for (int i = 0; i < kLines; ++i) log.info("child " + std::to_string(i));
        code = log.fileName() == path ? 0 : 2;
      }
    } catch (...) {
    }
    ::_exit(code);
  }
  char c = 0;
  // Blocks until the child has taken the first name; otherwise the parent might get it and the
  // expected names would be swapped.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  {
    NamedFileLogger log(RunLog(path), nullptr, true);
    EXPECT_EQ(log.fileName(), second);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    for (int i = 0; i < kLines; ++i) log.info("parent " + std::to_string(i));
    int status = 0;
    // Waiting inside the block keeps the parent's log held until the child is done, and makes the
    // child's file complete before it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  // Builds the whole expected file, so the comparison finds lines from the other process, gaps and
  // leftovers of "a finished run" alike.
  auto lines = [&](const std::string& who) {
    std::string s;
    for (int i = 0; i < kLines; ++i) s += who + " " + std::to_string(i) + "\r\n";
    return s;
  };
  EXPECT_EQ(ReadLogFile(path), lines("child"));
  EXPECT_EQ(ReadLogFile(second), lines("parent"));
  // No one holds them now: the next run takes the first name again and rewrites it.
  {
    NamedFileLogger log(RunLog(path), nullptr, true);
    EXPECT_EQ(log.fileName(), path);
    log.info("next");
  }
  EXPECT_EQ(ReadLogFile(path), "next\r\n");
}

// A run log in a folder the caller holds open: the name is taken in that folder, whatever
// its path's folder part names meanwhile, and a link or second name planted there is passed
// over, the file it leads to keeping its content.
TEST(LoggerRunLog, InAHeldFolderAPlantedNameIsPassedOver) {
  // Three names in one folder: the file to be kept, the name with the plant, and the next name
  // that the run log should fall back to.
  const std::string target = LogOutPath("planted_target.txt"), path = LogOutPath("planted.log");
  const std::string second = LogOutPath("planted_2.log");
  const struct {
    const char* what;
    // symlink() and link() take their arguments in the same order, existing file first, so one
    // table can drive both.
    int (*plant)(const char* target, const char* path);
  } plants[] = {{"symbolic link", ::symlink}, {"hard link", ::link}};
  const int folder = ::open(ZYN_TEST_OUTPUT_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const auto& plant : plants) {
    for (const std::string& p : {path, second}) std::remove(p.c_str());
    std::ofstream(target) << "keep";
    ASSERT_EQ(plant.plant(target.c_str(), path.c_str()), 0) << plant.what;
    {
      // The path's folder part is only what path() shows: the held folder is written.
      NamedFileLogger log(TextFile::OpenRunLog(folder, "elsewhere/logger_planted.log"), nullptr,
                          true);
      log.info("line");
      // The number goes before the extension, and the reported name keeps the folder part it was
      // given, although the file is really opened in the held folder.
      EXPECT_EQ(log.fileName(), "elsewhere/logger_planted_2.log") << plant.what;
    }
    EXPECT_EQ(ReadLogFile(target), "keep") << plant.what;
    EXPECT_EQ(ReadLogFile(second), "line\r\n") << plant.what;
  }
  ::close(folder);
  for (const std::string& p : {path, second, target}) std::remove(p.c_str());
}

// The cases show three decimals below 1, two from 1.00 to 99.90 and one at 250. Values are
// rounded, not cut: 12.3456 gives 12.35.
TEST(LoggerTimer, TextPrecisionFollowsTheMagnitude) {
  const struct {
    double s;
    const char* text;
  } cases[] = {{0.5, "0.500"}, {0.0004, "0.000"}, {12.3456, "12.35"},
               {1.0, "1.00"},  {99.9, "99.90"},   {250, "250.0"}};
  for (const auto& c : cases) EXPECT_EQ(Timer::Text(c.s), c.text);
  Timer t;
  EXPECT_GE(t.diff(), 0.0);
}

// ZYN_FROZEN overrides the packaged test: "0" gives a console logger, chained to a second one when
// asked, and "1" sends the standard streams into the file.
TEST(LoggerConsole, SetupFollowsThePackagedTest) {
  const std::string path = LogOutPath("console.txt");
  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  ::setenv("ZYN_FROZEN", "0", 1);
  EXPECT_FALSE(IsFrozen());
  {
    auto log = SetupConsoleLogger(path, true);
    log->debug("to both");
    ASSERT_NE(log->prev(), nullptr);
    EXPECT_EQ(log->prev()->level(), DEBUG);
    EXPECT_EQ(out->text(), "DEBUG: to both\n");
  }
  EXPECT_EQ(ReadLogFile(path), "DEBUG: to both\r\n");
  // Without the second argument there is no chain, so nothing is passed on to another logger.
  EXPECT_EQ(SetupConsoleLogger(path)->prev(), nullptr);

  ::setenv("ZYN_FROZEN", "1", 1);
  EXPECT_TRUE(IsFrozen());
  {
    auto log = SetupConsoleLogger(path);
    Print("notice");
    RestoreStdIO();
  }
  // The file holds only this block's lines; the "to both" line of the earlier logger at the same
  // path is gone.
  EXPECT_EQ(ReadLogFile(path), "DEBUG: Redirecting StdIO to logger\r\nnotice\r\n");
  ::unsetenv("ZYN_FROZEN");
  // The test executable lives in a build tree: it runs from its sources.
  EXPECT_FALSE(IsFrozen());
  // Drops the memory stream set at the start, so later tests print to the real standard output
  // again.
  RestoreStdIO();
}

TEST(LoggerLevelChecker, ReportsIndentDifferences) {
  auto out = std::make_shared<MemoryTextStream>();
  auto err = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  SetStdErr(err);
  // A NullLogger is enough, since it keeps an indent like the others and writes nothing that would
  // mix with the checker's lines.
  auto log = std::make_shared<NullLogger>();
  { LogLevelChecker ok(log, "balanced"); }
  {
    LogLevelChecker bad(log, "step");
    // Raises the indent and never lowers it, so the checker finds 1 instead of 0 when it goes out
    // of scope. The summary line goes to standard output in both cases; the failure line goes to
    // standard error only for this one.
    log->inc();
  }
  RestoreStdIO();
  EXPECT_EQ(out->text(), "LogLevelChecker balanced: indent 0 -> 0\nLogLevelChecker step: indent 0 -> 1\n");
  EXPECT_EQ(err->text(), "LogLevelChecker step failed: indent was 0, is 1\n");
}

}  // namespace
}  // namespace zyn
