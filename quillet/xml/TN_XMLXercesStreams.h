// The XML parser reads the library's own input streams through these two adapters; it
// never opens a file or a URL itself.
#pragma once

#include <memory>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

class TNPS_InputStream;

class BinTNPSInputStream : public xercesc::BinInputStream {
 public:
  explicit BinTNPSInputStream(std::unique_ptr<TNPS_InputStream> stream);
  ~BinTNPSInputStream() override;

  // Bytes handed to the parser so far.
  XMLFilePos curPos() const override { return position_; }
  XMLSize_t readBytes(XMLByte* const buffer, const XMLSize_t maxToRead) override;
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  std::unique_ptr<TNPS_InputStream> stream_;
  XMLFilePos position_ = 0;
};

class TNPSStreamInputSource : public xercesc::InputSource {
 public:
  // With `owns` the source deletes the stream.
  TNPSStreamInputSource(TNPS_InputStream& stream, bool owns);
  ~TNPSStreamInputSource() override;

  // A new stream (owned by the parser) over a duplicate of the input from its first byte.
  xercesc::BinInputStream* makeStream() const override;

 private:
  TNPS_InputStream& stream_;
  bool owns_;
};
