/*
 * Turns the text of a URL into scheme, host, port, path and fragment, and puts these back together
 * as text. Parse strips blanks at both ends, then takes off the scheme, the fragment and the
 * authority in that order; what is left is the path, which Normalise clears of dot segments.
 * KindOf decides whether a prefix counts as a scheme and, through SchemeKind, whether a path may
 * stand without a leading slash. Parse has no failure result: a prefix that is no known scheme
 * simply stays in the path.
 */
#include "xml/TN_URL.h"

#include <algorithm>

#include "runtime/TNKString.h"
#include "runtime/TransService.h"

namespace {

bool SameText(std::u16string_view a, std::u16string_view b) {
  return TNK::String::Compare(TNK::WString(a), TNK::WString(b)) == 0;
}

int KindOf(std::u16string_view scheme) {
  if (scheme.empty()) return TN_URL::kOther;  // an unset URI, asked for at every write
  // The index of a name is returned as its Kind, so the order here must stay that of the enum in
  // the header.
  static constexpr std::u16string_view kNames[] = {u"file", u"http", u"https", u"ftp", u"cid"};
  // Every value's IsSet asks. Units below 0x80 but NUL map to lower case as ASCII does, and
  // the names hold no others: such a scheme compares without the general case mapping.
  bool ascii = TNK::TransService::Instance() != nullptr;
  for (size_t i = 0; ascii && i < scheme.size(); ++i) ascii = scheme[i] != 0 && scheme[i] < 0x80;
  for (int k = 0; k < 5; ++k) {
    if (!ascii) {
      if (SameText(scheme, kNames[k])) return k;
      continue;
    }
    if (scheme.size() != kNames[k].size()) continue;
    size_t i = 0;
    while (i < scheme.size() &&
           (scheme[i] >= u'A' && scheme[i] <= u'Z' ? scheme[i] + 0x20 : scheme[i]) == kNames[k][i])
      ++i;
    if (i == scheme.size()) return k;
  }
  return TN_URL::kOther;
}

// Leading white space, a sign, digits up to the first other character; none give 0.
int32_t PortValue(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t v = 0;
  // The cap of one past INT32_MAX keeps v * 10 from overflowing on long digit runs and still lets
  // "-2147483648" through; "99999999999" ends as 2147483647.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
    v = std::min<int64_t>(v * 10 + (text[i] - u'0'), 2147483648LL);
  return static_cast<int32_t>(std::clamp<int64_t>(negative ? -v : v, INT32_MIN, INT32_MAX));
}

void Normalise(std::u16string& path) {
  for (size_t at; (at = path.find(u"/./")) != std::u16string::npos;) path.replace(at, 3, u"/");
  // Each ".." takes the segment before it along: in "/a/b/../c" `at` is 4 and `cut` is 2, so five
  // characters go and "/a/c" remains. With no segment before it, "/../x" becomes "/x".
  for (size_t at; (at = path.find(u"/../")) != std::u16string::npos;) {
    size_t cut = at == 0 ? std::u16string::npos : path.rfind(u'/', at - 1);
    if (cut == std::u16string::npos)
      path.erase(0, at + 3);
    else
      path.erase(cut, at + 3 - cut);
  }
}

}  // namespace

TN_URL TN_URL::Parse(std::u16string_view text) {
  TN_URL url;
  size_t n = text.size();
  while (n > 0 && text[n - 1] <= 0x20) --n;
  size_t s = 0;
  while (s < n && text[s] <= 0x20) ++s;
  if (text.substr(s, n - s).substr(0, 4) == u"url:") s += 4;

  if (s < n && text[s] != u'#') {
    for (size_t i = s; i < n; ++i) {
      if (text[i] == u'/') break;
      if (text[i] == u':') {
        std::u16string_view candidate = text.substr(s, i - s);
        if (KindOf(candidate) != kOther) {
          url.scheme = std::u16string(candidate);
          s = i + 1;
        }
        break;
      }
    }
  }
  if (url.scheme.empty()) url.scheme = u"file";

  size_t hash = text.substr(0, n).find(u'#', s);
  if (hash != std::u16string_view::npos) {
    url.fragment = std::u16string(text.substr(hash + 1, n - hash - 1));
    n = hash;
  }

  if (n >= s + 2 && text[s] == u'/' && text[s + 1] == u'/') {
    // The authority ends at the first "/" before the fragment.
    const std::u16string_view body = text.substr(0, n);
    const size_t a = s + 2;
    size_t e = body.find(u'/', a);
    if (e == std::u16string_view::npos) e = n;
    size_t c = body.find(u':', a);
    if (c == std::u16string_view::npos || c >= e) {
      url.host = std::u16string(body.substr(a, e - a));
    } else {
      // An empty port, as in "//host:/", gives 0 and not -1; ToString writes neither.
      url.port = PortValue(body.substr(c + 1, e - c - 1));
      if (c > a) url.host = std::u16string(body.substr(a, c - a));
    }
    s = e;
  }

  std::u16string_view rest = s < n ? text.substr(s, n - s) : std::u16string_view();
  if (!rest.empty() && rest[0] == u'/')
    url.path = std::u16string(rest);
  else if (url.SchemeKind() == kCid)
    url.path = std::u16string(rest);
  else
    url.path = u"/" + std::u16string(rest);
  // Only a cid URL with nothing left for the path arrives here with an empty one.
  if (url.path.empty()) url.path = u"/";
  Normalise(url.path);
  return url;
}

std::u16string TN_URL::ToString() const {
  std::u16string out = scheme + u":";
  if (!host.empty()) {
    out += u"//" + host;
    if (port > 0) {
      std::string digits = std::to_string(port);
      out += u":" + std::u16string(digits.begin(), digits.end());
    }
  } else if (SchemeKind() != kCid) {
    out += u"//";
  }
  out += path;
  if (!fragment.empty()) out += u"#" + fragment;
  return out;
}

int TN_URL::SchemeKind() const { return KindOf(scheme); }

bool TN_URL::operator==(const TN_URL& other) const {
  return SameText(scheme, other.scheme) && SameText(host, other.host) &&
         SameText(path, other.path) && SameText(fragment, other.fragment) && port == other.port;
}
