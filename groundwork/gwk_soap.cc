/*
 * Calls the operations of a SOAP service from its description and turns the answers into
 * dictionary values. The SoapClient constructor reads the description into a table of types and a
 * list of operations; call() then writes the arguments by that table, sends the envelope and reads
 * the result by the same table. XML names are compared by their local part, without checking
 * namespaces. Both directions limit the nesting depth. When a trace logger is set, requests and
 * answers are logged with the content of the named elements masked. Calls on one client run one at
 * a time.
 */
#include "groundwork/gwk_soap.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>

namespace groundwork {

namespace {

constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Drops the prefix up to the last colon: "soap:Body" and "Body" both give "Body".
std::string Local(const char* qname) {
  const char* colon = std::strrchr(qname, ':');
  return colon ? colon + 1 : qname;
}

bool Is(const pugi::xml_node& n, const char* local) { return Local(n.name()) == local; }

pugi::xml_node Child(const pugi::xml_node& n, const char* local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Is(c, local)) return c;
  // The empty node is a valid result: pugixml answers queries on it with empty results, so calls
  // such as Child(Child(defs, "types"), "schema") need no test in between.
  return {};
}

std::string TextOf(const pugi::xml_node& n) {
  std::string s;
  // Only text directly under the element counts: "a<b>x</b>c" gives "ac". CDATA sections are
  // joined with plain text in document order.
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return s;
}

bool HasElements(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

bool IsNil(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (Local(a.name()) == "nil") return std::strcmp(a.value(), "true") == 0 || std::strcmp(a.value(), "1") == 0;
  return false;
}

// An XML name this writer may use for an element: a record's keys can come from the state
// file, and a key that is not a name would make the request another document.
bool IsElementName(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters, since isalpha() and isdigit() must not get a negative char. Bytes from
    // 0x80 up pass, so UTF-8 letters are allowed. "a-1" is a name, "2nd" is not, and a colon is
    // refused, so a key cannot bring its own prefix.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool start = std::isalpha(c) || c == '_' || c >= 0x80;
    if (i == 0 ? !start : !(start || std::isdigit(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

// The named types of the service description. Built-in types such as "long" are not in the table,
// so find() gives null for them and read() falls back to readScalar().
struct SoapTypes {
  struct Field {
    std::string name, type;
    bool repeated = false;
  };
  struct Type {
    std::vector<Field> fields;
    bool list = false;  // one repeated element: the entries of a list
    const Field* field(const std::string& name) const {
      for (const Field& f : fields)
        if (f.name == name) return &f;
      return nullptr;
    }
  };
  std::map<std::string, Type> types;

  const Type* find(const std::string& name) const {
    auto it = types.find(name);
    return it == types.end() ? nullptr : &it->second;
  }

  static Type Read(const pugi::xml_node& complexType) {
    Type t;
    pugi::xml_node seq = Child(complexType, "sequence");
    // A type with neither group ends up with no fields, because the loop over an empty node does
    // not run.
    if (!seq) seq = Child(complexType, "all");
    for (pugi::xml_node e = seq.first_child(); e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element || !Is(e, "element")) continue;
      const std::string max = e.attribute("maxOccurs").value();
      // A missing maxOccurs, "0" and "1" mean a single element; "unbounded" or a number such as
      // "5" means a repeated one. The prefix of the type is dropped, so "tns:Item" is later found
      // as "Item".
      t.fields.push_back({e.attribute("name").value(), Local(e.attribute("type").value()),
                          max == "unbounded" || (!max.empty() && max != "0" && max != "1")});
    }
    t.list = t.fields.size() == 1 && t.fields[0].repeated;
    return t;
  }

  zyn::Value readScalar(const std::string& type, const pugi::xml_node& n) const {
    // Text that does not fit its declared type is returned as text and not refused. A number must
    // use up the whole text: "12" gives 12, while "12a", " 12" and an integer beyond 64 bits stay
    // text.
    std::string text = TextOf(n);
    if (type == "long" || type == "int" || type == "short" || type == "integer" || type == "byte") {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && p == text.data() + text.size()) return v;
    } else if (type == "boolean") {
      if (text == "true" || text == "1") return true;
      if (text == "false" || text == "0") return false;
    } else if (type == "double" || type == "float" || type == "decimal") {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      if (!text.empty() && end == text.c_str() + text.size()) return d;
    }
    return text;
  }

  static void Put(zyn::Dict& d, const std::string& key, zyn::Value v, bool repeated) {
    zyn::Value* old = d.find(key);
    if (!old) {
      // A field declared as repeated is a list from its first element on, so callers get a list
      // even for one entry. A name not declared so keeps its bare value until it comes again: x,
      // then [x, y], then [x, y, z].
      d.set(key, repeated ? zyn::Value(zyn::List{std::move(v)}) : std::move(v));
    } else if (old->isList() && repeated) {
      old->asList().push_back(std::move(v));
    } else if (old->isList() && old->asList().size() > 0 && !repeated) {
      old->asList().push_back(std::move(v));
    } else {
      *old = zyn::List{std::move(*old), std::move(v)};
    }
  }

  zyn::Value read(const pugi::xml_node& n, const std::string& typeName, std::size_t depth) const {
    if (depth > kMaxSoapDepth) throw SoapError("the answer is nested too deeply");
    if (IsNil(n)) return zyn::Value();
    const Type* t = find(typeName);
    if (!t) {
      // A childless element whose type is not in the table is taken as a built-in scalar; one with
      // children, or with no type name, is read by its shape.
      if (!typeName.empty() && !HasElements(n)) return readScalar(typeName, n);
      return readUnknown(n, depth);
    }
    if (t->list) {
      if (!HasElements(n)) {
        std::string text = TextOf(n);
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) return text;  // not a list
        // An element with nothing but white space is an empty list; other text was returned as it
        // stands above.
        return zyn::List{};
      }
      zyn::List items;
      // The entries are taken by position, whatever their element names, and each is read as the
      // type of the single declared field.
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) items.push_back(read(c, t->fields[0].type, depth + 1));
      return items;
    }
    if (!HasElements(n)) {
      std::string text = TextOf(n);
      if (text.find_first_not_of(" \t\r\n") != std::string::npos) return text;
    }
    zyn::Dict d;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const std::string name = Local(c.name());
      const Field* f = t->field(name);
      // An element the type does not declare is kept too, read by its shape, so a field the
      // description lacks still reaches the caller.
      Put(d, name, f ? read(c, f->type, depth + 1) : readUnknown(c, depth + 1), f && f->repeated);
    }
    return d;
  }

  zyn::Value readUnknown(const pugi::xml_node& n, std::size_t depth) const {
    if (depth > kMaxSoapDepth) throw SoapError("the answer is nested too deeply");
    if (IsNil(n)) return zyn::Value();
    // Without a type there is no number or boolean conversion: a leaf "12" stays the text "12".
    if (!HasElements(n)) return TextOf(n);
    zyn::Dict d;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) Put(d, Local(c.name()), readUnknown(c, depth + 1), false);
    return d;
  }

  void write(pugi::xml_node parent, const std::string& name, const zyn::Value& v, const std::string& typeName,
             std::size_t depth) const {
    if (depth > kMaxSoapDepth) throw SoapError("a value is nested too deeply to send");
    if (!IsElementName(name)) throw SoapError("not an element name: " + zyn::QuoteText(name));
    const Type* t = find(typeName);
    // A sequence whose type is not a list becomes one element of the same name per item, so an
    // empty sequence writes nothing. A sequence of a list type goes on to the switch and gets one
    // enclosing element.
    if (v.isSequence() && !(t && t->list)) {  // a repeated element
      for (const zyn::Value& item : v.items()) write(parent, name, item, typeName, depth + 1);
      return;
    }
    pugi::xml_node e = parent.append_child(name.c_str());
    switch (v.kind()) {
      case zyn::Value::Kind::None:
        e.append_attribute("xsi:nil") = "true";
        return;
      case zyn::Value::Kind::Bool:
        e.text() = v.asBool() ? "true" : "false";
        return;
      case zyn::Value::Kind::Int:
        e.text() = std::to_string(v.asInt()).c_str();
        return;
      case zyn::Value::Kind::Real:
        e.text() = zyn::RealRepr(v.asReal()).c_str();
        return;
      case zyn::Value::Kind::Text:
        // c_str() below would cut the text at the NUL and send a shorter value without notice.
        if (v.asText().find('\0') != std::string::npos) throw SoapError("a text holds a NUL");
        e.text() = v.asText().c_str();
        return;
      case zyn::Value::Kind::List:
      case zyn::Value::Kind::Tuple:
        // `t` is not null here: a sequence without a list type has already returned above, and a
        // list type has exactly one field.
        for (const zyn::Value& item : v.items()) write(e, t->fields[0].name, item, t->fields[0].type, depth + 1);
        return;
      case zyn::Value::Kind::Dict:
        for (const auto& [key, value] : v.asDict()) {
          if (!key.isText()) throw SoapError("a record key is not text");
          // Keys the type does not declare are still sent, without a type. IsElementName() checks
          // each key in the nested call.
          const Field* f = t ? t->field(key.asText()) : nullptr;
          write(e, key.asText(), value, f ? f->type : "", depth + 1);
        }
        return;
      default:
        e.text() = v.str().c_str();
    }
  }
};

// Keeps the first four bytes and adds a fixed tail: "abcdefgh" becomes "abcd****".
std::string MaskSecret(const std::string& secret) { return secret.substr(0, 4) + "****"; }

SoapClient::SoapClient(const std::string& description, std::string endpoint, HttpTransport transport)
    : endpoint_(std::move(endpoint)), transport_(transport), types_(std::make_unique<SoapTypes>()) {
  pugi::xml_document doc;
  // A missing section below is no error by itself: it reads as an empty node, its loop does not
  // run, and the check for operations at the end catches a description without any.
  if (!doc.load_buffer(description.data(), description.size(), pugi::parse_default))
    throw SoapError("the service description is not XML");
  pugi::xml_node defs = doc.document_element();
  if (!Is(defs, "definitions")) throw SoapError("not a service description");
  pugi::xml_node schema = Child(Child(defs, "types"), "schema");
  namespace_ = schema.attribute("targetNamespace").value();
  if (namespace_.empty()) namespace_ = defs.attribute("targetNamespace").value();
  // Elements with an inline type describe the requests and answers of the operations. They are
  // needed only to resolve the operations below, so they stay out of types_.
  std::map<std::string, SoapTypes::Type> elements;
  for (pugi::xml_node n = schema.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (Is(n, "complexType")) {
      types_->types[n.attribute("name").value()] = SoapTypes::Read(n);
    } else if (Is(n, "element")) {
      if (pugi::xml_node ct = Child(n, "complexType")) elements[n.attribute("name").value()] = SoapTypes::Read(ct);
    }
  }
  std::map<std::string, std::string> messages;  // message name -> element name
  for (pugi::xml_node m = defs.first_child(); m; m = m.next_sibling())
    if (m.type() == pugi::node_element && Is(m, "message"))
      messages[m.attribute("name").value()] = Local(Child(m, "part").attribute("element").value());
  pugi::xml_node portType = Child(defs, "portType");
  for (pugi::xml_node o = portType.first_child(); o; o = o.next_sibling()) {
    if (o.type() != pugi::node_element || !Is(o, "operation")) continue;
    SoapOperation op;
    op.name = o.attribute("name").value();
    // An operation is resolved in steps: its input names a message, the message's part names an
    // element, and that element's fields become the parameters in order. So both maps must be full
    // before this loop. An unknown message gives an empty element name and normally no parameters.
    auto in = elements.find(messages[Local(Child(o, "input").attribute("message").value())]);
    if (in != elements.end())
      for (const auto& f : in->second.fields) op.parameters.push_back({f.name, f.type});
    auto out = elements.find(messages[Local(Child(o, "output").attribute("message").value())]);
    // The result type is that of the answer's field "return"; without one it stays empty and
    // call() returns None.
    if (out != elements.end())
      if (const auto* r = out->second.field("return")) op.resultType = r->type;
    operations_.push_back(std::move(op));
  }
  if (operations_.empty()) throw SoapError("the service description has no operations");
}

// Defined here, after SoapTypes, because the unique_ptr needs the complete type to delete it.
SoapClient::~SoapClient() = default;

void SoapClient::setTrace(std::shared_ptr<zyn::Logger> logger, std::vector<std::string> secretElements) {
  // These members are set without callMutex_, while call() reads them, so set the trace before
  // other threads make calls.
  trace_ = std::move(logger);
  secretElements_ = std::move(secretElements);
}

namespace {

bool StartsAt(const std::string& s, std::size_t at, std::string_view what) { return s.compare(at, what.size(), what) == 0; }

// The end (one past) of the markup that starts with '<' at `at`: a comment, a CDATA section,
// a processing instruction, a declaration or a tag (quoted attribute values may hold '>');
// npos when it does not end.
std::size_t MarkupEnd(const std::string& xml, std::size_t at) {
  auto after = [&](std::string_view close, std::size_t from) {
    const std::size_t e = xml.find(close, from);
    return e == std::string::npos ? e : e + close.size();
  };
  // Comments, CDATA and processing instructions are tested before the tag scan, because they may
  // hold '>' or a lone quote. The search starts behind the opening mark so that it cannot overlap
  // the closing one.
  if (StartsAt(xml, at, "<!--")) return after("-->", at + 4);
  if (StartsAt(xml, at, "<![CDATA[")) return after("]]>", at + 9);
  if (StartsAt(xml, at, "<?")) return after("?>", at + 2);
  char quote = 0;
  for (std::size_t i = at + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    // Inside quotes only the same quote ends the value, so <a t="x>y"> ends at its last '>'.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

struct Tag {
  std::string name;  // as written, with its prefix
  bool element = false, closing = false, empty = false;
};

Tag ReadTag(const std::string& xml, std::size_t at, std::size_t end) {
  Tag t;
  // Comments, CDATA, declarations and processing instructions return with `element` false, and so
  // does markup without an end.
  if (end == std::string::npos || StartsAt(xml, at, "<!") || StartsAt(xml, at, "<?")) return t;
  std::size_t from = at + 1;
  t.closing = xml[from] == '/';
  if (t.closing) ++from;
  const std::size_t stop = std::min(xml.find_first_of(" \t\r\n/>", from), end);
  t.name = xml.substr(from, stop - from);
  t.element = !t.name.empty();
  t.empty = !t.closing && end >= 2 && xml[end - 2] == '/';
  return t;
}

std::string LocalName(const std::string& qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// The character data of a piece of content: its text and CDATA sections, markup dropped.
std::string CharacterData(const std::string& xml, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t at = from; at < to;) {
    const std::size_t lt = xml.find('<', at);
    if (lt == std::string::npos || lt >= to) {
      out.append(xml, at, to - at);
      break;
    }
    out.append(xml, at, lt - at);
    // Markup that runs past the piece or has no end is cut at `to`, so the loop still ends.
    const std::size_t end = std::min(MarkupEnd(xml, lt), to);
    // The body lies between the 9 bytes of the opening and the 3 of the closing: in
    // "<![CDATA[ab]]>", 14 bytes long, it runs from 9 to 11. The max() keeps the length from going
    // below zero when the section was cut short.
    if (StartsAt(xml, lt, "<![CDATA[")) out.append(xml, lt + 9, std::max(lt + 9, end >= 3 ? end - 3 : end) - (lt + 9));
    at = end;
  }
  return out;
}

}  // namespace

std::string MaskElements(std::string xml, const std::vector<std::string>& names) {
  std::string out;
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t lt = xml.find('<', at);
    if (lt == std::string::npos) {
      out.append(xml, at);
      break;
    }
    out.append(xml, at, lt - at);
    const std::size_t end = MarkupEnd(xml, lt);
    if (end == std::string::npos) {
      out.append(xml, lt);
      break;
    }
    out.append(xml, lt, end - lt);
    at = end;
    const Tag tag = ReadTag(xml, lt, end);
    // End tags and empty elements have no content to mask and are copied as they are. The list
    // holds local names, so the prefix is dropped for this comparison.
    if (!tag.element || tag.closing || tag.empty ||
        std::find(names.begin(), names.end(), LocalName(tag.name)) == names.end())
      continue;
    // The whole content up to the matching end tag, whatever it holds, is masked; without an
    // end tag, everything that follows.
    std::size_t close = xml.size(), next = xml.size();
    // Counts open elements of the same name inside the masked one, so that an inner end tag does
    // not end the mask early. For "<p>ab<p>cd</p>ef</p>" the second </p> matches, and the result
    // is "<p>abcd****</p>".
    int depth = 0;
    for (std::size_t i = end; i < xml.size();) {
      const std::size_t l = xml.find('<', i);
      if (l == std::string::npos) break;
      const std::size_t e = MarkupEnd(xml, l);
      if (e == std::string::npos) break;
      const Tag inner = ReadTag(xml, l, e);
      if (inner.element && inner.name == tag.name && !inner.empty) {
        if (!inner.closing) {
          ++depth;
        } else if (depth-- == 0) {
          close = l;
          // The end tag itself is left to the outer loop, which copies it unchanged.
          next = l;
          break;
        }
      }
      i = e;
    }
    out += MaskSecret(CharacterData(xml, end, close));
    at = next;
  }
  return out;
}

std::string SoapClient::trace(std::string text) const { return MaskElements(std::move(text), secretElements_); }

zyn::Value SoapClient::call(const std::string& operation, const zyn::List& args) {
  const SoapOperation* op = nullptr;
  for (const SoapOperation& o : operations_)
    if (o.name == operation) op = &o;
  if (!op) throw SoapError("the service has no operation " + operation);
  if (args.size() > op->parameters.size()) throw SoapError(operation + " takes " + std::to_string(op->parameters.size()) + " arguments");

  pugi::xml_document doc;
  pugi::xml_node env = doc.append_child("soap:Envelope");
  env.append_attribute("xmlns:soap") = kEnvelopeNs;
  env.append_attribute("xmlns:xsi") = kXsiNs;
  env.append_attribute("xmlns:tns") = namespace_.c_str();
  pugi::xml_node wrapper = env.append_child("soap:Body").append_child(("tns:" + operation).c_str());
  // Each declared parameter is sent. With three parameters and one argument, the second and third
  // go out as empty texts.
  for (std::size_t i = 0; i < op->parameters.size(); ++i)
    types_->write(wrapper, op->parameters[i].name, i < args.size() ? args[i] : zyn::Value(""),
                  op->parameters[i].type, 0);
  struct Out : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  } out;
  // The raw format adds no indentation or line breaks between the elements. The document is
  // complete before anything is sent, so a value that write() refuses never reaches the service.
  doc.save(out, "", pugi::format_raw);

  // Held until the answer is read, so a second caller waits for the whole exchange and the trace
  // lines of two calls on this client do not mix.
  std::lock_guard lock(callMutex_);
  HttpRequest req;
  req.url = endpoint_;
  req.post = true;
  req.body = out.s;
  req.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + namespace_ + "#" + operation + "\""};
  // Masking comes before escaping, because ReadTag() relies on raw line breaks as one of the ends
  // of a tag name.
  if (trace_) trace_->debug("SOAP request " + operation + ": " + zyn::EscapeLineBreaks(trace(req.body)));
  HttpResponse answer = HttpPerform(req, transport_);
  if (trace_)
    trace_->debug("SOAP answer " + std::to_string(answer.status) + ": " + zyn::EscapeLineBreaks(trace(answer.body)));

  pugi::xml_document reply;
  if (!reply.load_buffer(answer.body.data(), answer.body.size(), pugi::parse_default)) {
    // The body is parsed before the status is judged, since a SOAP fault commonly comes with
    // status 500. Only when it is not XML does the status become the better message.
    if (answer.status != 200) throw SoapError(operation + ": HTTP status " + std::to_string(answer.status));
    throw SoapError(operation + ": the answer is not XML");
  }
  pugi::xml_node body = Child(reply.document_element(), "Body");
  if (!Is(reply.document_element(), "Envelope") || !body) throw SoapError(operation + ": the answer is not a SOAP message");
  pugi::xml_node first = body.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  // A fault is looked for before the status test below, so its own code and text win over a bare
  // HTTP status.
  if (first && Is(first, "Fault")) {
    // The code stays -1 unless a "code" element at any depth under "detail" is wholly an int: "42"
    // gives 42, "E42" and an overflowing number give -1.
    int code = -1;
    pugi::xml_node c = Child(first, "detail").find_node([](const pugi::xml_node& n) { return Is(n, "code"); });
    if (c) {
      const std::string t = TextOf(c);
      int v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc() && p == t.data() + t.size()) code = v;
    }
    // The fault's text reaches log lines and traces: it must not forge lines there.
    throw SoapFault(code, zyn::EscapeLineBreaks(TextOf(Child(first, "faultstring"))));
  }
  if (answer.status != 200) throw SoapError(operation + ": HTTP status " + std::to_string(answer.status));
  if (!first) throw SoapError(operation + ": the answer has no body");
  pugi::xml_node ret = Child(first, "return");
  // An operation without a declared result, or an answer without the "return" element, gives None
  // and not an error.
  if (!ret || op->resultType.empty()) return zyn::Value();
  return types_->read(ret, op->resultType, 0);
}

}  // namespace groundwork
