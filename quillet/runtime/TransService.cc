/*
 * Maps encoding names and code page numbers to each other and creates transcoders for them.
 * Lookups by name upper-case it first, search the built-in table shared by the process, and go to
 * the platform hooks only when that misses. Win32TransService answers those hooks from codePages_,
 * which its constructors fill from an optional comma-separated text file. Constructing a service
 * also fills the built-in table, so lookups belong after that; Start does it once for the service
 * that Instance returns. Win32LCPTranscoder uses neither table and converts through String's ANSI
 * code page functions.
 */
#include "runtime/TransService.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "runtime/TNKString.h"

namespace TNK {

namespace {

constexpr std::size_t kNameLimit = 1024;
constexpr std::size_t kTranscoderNameLimit = 2048;
// Answer of the code lookups when a name is unknown or too long.
constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;

NameTable& NameTableStorage() {
  static NameTable* table = new NameTable;  // lives for the process
  return *table;
}

// Case mapping of the whole BMP without touching the process locale.
locale_t CaseLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // newlocale returns null when the host lacks C.UTF-8; the plain "C" locale then stands in.
    return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return locale;
}

WChar ToUpper(WChar c) {
  // A surrogate is half of a character, so it passes unchanged and pairs stay intact.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wint_t u = towupper_l(c, CaseLocale());
  // A mapping outside the BMP would not fit one unit, so the original is kept; case mapping
  // therefore never changes a text's length.
  return u <= 0xFFFF ? static_cast<WChar>(u) : c;
}

WChar ToLower(WChar c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wint_t l = towlower_l(c, CaseLocale());
  return l <= 0xFFFF ? static_cast<WChar>(l) : c;
}

WString FromUtf8(const std::string& text) {
  UTF8Transcoder utf8(u"UTF-8", 256);
  // One unit per byte is enough: sequences of one to three bytes give one unit, and four bytes
  // give two. The string is cut to the real count afterwards.
  WString out(text.size(), u'\0');
  std::uint32_t eaten = 0;
  std::uint32_t n = utf8.TranscodeFrom(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       static_cast<std::uint32_t>(text.size()), out.data(),
                                       static_cast<std::uint32_t>(out.size()), eaten, nullptr);
  out.resize(n);
  return out;
}

bool ReadNumber(const std::string& field, std::uint32_t& value) {
  if (field.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(field.c_str(), &end, 10);
  // strtoul stops at the first character it cannot use, so "12x" leaves end at the x and is
  // refused. The range test matters where unsigned long has 64 bits. On failure value stays
  // untouched.
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// ---- TransService

TransService::TransService() { FillNameTable(); }

TransService::~TransService() = default;

namespace {
std::atomic<TransService*> theService{nullptr};
}  // namespace

// A caller that comes before the start-up gets the service without the rest of the start-up,
// so that reaching the service never adopts the caller's thread as the runtime's main thread.
TransService* TransService::Instance() {
  // The acquire load pairs with the release store in Start, so a non-null pointer leads to a fully
  // constructed service.
  if (TransService* service = theService.load(std::memory_order_acquire)) return service;
  Start();
  return theService.load(std::memory_order_acquire);
}

void TransService::Start() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, which is why Instance can load the
  // pointer right after Start. If the constructor throws, the flag stays open and a later call
  // tries again.
  std::call_once(once, [] {
    theService.store(new Win32TransService(), std::memory_order_release);  // lives for the process
  });
}

const NameTable& TransService::Names() { return NameTableStorage(); }

// Runs from each service constructor but fills the table only once. Lookups take no lock, so the
// table must not change after this. Keys have to be in upper case, because names are upper-cased
// before the search.
void TransService::FillNameTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    NameTable& table = NameTableStorage();
    auto add = [&table](const WString& key, std::unique_ptr<ENameMap> entry) {
      // try_emplace keeps the first entry when a key is repeated.
      table.try_emplace(key, std::move(entry));
    };
    auto plain = [&add](const WString& key, std::uint32_t code, auto* type,
                        const WString& stored = {}) {
      using T = std::remove_pointer_t<decltype(type)>;
      add(key, std::make_unique<ENameMapFor<T>>(stored.empty() ? key : stored, code));
    };
    auto utf16 = [&add](const WString& key, std::uint32_t code, bool bigEndian) {
      add(key, std::make_unique<EEndianNameMapFor<UTF16Transcoder>>(key, code, bigEndian));
    };
    // These null pointers only carry a type for plain to deduce; they are never dereferenced.
    UTF8Transcoder* utf8 = nullptr;
    ISO88591Transcoder* latin1 = nullptr;
    MacRomanTranscoder* mac = nullptr;
    Win1252Transcoder* win1252 = nullptr;
    plain(u"UTF-8", 65001, utf8);
    plain(u"UTF8", 65001, utf8);
    for (const char16_t* key :
         {u"ISO-8859-1", u"ISO_8859-1", u"IBM-819", u"IBM819", u"LATIN1", u"LATIN-1", u"LATIN_1"})
      plain(key, 28591, latin1);
    // Names without a byte order share code 1205 and are entered as not big-endian; the explicit
    // forms below have codes of their own.
    for (const char16_t* key : {u"UTF-16", u"UCS2", u"IBM1200", u"IBM-1200", u"UTF16"})
      utf16(key, 1205, false);
    utf16(u"UTF-16 (BE)", 1200, true);
    utf16(u"UTF-16BE", 1200, true);
    utf16(u"UTF-16 (LE)", 1202, false);
    utf16(u"UTF-16LE", 1202, false);
    plain(u"ISO8850-1", 10000, mac);
    // The entry stores a mixed-case name, while the key stays in upper case for the search.
    plain(u"MACROMAN", 10000, mac, u"MacRoman");
    plain(u"MACSTANDARD", 10000, mac, u"MacStandard");
    plain(u"WINDOWS-1252", 1252, win1252);
  });
}

// The limit counts UTF-16 units and is inclusive: 1024 units pass kNameLimit, 1025 give nullopt.
std::optional<WString> TransService::UpperName(const WString& name, std::size_t limit) const {
  if (name.size() > limit) return std::nullopt;
  WString upper = name;
  UpperCase(upper);
  return upper;
}

std::optional<WString> TransService::NameForCode(std::uint32_t code) const {
  // Several keys share a code, so the name returned is that of the first match in the table's
  // iteration order. Built-in entries win over platform ones.
  for (const auto& [key, entry] : Names())
    if (entry->Code() == code) return entry->Name();
  return PlatformNameForCode(code);
}

std::uint32_t TransService::CodeForName(const WString& name) const {
  std::optional<WString> upper = UpperName(name, kNameLimit);
  if (!upper) return kNoCode;
  auto it = Names().find(*upper);
  if (it != Names().end()) return it->second->Code();
  // The hook gets the name as the caller wrote it; Win32TransService upper-cases it again in Find.
  return PlatformCodeForName(name);
}

bool TransService::IsSupportedCode(std::uint32_t code) const {
  for (const auto& [key, entry] : Names())
    if (entry->Code() == code) return true;
  return PlatformIsSupportedCode(code);
}

bool TransService::IsSupportedName(const WString& name) const {
  std::optional<WString> upper = UpperName(name, kNameLimit);
  if (!upper) return false;
  if (Names().count(*upper)) return true;
  return PlatformIsSupportedName(name);
}

std::optional<WString> TransService::LocalCodePageName() const {
  return NameForCode(LocalCodePage());
}

Transcoder* TransService::NewTranscoderFor(const WString& name, int& status,
                                           std::uint32_t blockSize) const {
  std::optional<WString> upper = UpperName(name, kTranscoderNameLimit);
  if (!upper) {
    status = kTranscoderFailure;
    return nullptr;
  }
  auto it = Names().find(*upper);
  if (it == Names().end()) {
    // On failure the status set by the hook stands, which lets the caller tell an unknown encoding
    // from one that could not be created.
    Transcoder* t = NewPlatformTranscoder(name, status, blockSize);
    if (t) status = kTranscoderOk;
    return t;
  }
  Transcoder* t = it->second->NewTranscoder(blockSize);
  status = t ? kTranscoderOk : kTranscoderFailure;
  return t;
}

// ---- Win32TransService

Win32TransService::Win32TransService(const std::string& charsetTable) {
  if (!charsetTable.empty()) ReadCharsetTable(charsetTable);
}

// With the variable unset or empty, codePages_ stays empty and only the built-in names are known.
Win32TransService::Win32TransService() {
  const char* path = std::getenv("QUILLET_CHARSETS");
  if (path && *path) ReadCharsetTable(path);
}

// Each row holds a name, a code page, an internet encoding and an optional alias target. Given
// "X,1252,1252" and "Y,,,x", and a code page that IsValidCodePage accepts, X is entered as a
// charset and Y as an alias with X's numbers. A file that cannot be opened adds nothing and
// reports nothing.
void Win32TransService::ReadCharsetTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  struct Row {
    WString name;
    std::string codePage, internetEncoding;
    WString aliasFor;
  };
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(Trim(f));
    // Pads short rows, so that reading fields[3] is valid: "X,1,2" splits into three fields, as
    // does "X,1,2,". Extra fields are dropped.
    fields.resize(4);
    if (fields[0].empty()) continue;
    try {
      Row row{FromUtf8(fields[0]), fields[1], fields[2], FromUtf8(fields[3])};
      UpperCase(row.name);
      UpperCase(row.aliasFor);
      // A longer key could never match, because Find cuts the name it looks for to this length.
      if (row.name.size() > kNameLimit) continue;
      rows.push_back(std::move(row));
    } catch (const Exception&) {
      // A row that is not UTF-8 is skipped like an unreadable registry key.
    }
  }
  // Charsets first, then the aliases that point at them.
  for (const Row& row : rows) {
    std::uint32_t codePage, internetEncoding;
    // Alias rows are left to the second pass, so they may stand before their target in the file.
    // The number fields of an alias row are ignored.
    if (!row.aliasFor.empty() || !ReadNumber(row.codePage, codePage) ||
        !ReadNumber(row.internetEncoding, internetEncoding) || !IsValidCodePage(codePage))
      continue;
    // The first row of a name wins over later duplicates.
    codePages_.try_emplace(row.name, CPMapEntry{row.name, std::nullopt, codePage, internetEncoding});
  }
  for (const Row& row : rows) {
    if (row.aliasFor.empty()) continue;
    auto target = codePages_.find(row.aliasFor);
    // Drops aliases with an unknown target and aliases of themselves. An alias may point at
    // another alias only if that one was entered earlier in this pass.
    if (target == codePages_.end() || target->second.name == row.name) continue;
    // The numbers are copied from the target, so a lookup by alias needs no second search.
    CPMapEntry alias{row.name, target->second.name, target->second.codePage,
                     target->second.internetEncoding};
    codePages_.try_emplace(row.name, std::move(alias));
  }
}

const Win32TransService::CPMapEntry* Win32TransService::Find(const WString& name) const {
  WString upper = name.substr(0, kNameLimit);
  UpperCase(upper);
  auto it = codePages_.find(upper);
  return it == codePages_.end() ? nullptr : &it->second;
}

int Win32TransService::CompareNoCase(const WString& a, const WString& b) const {
  return CompareNoCaseN(a, b, std::max(a.size(), b.size()));
}

// A string that has ended reads as 0, so the shorter one sorts first: "AB" against "abc" is equal
// for two units, then gives 0 - 99 = -99. Two zeros together end the comparison, so text after a
// shared NUL unit is not compared.
int Win32TransService::CompareNoCaseN(const WString& a, const WString& b, std::size_t n) const {
  for (std::size_t i = 0; i < n; ++i) {
    int ca = i < a.size() ? ToLower(a[i]) : 0, cb = i < b.size() ? ToLower(b[i]) : 0;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

std::uint32_t Win32TransService::LocalCodePage() const { return String::AnsiCodePage(); }

// Uses the same fixed locale as the case mapping, so setlocale has no effect on the answer.
bool Win32TransService::IsSpace(WChar unit) const {
  return iswspace_l(unit, CaseLocale()) != 0;
}

LCPTranscoder* Win32TransService::NewLocalTranscoder() const { return new Win32LCPTranscoder; }

void Win32TransService::UpperCase(WString& text) const {
  for (WChar& c : text) c = ToUpper(c);
}

void Win32TransService::LowerCase(WString& text) const {
  for (WChar& c : text) c = ToLower(c);
}

// The host offers no Unicode normalisation; callers get the "cannot fold" answer.
std::optional<WString> Win32TransService::Precompose(const WString&, std::size_t, bool) const {
  return std::nullopt;
}

std::optional<WString> Win32TransService::Decompose(const WString&, std::size_t, bool) const {
  return std::nullopt;
}

// The caller owns the returned transcoder, which carries the name as requested, even for an alias.
// Only UnsupportedEncodingException becomes a status; other exceptions pass through.
Transcoder* Win32TransService::NewPlatformTranscoder(const WString& name, int& status,
                                                     std::uint32_t blockSize) const {
  const CPMapEntry* entry = Find(name);
  if (!entry) {
    status = kEncodingUnknown;
    return nullptr;
  }
  try {
    return new Win32Transcoder(name, blockSize, entry->codePage, entry->internetEncoding);
  } catch (const UnsupportedEncodingException&) {
    status = kTranscoderFailure;
    return nullptr;
  }
}

std::optional<WString> Win32TransService::PlatformNameForCode(std::uint32_t code) const {
  for (const auto& [key, entry] : codePages_)
    if (entry.codePage == code) return entry.aliasTarget ? *entry.aliasTarget : entry.name;
  return std::nullopt;
}

std::uint32_t Win32TransService::PlatformCodeForName(const WString& name) const {
  const CPMapEntry* entry = Find(name);
  return entry ? entry->codePage : kNoCode;
}

bool Win32TransService::PlatformIsSupportedCode(std::uint32_t code) const {
  for (const auto& [key, entry] : codePages_)
    if (entry.codePage == code) return true;
  return false;
}

bool Win32TransService::PlatformIsSupportedName(const WString& name) const {
  return Find(name) != nullptr;
}

// ---- Local code page

std::size_t Win32LCPTranscoder::WideSizeInBytes(const WChar* text) {
  // Counts the terminator, so an empty string needs 1 byte, while null gives 0.
  return text ? String::ToACP(text).size() + 1 : 0;
}

std::size_t Win32LCPTranscoder::BytesSizeInUnits(const char* text) {
  return text ? String::FromACP(text).size() + 1 : 0;
}

// The capacity leaves out the terminator, so the buffer must hold capacity + 1 bytes. With
// capacity 4 and 6 converted bytes, 4 are copied, the NUL goes to buffer[4], and the result is
// still true. Null text is written as an empty string.
bool Win32LCPTranscoder::WideToBytes(const WChar* text, char* buffer, std::size_t capacity) {
  std::string bytes = text ? String::ToACP(text) : std::string();
  std::size_t n = std::min(bytes.size(), capacity);
  std::memcpy(buffer, bytes.data(), n);
  buffer[n] = '\0';
  return true;
}

// Same contract as WideToBytes, counted in UTF-16 units: room for capacity + 1, with longer text
// cut.
bool Win32LCPTranscoder::BytesToWide(const char* text, WChar* buffer, std::size_t capacity) {
  WString wide = text ? String::FromACP(text) : WString();
  std::size_t n = std::min(wide.size(), capacity);
  std::copy_n(wide.data(), n, buffer);
  buffer[n] = u'\0';
  return true;
}

// The caller frees the result with delete[]; null input gives null, not an empty string.
WChar* Win32LCPTranscoder::BytesToNewWide(const char* text) {
  if (!text) return nullptr;
  WString wide = String::FromACP(text);
  WChar* out = new WChar[wide.size() + 1];
  std::copy_n(wide.c_str(), wide.size() + 1, out);
  return out;
}

char* Win32LCPTranscoder::WideToNewBytes(const WChar* text) {
  if (!text) return nullptr;
  std::string bytes = String::ToACP(text);
  char* out = new char[bytes.size() + 1];
  // The extra byte copies the terminator that c_str() guarantees.
  std::memcpy(out, bytes.c_str(), bytes.size() + 1);
  return out;
}

}  // namespace TNK
