#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "access/interface/ConnectorOld.h"
#include "base/container/VString.h"
#include "core/records/Result.h"
#include "core/records/RouteInfo.h"
#include "rpc/transport/TMemoryBuffer.h"
#include "rpc/transport/TTransport.h"

namespace tolvo {
namespace rpc {
namespace transport {

// The transport under the RPC protocols over an older-interface connection. It collects one
// outgoing message and hands it whole to the connection's Write, with a name route carrying the
// target service, when the message ends; received packets are read one at a time. While no
// connection is bound, ended messages are kept by sequence id (when a sequence-id getter is
// set) and sent in ascending id order once one is bound. Open exactly while bound.
class MsgBuffer : public TVirtualTransport<MsgBuffer> {
 public:
  using SendFunction = std::function<Vorna::Result(const uint8_t* data, int32_t length,
                                                   const Vorna::RouteInfoBase&)>;
  using SeqIdGetter = std::function<int64_t()>;

  explicit MsgBuffer(int32_t capacity);
  ~MsgBuffer() override;

  MsgBuffer(const MsgBuffer&) = delete;
  MsgBuffer& operator=(const MsgBuffer&) = delete;

  // Keys the messages kept while unbound.
  void setSeqIdGetter(SeqIdGetter getter);
  // Binds the send function to connector->Write; null changes nothing.
  void setConnector(Vorna::IConnectorOld* connector);
  // Binds any send function (null unbinds).
  void setSendFunction(SendFunction send);

  bool isOpen() override { return static_cast<bool>(send_); }
  bool peek() override { return input_->peek(); }
  void open() override {}
  // Unbinds and empties both buffers; kept messages stay.
  void close() override;
  void flush() override {}
  // Null keeps the previous name.
  void setServiceName(const char* name) override;
  const std::string getOrigin() const override { return "Unknown"; }

  uint32_t read(uint8_t* buf, uint32_t len);
  uint32_t readAll(uint8_t* buf, uint32_t len);
  // The bytes read from the current packet; the input starts over.
  uint32_t readEnd() override;
  void write(const uint8_t* buf, uint32_t len);
  // Sends (bound) or keeps (unbound) the message written since the last end and returns its
  // size. A refused send raises SEND_FAILED "send msg failed." followed by the result's text.
  uint32_t writeEnd() override;
  // Never lends: strings are read straight into their storage.
  const uint8_t* borrow(uint8_t*, uint32_t*) { return nullptr; }
  void consume(uint32_t len);
  // Drops a message written only in part (a write that failed on its way).
  void discardOutput() override;

  // Replaces the input with a copy of one received packet.
  void setRecvData(const uint8_t* data, uint32_t length);
  // Sends kept messages in sequence-id order up to the first refused one; returns how many
  // went out. Nothing is raised.
  int sendCachedMsgs();
  // Drops the message kept under the id (a call that expired before it could be sent).
  void timeout(uint64_t seqid);

  size_t cachedCount() const { return cache_.size(); }

 private:
  struct CachedMsg {
    VBase::VString data;
    VBase::VString serviceName;
  };

  Vorna::Result send(const uint8_t* data, int32_t length, const VBase::VString& serviceName);
  void checkOpen();

  std::unique_ptr<TMemoryBuffer> input_;
  std::unique_ptr<TMemoryBuffer> output_;
  SendFunction send_;
  SeqIdGetter seqIdGetter_;
  std::map<int64_t, CachedMsg> cache_;
  VBase::VString serviceName_;
};

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
