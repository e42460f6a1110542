// PostScript-like dictionary blobs.
#include "support/data/ZynDataPS.h"

#include <algorithm>

namespace zyn {

namespace {
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDelim(char c) {
  return IsWhite(c) || c == '(' || c == ')' || c == '[' || c == ']' || c == '<' || c == '>' || c == '/';
}
bool IsNumChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-'; }

// Deep nesting would exhaust the stack; real dictionaries are a few levels deep.
constexpr int kMaxPSDepth = 200;

// Integer or real of a run of number characters; BlobFormatError when it does not read.
Value ParseNumber(std::string_view word) {
  bool real = word.find('.') != std::string_view::npos;
  std::string w(word);
  size_t used = 0;
  try {
    if (real) {
      double d = std::stod(w, &used);
      if (used == w.size()) return Value(d);
    } else {
      if (w.find('e') == std::string::npos) {
        long long i = std::stoll(w, &used);
        if (used == w.size()) return Value(static_cast<std::int64_t>(i));
      }
    }
  } catch (const std::exception&) {
  }
  throw BlobFormatError("PostScript number does not read: " + w);
}
}  // namespace

PSString::PSString(std::string_view bytes) : TreeVal(Value(""), Base::Text) {
  std::string_view b = bytes;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8Mark_ = true;
    b.remove_prefix(3);
  }
  if (Utf8InvalidAt(b) != std::string::npos) throw TextDecodeError("PostScript string is not UTF-8");
  update(Value(std::string(b)));
}

void BlobPSParser::skipSpace() {
  while (pos_ < data_.size() && IsWhite(data_[pos_])) ++pos_;
}

std::string BlobPSParser::readStringBody() {
  std::string out;
  int level = 0;
  for (;;) {
    if (pos_ >= data_.size()) throw BlobFormatError("PostScript string not closed");
    char c = data_[pos_++];
    if (c == '(') {
      ++level;
      out += c;
    } else if (c == ')') {
      if (level == 0) return out;
      --level;
      out += c;
    } else if (c == '\\') {
      if (pos_ >= data_.size()) throw BlobFormatError("PostScript string not closed");
      char e = data_[pos_];
      if (e >= '0' && e <= '7') {
        int v = 0, n = 0;
        while (n < 3 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7') {
          v = v * 8 + (data_[pos_] - '0');
          ++pos_;
          ++n;
        }
        out += static_cast<char>(v % 256);
      } else if (e == '\\' || e == '(' || e == ')') {
        out += e;
        ++pos_;
      } else {
        throw BlobFormatError(std::string("PostScript string escape \\") + e + " not supported");
      }
    } else {
      out += c;
    }
  }
}

std::pair<BlobPSParser::Token, Value> BlobPSParser::nextToken() {
  skipSpace();
  if (pos_ >= data_.size()) throw BlobFormatError("PostScript data ends where a token is expected");
  char c = data_[pos_];
  auto two = data_.substr(pos_, 2);
  if (two == "<<") {
    pos_ += 2;
    return {Token::DictOpen, Value()};
  }
  if (two == ">>") {
    pos_ += 2;
    return {Token::DictClose, Value()};
  }
  if (c == '<' || c == '>') throw BlobFormatError("PostScript: single angle bracket");
  if (c == '[') {
    ++pos_;
    return {Token::ArrayOpen, Value()};
  }
  if (c == ']') {
    ++pos_;
    return {Token::ArrayClose, Value()};
  }
  if (c == ')') throw BlobFormatError("PostScript: unbalanced closing parenthesis");
  if (c == '(') {
    ++pos_;
    return {Token::String, Value(Bytes(readStringBody()))};
  }
  if (c == '/') {
    size_t start = ++pos_;
    while (pos_ < data_.size() && !IsDelim(data_[pos_])) ++pos_;
    std::string name(data_.substr(start, pos_ - start));
    if (Utf8InvalidAt(name) != std::string::npos) throw TextDecodeError("PostScript name is not UTF-8");
    return {Token::Name, Value(name)};
  }
  size_t start = pos_;
  while (pos_ < data_.size() && !IsDelim(data_[pos_])) ++pos_;
  std::string_view word = data_.substr(start, pos_ - start);
  bool numeric = std::all_of(word.begin(), word.end(), IsNumChar);
  if (numeric) {
    Value v = ParseNumber(word);
    return {v.isReal() ? Token::Real : Token::Integer, v};
  }
  if (word == "null") return {Token::Null, Value()};
  if (word == "true") return {Token::Boolean, Value(true)};
  if (word == "false") return {Token::Boolean, Value(false)};
  throw BlobFormatError("PostScript: unknown word " + std::string(word));
}

BlobPSParser::Read BlobPSParser::readVal(TreeNode* parent, const std::optional<std::string>& key, int depth) {
  if (depth > kMaxPSDepth) throw BlobFormatError("PostScript data nested too deeply");
  auto [token, value] = nextToken();
  Read r;
  switch (token) {
    case Token::DictOpen: {
      TreeItems items;
      for (;;) {
        auto [t, name] = nextToken();
        if (t == Token::DictClose) break;
        if (t != Token::Name) throw BlobFormatError("PostScript dictionary key is not a name");
        Read v = readVal(parent, name.asText(), depth + 1);
        if (v.arrayClose) throw BlobFormatError("PostScript: ] in place of a dictionary value");
        items.emplace_back(name.asText(), std::move(v.entry));
      }
      r.entry = std::make_shared<PSDict>(parent, key.value_or(""), std::move(items));
      return r;
    }
    case Token::ArrayOpen: {
      if (!key) throw BlobFormatError("PostScript array without key");
      std::vector<TreeEntry> entries;
      for (;;) {
        Read v = readVal(parent, std::to_string(entries.size()), depth + 1);
        if (v.arrayClose) break;
        entries.push_back(std::move(v.entry));
      }
      r.entry = std::make_shared<PSArray>(parent, *key, std::move(entries));
      return r;
    }
    case Token::ArrayClose: r.arrayClose = true; return r;
    case Token::DictClose: throw BlobFormatError("PostScript: >> in place of a value");
    case Token::String: r.entry = std::make_shared<PSString>(value.asBytes().data); return r;
    case Token::Real: r.entry = std::make_shared<PSReal>(value); return r;
    case Token::Integer: r.entry = std::make_shared<PSInteger>(value); return r;
    case Token::Null: r.entry = std::make_shared<PSNull>(); return r;
    case Token::Boolean: r.entry = std::make_shared<PSBoolean>(value); return r;
    case Token::Name: r.entry = std::make_shared<PSName>(value); return r;
  }
  throw BlobFormatError("PostScript: unexpected token");
}

Blob_PSDict::Blob_PSDict(TreeNode* parent, std::string key, std::string bytes)
    : BlobBase(parent, std::move(key), std::move(bytes)) {
  BlobPSParser p(bytes_);
  auto r = p.readVal(this, this->key());
  top_ = std::dynamic_pointer_cast<DictWrapper>(r.entry.node);
  if (!top_ || std::dynamic_pointer_cast<ListWrapper>(r.entry.node))
    throw BlobFormatError("PostScript blob does not hold a dictionary");
}

}  // namespace zyn
