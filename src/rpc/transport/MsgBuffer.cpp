/*
 * Moves whole messages between protocol code and a bound send function. Outgoing bytes gather in
 * output_ until writeEnd() sends them or files them in cache_, which sendCachedMsgs() drains once
 * a function is bound. Incoming packets enter through setRecvData(), are consumed by the read
 * calls and are cleared by readEnd(). The send function doubles as the open flag: reading needs it
 * bound, while writing does not.
 */
#include "rpc/transport/MsgBuffer.h"

#include <utility>

#include "base/storage/log/Log.h"

namespace tolvo {
namespace rpc {
namespace transport {

MsgBuffer::MsgBuffer(int32_t capacity)
    : input_(new TMemoryBuffer(0)),
      output_(new TMemoryBuffer(capacity > 0 ? static_cast<uint32_t>(capacity) : 0)) {}

MsgBuffer::~MsgBuffer() { close(); }

void MsgBuffer::setSeqIdGetter(SeqIdGetter getter) { seqIdGetter_ = std::move(getter); }

// The lambda keeps the raw pointer, so the connector must outlive the binding, which lasts until
// close() or the next setSendFunction() or effective setConnector() call.
void MsgBuffer::setConnector(Vorna::IConnectorOld* connector) {
  if (connector == nullptr) return;
  send_ = [connector](const uint8_t* data, int32_t length, const Vorna::RouteInfoBase& route) {
    return Vorna::Result(connector->Write(data, length, route));
  };
}

void MsgBuffer::setSendFunction(SendFunction send) { send_ = std::move(send); }

void MsgBuffer::close() {
  if (send_) send_ = nullptr;
  input_->resetBuffer();
  output_->resetBuffer();
}

void MsgBuffer::setServiceName(const char* name) {
  if (name == nullptr) return;
  serviceName_ = name;
}

void MsgBuffer::checkOpen() {
  if (!isOpen()) throw TTransportException(TTransportException::NOT_OPEN, "msgbuff not open.");
}

uint32_t MsgBuffer::read(uint8_t* buf, uint32_t len) {
  checkOpen();
  return input_->read(buf, len);
}

uint32_t MsgBuffer::readAll(uint8_t* buf, uint32_t len) {
  checkOpen();
  return input_->readAll(buf, len);
}

uint32_t MsgBuffer::readEnd() {
  checkOpen();
  // The count is derived from the read cursor, so it must be taken before the reset rewinds that
  // cursor.
  uint32_t bytes = input_->readEnd();
  input_->resetBuffer();
  return bytes;
}

// There is no open check because a message may be built while unbound; writeEnd() decides where it
// goes.
void MsgBuffer::write(const uint8_t* buf, uint32_t len) { output_->write(buf, len); }

void MsgBuffer::consume(uint32_t) {
  throw TTransportException(TTransportException::NOT_OPEN, "Base TTransport cannot consume.");
}

void MsgBuffer::discardOutput() { output_->resetBuffer(); }

// Calling an empty std::function throws, so callers test isOpen() first.
Vorna::Result MsgBuffer::send(const uint8_t* data, int32_t length,
                              const VBase::VString& serviceName) {
  Vorna::NameRouteInfo route;
  route.ServiceName = serviceName;
  return send_(data, length, route);
}

uint32_t MsgBuffer::writeEnd() {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  output_->getBuffer(&data, &length);
  uint32_t count = output_->writeEnd();
  // The storage is only reused by the next write, so the bytes stay valid below.
  output_->resetBuffer();
  if (length == 0) return 0;
  Vorna::Result result(0);
  if (isOpen()) {
    result = send(data, static_cast<int32_t>(length), serviceName_);
  } else if (seqIdGetter_) {
    // A second message under the same id overwrites the first, so one id holds at most one
    // message.
    CachedMsg& entry = cache_[seqIdGetter_()];
    entry.data.assign(reinterpret_cast<const char*>(data), static_cast<int>(length));
    entry.serviceName = serviceName_;
  }
  if (result.ErrorCode != 0) {
    VBase::VString text = result.ToString();
    throw TTransportException(
        TTransportException::SEND_FAILED,
        std::string("send msg failed.") + std::string(text.data(), text.length()));
  }
  return count;
}

void MsgBuffer::setRecvData(const uint8_t* data, uint32_t length) {
  // COPY only reads from data, which makes the const_cast harmless and leaves the caller free to
  // reuse its memory afterwards. If the allocation throws, the previous input is still in place.
  std::unique_ptr<TMemoryBuffer> packet(
      new TMemoryBuffer(const_cast<uint8_t*>(data), length, TMemoryBuffer::COPY));
  input_ = std::move(packet);
}

int MsgBuffer::sendCachedMsgs() {
  if (!isOpen() || cache_.empty()) return 0;
  int sent = 0;
  auto it = cache_.begin();
  while (it != cache_.end()) {
    const CachedMsg& entry = it->second;
    Vorna::Result result = send(reinterpret_cast<const uint8_t*>(entry.data.data()),
                                static_cast<int32_t>(entry.data.length()), entry.serviceName);
    if (result.ErrorCode != 0) break;
    ++sent;
    ++it;
  }
  // Erases just the sent entries. With ids 3, 5 and 9 and a refusal at 5, the call returns 1 and
  // keeps 5 and 9 for the next attempt.
  cache_.erase(cache_.begin(), it);
  return sent;
}

void MsgBuffer::timeout(uint64_t seqid) {
  auto it = cache_.find(static_cast<int64_t>(seqid));
  if (it == cache_.end()) return;
  VLOG_INFO("MsgBuffer::timeout erase id:%lld", static_cast<long long>(seqid));
  cache_.erase(it);
}

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
