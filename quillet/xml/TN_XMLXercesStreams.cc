/*
 * Feeds the library's input streams to the XML parser: the source hands out a new adapter over a
 * duplicate of its stream for each makeStream call, and that adapter counts the bytes the parser
 * pulls.
 */
#include "xml/TN_XMLXercesStreams.h"

#include "psio/TNPSStream.h"

BinTNPSInputStream::BinTNPSInputStream(std::unique_ptr<TNPS_InputStream> stream)
    : stream_(std::move(stream)) {}

BinTNPSInputStream::~BinTNPSInputStream() = default;

XMLSize_t BinTNPSInputStream::readBytes(XMLByte* const buffer, const XMLSize_t maxToRead) {
  size_t n = stream_->Read(buffer, maxToRead);
  position_ += n;
  return n;
}

TNPSStreamInputSource::TNPSStreamInputSource(TNPS_InputStream& stream, bool owns)
    : stream_(stream), owns_(owns) {}

TNPSStreamInputSource::~TNPSStreamInputSource() {
  if (owns_) delete &stream_;
}

xercesc::BinInputStream* TNPSStreamInputSource::makeStream() const {
  return new BinTNPSInputStream(stream_.Duplicate());
}
