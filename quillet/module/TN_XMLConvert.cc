#include "module/TN_XMLConvert.h"

#include <cstring>
#include <memory>
#include <optional>

#include "psio/TNPSFlate.h"
#include "psio/TNPSStream.h"
#include "runtime/TNKTracer.h"
#include "xml/TN_XMLBasedObject.h"
#include "xml/TN_XMLBasedObjectParser.h"
#include "xml/TN_XMLBinParser.h"
#include "xml/TN_XMLBinaryToText.h"
#include "xml/TN_XMLBinWriter.h"
#include "xml/TN_XMLNameSpaceMgr.h"
#include "xml/TN_XMLTextToBinary.h"
#include "xml/TN_XMLTextWriter.h"

namespace {

struct TreeDeleter {
  void operator()(TN_XMLBasedObject* root) const { TN_XMLBasedObject::DeleteTree(root); }
};
using RootHolder = std::unique_ptr<TN_XMLBasedObject, TreeDeleter>;

bool Fail(TNPS_StringOutputStream& output, const char* message) {
  output.SeekBegin(0);
  output.Write(message, std::strlen(message));
  return false;
}

void TraceNullObject(const char* label, const TN_XMLQName& expected) {
  TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__, [&](std::ostream& out) {
    out << "XMLParseFromInputStream " << label << " Null Object "
        << "Expected: " << expected.GetText(nullptr);
  });
}

// True when the stream begins with a binary XML header (consumed then): compressed or
// plain. A header of another major version throws.
bool ReadBinaryHeader(TNPS_InputStream& stream, bool& compressed) {
  TNPS_InputLease lease(stream);
  compressed = TN_XMLBinParser::CheckHeader(lease, TN_XMLBin::kCompressedMagic);
  const bool plain = !compressed && TN_XMLBinParser::CheckHeader(lease, TN_XMLBin::kPlainMagic);
  lease.Release();
  return compressed || plain;
}

// Empty when the input is binary XML (of any version): the tree path takes it.
std::optional<bool> XMLConvertTextToBinary(const void* input, size_t length,
                                           TNPS_StringOutputStream& output, uint32_t mode) {
  if (length > UINT32_MAX) return std::nullopt;
  TNPS_StringInputStream stream(input, length, false);
  {
    // The plain magic is a prefix of the compressed one.
    TNPS_InputLease lease(stream);
    bool found = false, major2 = false;
    lease.MatchMagic(TN_XMLBin::kPlainMagic, found, major2);
    lease.Release();
    if (found) return std::nullopt;
    stream.SeekBegin(0);
  }
  std::unique_ptr<TN_XMLTextToBinary> converter;
  try {
    converter = std::make_unique<TN_XMLTextToBinary>();
    if (!converter->Read(stream)) {
      TraceNullObject("(XML)", TN_XMLBasedObject::ClassName());
      return Fail(output, kTN_ParsedEmptyObjectError);
    }
  } catch (...) {
    return Fail(output, kTN_ParsingError);
  }
  try {
    converter->Write(output, mode);
  } catch (...) {
    return Fail(output, kTN_SavingError);
  }
  return true;
}

// Empty when the input is not binary XML: the tree path takes it.
std::optional<bool> XMLConvertBinaryToText(const void* input, size_t length,
                                           TNPS_StringOutputStream& output, uint32_t mode) {
  if (length > UINT32_MAX) return std::nullopt;
  TNPS_StringInputStream stream(input, length, false);
  std::unique_ptr<TN_XMLBinaryToText> converter;
  try {
    bool compressed;
    if (!ReadBinaryHeader(stream, compressed)) return std::nullopt;
    converter = std::make_unique<TN_XMLBinaryToText>();
    bool rooted;
    if (!compressed) {
      rooted = converter->Read(stream);
    } else {
      TNPS_Flate_DecodeFilter inflated(&stream, false, TN_XMLBin::kInflateBuffer);
      rooted = converter->Read(inflated);
    }
    if (!rooted) {
      TraceNullObject("(BIN)", TN_XMLBasedObject::ClassName());
      return Fail(output, kTN_ParsedEmptyObjectError);
    }
  } catch (...) {
    return Fail(output, kTN_ParsingError);
  }
  try {
    TNPS_UTF8OutputWriter chars(&output, false);
    TN_XMLTextWriter writer(chars, false, mode, true);
    writer.Gather();
    converter->Write(writer);
    writer.Flush();
    chars.Flush();
  } catch (...) {
    return Fail(output, kTN_SavingError);
  }
  return true;
}

}  // namespace

bool XMLConvert(const void* input, size_t length, TNPS_StringOutputStream& output,
                uint32_t mode) {
  // Generic content of XML text needs no element tree on its way to binary XML.
  if (mode & SAVE_BINARY)
    if (std::optional<bool> done = XMLConvertTextToBinary(input, length, output, mode)) return *done;
  // Generic content of binary XML needs none on its way to XML text either.
  if (!(mode & SAVE_BINARY))
    if (std::optional<bool> done = XMLConvertBinaryToText(input, length, output, mode)) return *done;
  return XMLConvertThroughTree(input, length, output, mode);
}

bool XMLConvertThroughTree(const void* input, size_t length, TNPS_StringOutputStream& output,
                           uint32_t mode) {
  auto fail = [&](const char* message) { return Fail(output, message); };
  RootHolder root;
  try {
    if (length > UINT32_MAX) throw std::length_error("input of 4 GiB or more");
    root.reset(XMLParseFromString(input, static_cast<uint32_t>(length),
                                  TN_XMLBasedObject::ClassName()));
  } catch (...) {
    return fail(kTN_ParsingError);
  }
  if (!root) return fail(kTN_ParsedEmptyObjectError);
  try {
    XMLSaveToOutputStream(*root, output, mode);
  } catch (...) {
    return fail(kTN_SavingError);
  }
  return true;
}

bool XMLConvert(const void* input, size_t length, std::string& output, uint32_t mode) {
  TNPS_StringOutputStream stream(kOutputStart, kOutputStep);
  bool ok = XMLConvert(input, length, stream, mode);
  output.assign(stream.View());
  return ok;
}

bool XMLConvertFromBinary(const void* input, size_t length, std::string& output) {
  return XMLConvert(input, length, output, 0);
}

bool XMLConvertToBinary(const void* input, size_t length, std::string& output) {
  return XMLConvert(input, length, output, SAVE_BINARY | SAVE_COMPRESSED);
}

bool XMLConvertFromBinary(const void* input, size_t length, TNPS_StringOutputStream& output) {
  return XMLConvert(input, length, output, 0);
}

bool XMLConvertToBinary(const void* input, size_t length, TNPS_StringOutputStream& output) {
  return XMLConvert(input, length, output, SAVE_BINARY | SAVE_COMPRESSED);
}

TN_XMLBasedObject* XMLParseFromString(const void* data, uint32_t length,
                                      const TN_XMLQName& expected) {
  TNPS_StringInputStream stream(data, length, false);
  return XMLParseFromInputStream(stream, expected);
}

TN_XMLBasedObject* XMLParseFromInputStream(TNPS_InputStream& stream, const TN_XMLQName& expected) {
  bool compressed;
  const bool binary = ReadBinaryHeader(stream, compressed);
  const bool plain = binary && !compressed;
  RootHolder root;
  if (plain) {
    root.reset(TN_XMLBinParser::ParseXMLBin(stream));
  } else if (compressed) {
    TNPS_Flate_DecodeFilter inflated(&stream, false, TN_XMLBin::kInflateBuffer);
    root.reset(TN_XMLBinParser::ParseXMLBin(inflated));
  } else {
    TN_XMLBasedObject_DocumentHandler handler;
    TN_XMLDocNameSpaceMgr nameSpaces;
    root.reset(handler.XMLParseFromInputSource(stream, nameSpaces));
  }
  const char* label = (plain || compressed) ? "(BIN)" : "(XML)";
  if (root && root->xboIsA(expected)) return root.release();
  if (root) {
    TNK::TraceSite(TNK::TRACE_ERROR, __LINE__, __FILE__, [&](std::ostream& out) {
      out << "XMLParseFromInputStream " << label << " ClassName Mismatch "
          << "Expected: " << expected.GetText(nullptr)
          << " Found: " << root->xboGetClassName().GetText(nullptr);
    });
    return nullptr;
  }
  TraceNullObject(label, expected);
  return nullptr;
}

void XMLSaveToString(const TN_XMLBasedObject& root, std::string& output, uint32_t mode) {
  TNPS_StringOutputStream stream(kOutputStart, kOutputStep);
  XMLSaveToOutputStream(root, stream, mode);
  output.assign(stream.View());
}

void XMLSaveToOutputStream(const TN_XMLBasedObject& root, TNPS_OutputStream& stream,
                           uint32_t mode) {
  if (mode & SAVE_BINARY) {
    TN_XMLBinWriter writer(stream, mode);
    root.xboWriteBinary(writer);
    writer.Finish();
    stream.Flush();
    return;
  }
  TNPS_UTF8OutputWriter chars(&stream, false);
  TN_XMLTextWriter writer(chars, false, mode, true);
  root.xboWriteXML(writer);
  chars.Flush();
}
