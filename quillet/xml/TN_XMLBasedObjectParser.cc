#include "xml/TN_XMLBasedObjectParser.h"

#include <mutex>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include "runtime/TNKTracer.h"
#include "xml/TN_XMLAttributeNames.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLClassRegistry.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLXercesStreams.h"

namespace {

// Documents of the server declare no entities of their own (the predefined ones and
// character references do not count); each expansion costs the parser a reader buffer.
constexpr XMLSize_t kEntityExpansionLimit = 256;

std::string NarrowMessage(const XMLCh* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Every external entity is refused: a document may not make the reader open anything.
class RefusingResolver : public xercesc::XMLEntityResolver {
 public:
  xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* id) override {
    throw xercesc::SAXParseException(u"External entities are not read", id->getPublicId(),
                                     id->getSystemId(), 0, 0);
  }
};

void InitialiseParserLibrary() {
  static std::once_flag once;
  // Never terminated: the library stays initialised until the process ends.
  std::call_once(once, [] { xercesc::XMLPlatformUtils::Initialize("en_US"); });
}

bool IsBlank(char16_t u) { return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n'; }

}  // namespace

void TN_XMLBasedObject_ErrorHandler::error(const xercesc::SAXParseException& e) {
  TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__,
                 [&](std::ostream& out) { out << "XercesError " << NarrowMessage(e.getMessage()); });
  throw xercesc::SAXParseException(e);
}

void TN_XMLBasedObject_ErrorHandler::fatalError(const xercesc::SAXParseException& e) {
  TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__, [&](std::ostream& out) {
    out << "XercesFatalError " << NarrowMessage(e.getMessage());
  });
  throw xercesc::SAXParseException(e);
}

TN_XMLTextParser::TN_XMLTextParser() {
  InitialiseParserLibrary();
  security_ = std::make_unique<xercesc::SecurityManager>();
  security_->setEntityExpansionLimit(kEntityExpansionLimit);
  resolver_ = std::make_unique<RefusingResolver>();
  parser_ = std::make_unique<xercesc::SAXParser>();
  parser_->setErrorHandler(&errors_);
  parser_->setLoadExternalDTD(false);
  parser_->setDisableDefaultEntityResolution(true);
  parser_->setXMLEntityResolver(resolver_.get());
  parser_->setSecurityManager(security_.get());
}

TN_XMLTextParser::~TN_XMLTextParser() = default;

bool TN_XMLTextParser::Parse(TNPS_InputStream& stream, xercesc::DocumentHandler& handler) {
  TNPSStreamInputSource source(stream, false);
  parser_->setDocumentHandler(&handler);
  try {
    parser_->parse(source);
  } catch (const xercesc::SAXParseException&) {
    parser_->setDocumentHandler(nullptr);
    return false;
  } catch (...) {
    parser_->setDocumentHandler(nullptr);
    throw;
  }
  parser_->setDocumentHandler(nullptr);
  return true;
}

namespace {

bool SameShape(const TN_XMLAttributeShape& shape, const TN_XMLSAXAttributes& attributes, XMLSize_t n,
               const TN_XMLNameSpaceEntry* own, uint64_t mapChanges) {
  return n != 0 && shape.names == n && shape.own == own && shape.mapChanges == mapChanges &&
         TN_XMLAttributeNames::SameNames(attributes, n, shape.key.data());
}

// A document's tags are looked for among the shapes kept while at least one in this many
// of them is found, after the first ones: else keeping the names costs more than it saves.
constexpr uint32_t kShapeTrial = 256;
constexpr uint32_t kShapeFound = 8;

// Resolves the names of the tag into `shape`. It is kept for later tags (when `kept`)
// unless a prefix was unknown: that one is traced each time it is met.
void ResolveShape(TN_XMLAttributeShape& shape, const TN_XMLSAXAttributes& attributes,
                  const TN_XMLNameSpaceEntry* own, bool kept) {
  using namespace TN_XMLAttributeNames;
  const xercesc::AttributeList& list = attributes.list;
  const XMLSize_t n = list.getLength();
  shape.names = 0;
  shape.own = own;
  shape.mapChanges = attributes.nameSpaces.MapChanges();
  shape.key.clear();
  shape.items.clear();
  bool keep = true;
  std::vector<int32_t> prefixedOwn;
  for (XMLSize_t i = 0; i < n; ++i) {
    const char16_t* text = attributes.NameAt(i);
    if (kept) shape.key.append(text, std::char_traits<char16_t>::length(text) + 1);
    if (IsNameSpaceDeclaration(text)) continue;
    const TN_XMLQName name = attributes.nameSpaces.getNameFromString(text, own);
    const bool prefixed = HasPrefix(text);
    if (prefixed && name.ns == nullptr) keep = false;
    shape.items.push_back({name, static_cast<uint32_t>(i)});
    if (prefixed && own != nullptr && name.ns == own) prefixedOwn.push_back(name.local.Id());
  }
  if (!prefixedOwn.empty()) {
    std::sort(prefixedOwn.begin(), prefixedOwn.end());
    for (TN_XMLAttributeShape::Item& item : shape.items) {
      TN_XMLQName& name = item.name;
      if (name.ns == own && !HasPrefix(attributes.NameAt(item.source)) &&
          std::binary_search(prefixedOwn.begin(), prefixedOwn.end(), name.local.Id()))
        name.ns = nullptr;
    }
  }
  if (keep && kept) shape.names = n;
}

}  // namespace

const TN_XMLAttributeShape& TN_XMLAttributeNames::ShapeOf(const TN_XMLSAXAttributes& attributes,
                                                          const TN_XMLNameSpaceEntry* own) {
  TN_XMLAttributeShapes& shapes = attributes.nameSpaces.AttributeShapes();
  if (shapes.lookups >= kShapeTrial && shapes.found * kShapeFound < shapes.lookups) {
    ResolveShape(shapes.slots[0], attributes, own, false);
    return shapes.slots[0];
  }
  const xercesc::AttributeList& list = attributes.list;
  const XMLSize_t n = list.getLength();
  const uint64_t changes = attributes.nameSpaces.MapChanges();
  const char16_t* first = n ? attributes.NameAt(0) : u"";
  const uint64_t units = uint64_t{first[0]} << 16 | (first[0] ? first[1] : 0u);
  const uint64_t key = (uint64_t{n} << 32 | units) ^ reinterpret_cast<uintptr_t>(own);
  ++shapes.lookups;
  const size_t pair = (key * 0x9E3779B97F4A7C15ull) >> 59;
  uint8_t& recent = shapes.recent[pair];
  for (uint8_t k : {recent, static_cast<uint8_t>(recent ^ 1)}) {
    TN_XMLAttributeShape& shape = shapes.slots[2 * pair + k];
    if (SameShape(shape, attributes, n, own, changes)) {
      recent = k;
      ++shapes.found;
      return shape;
    }
  }
  recent ^= 1;
  TN_XMLAttributeShape& shape = shapes.slots[2 * pair + recent];
  ResolveShape(shape, attributes, own, true);
  return shape;
}

TN_XMLStartTag TN_XMLReadStartTag(const XMLCh* name, const xercesc::AttributeList& attributes,
                                  TN_XMLDocNameSpaceMgr& nameSpaces,
                                  const TN_XMLNameSpaceEntry* inherited,
                                  std::vector<const XMLCh*>* names) {
  const TN_XMLNameSpaceEntry* defaultNs = inherited;
  if (names) names->clear();
  for (XMLSize_t i = 0, n = attributes.getLength(); i < n; ++i) {
    const XMLCh* attr = attributes.getName(i);
    if (names) names->push_back(attr);
    if (!TN_XMLAttributeNames::IsNameSpaceDeclaration(attr)) continue;
    const XMLCh* value = attributes.getValue(i);
    if (attr[5] == 0) {
      // xmlns="" leaves every namespace.
      defaultNs = *value ? nameSpaces.declareDefault(value) : nullptr;
    } else if (attr[5] == u':' && attr[6] != 0) {
      nameSpaces.declarePrefix(std::u16string_view(attr + 6), value);
    }
  }
  TN_XMLStartTag tag{nameSpaces.getNameFromString(name, defaultNs), nullptr, nullptr};
  tag.factory = TN_XMLClassRegistry::Instance().FindXMLFactory(tag.name, tag.listener);
  TN_XMLClassListener* listener = tag.listener;
  if (tag.factory) {
    if (listener) listener->KnownElement(false, tag.name);
  } else {
    if (listener) listener->UnknownElement(false, tag.name);
    TNK::TraceSite(TNK::TRACE_UNKNOWN_ELEMENT, __LINE__, __FILE__, [&](std::ostream& out) {
      out << "XML Parse Unknown Element " << tag.name.GetText(nullptr);
    });
  }
  return tag;
}

TN_XMLBasedObject* TN_XMLNewElement(const TN_XMLStartTag& tag, const TN_XMLSAXAttributes& given) {
  if (tag.factory) return tag.factory(tag.name, given);
  return new TN_XMLBasedObject_DOM(tag.name, given);
}

TN_XMLTreeBuilder::~TN_XMLTreeBuilder() { Reset(); }

void TN_XMLTreeBuilder::Reset() {
  TN_XMLBasedObject::DeleteTree(root_);
  root_ = nullptr;
  current_ = nullptr;
  depth_ = 0;
  run_.clear();
}

TN_XMLBasedObject* TN_XMLTreeBuilder::TakeRoot() {
  TN_XMLBasedObject* root = root_;
  root_ = nullptr;
  current_ = nullptr;
  depth_ = 0;
  run_.clear();
  return root;
}

void TN_XMLTreeBuilder::Open(TN_XMLBasedObject* element) {
  if (current_) {
    EndRun(run_, current_->Text().value);
    try {
      current_->xboAddChild(element);
    } catch (...) {
      TN_XMLBasedObject::DeleteTree(element);
      throw;
    }
  } else {
    TN_XMLBasedObject::DeleteTree(root_);
    root_ = element;
  }
  current_ = element;
  ++depth_;
}

std::u16string_view TN_XMLTreeBuilder::Trimmed(std::u16string_view run) {
  size_t begin = 0, end = run.size();
  while (begin < end && IsBlank(run[begin])) ++begin;
  while (end > begin && IsBlank(run[end - 1])) --end;
  return run.substr(begin, end - begin);
}

void TN_XMLTreeBuilder::AppendText(std::u16string& run, const XMLCh* chars, XMLSize_t length) {
  // Blanks before any text would be trimmed at the end anyway (the indentation between
  // tags, mostly): they need not be kept.
  if (run.empty()) {
    XMLSize_t i = 0;
    while (i < length && IsBlank(chars[i])) ++i;
    run.append(chars + i, length - i);
    return;
  }
  run.append(chars, length);
}

void TN_XMLTreeBuilder::EndRun(std::u16string& run, std::u16string& text) {
  const std::u16string_view kept = Trimmed(run);
  if (!kept.empty()) text.append(kept);
  run.clear();
}

void TN_XMLTreeBuilder::Characters(const XMLCh* chars, XMLSize_t length) {
  if (current_) AppendText(run_, chars, length);
}

void TN_XMLTreeBuilder::Close() {
  if (current_ == nullptr) return;
  EndRun(run_, current_->Text().value);
  --depth_;
  current_->xboEndElement();
  current_ = current_->Parent();
}

TN_XMLBasedObject* TN_XMLBasedObject_DocumentHandler::XMLParseFromInputSource(
    TNPS_InputStream& stream, TN_XMLDocNameSpaceMgr& nameSpaces) {
  nameSpaces_ = &nameSpaces;
  tree_.Reset();
  bool parsed;
  try {
    parsed = parser_.Parse(stream, *this);
  } catch (...) {
    nameSpaces_ = nullptr;
    tree_.Reset();
    throw;
  }
  nameSpaces_ = nullptr;
  if (!parsed) {
    tree_.Reset();
    return nullptr;
  }
  return tree_.TakeRoot();
}

void TN_XMLBasedObject_DocumentHandler::startElement(const XMLCh* const name,
                                                     xercesc::AttributeList& attributes) {
  if (tree_.Depth() >= kXMLMaxDepth)
    throw xercesc::SAXParseException(u"Document nested too deeply", nullptr, nullptr, 0, 0);
  TN_XMLBasedObject* current = tree_.Current();
  const TN_XMLStartTag tag = TN_XMLReadStartTag(name, attributes, *nameSpaces_,
                                                current ? current->Name().ns : nullptr, &names_);
  tree_.Open(TN_XMLNewElement(tag, TN_XMLSAXAttributes{attributes, *nameSpaces_, names_.data()}));
}

void TN_XMLBasedObject_DocumentHandler::characters(const XMLCh* const chars,
                                                   const XMLSize_t length) {
  tree_.Characters(chars, length);
}

void TN_XMLBasedObject_DocumentHandler::endElement(const XMLCh* const) { tree_.Close(); }
