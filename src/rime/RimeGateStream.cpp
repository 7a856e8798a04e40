/*
 * Turns messages into framed packages on the socket and back again. Going out, a package is
 * assembled in the pack buffer, compressed if its head asks for it, encrypted into the send buffer
 * and flushed. Coming in, bytes gather in the receive buffer until a whole package is there, which
 * is then decrypted, decompressed, unpacked and, for control packages, parsed into h->control. The
 * four-byte base head stays readable through every step, because it holds the length and the
 * transform types that the other side needs first. The framing fields in the handle describe the
 * bytes at llStart and must change together with them.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/storage/log/Log.h"
#include "client_api/proto/rime.pb.h"
#include "marl/net/MarlNet.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeGateInternal.h"

namespace rimeclt {

namespace {

// A receiver can judge a base head once this many bytes are buffered.
constexpr int kFrameLookahead = 28;

// The trailing parentheses zero the memory, and nothrow turns a failed allocation into a null
// pointer. The capacity is then 0, so pointer and capacity never disagree.
bool Allocate(rimeclt_gate_block* block, int64_t capacity) {
  block->data.reset(new (std::nothrow) char[capacity]());
  block->capacity = block->data ? static_cast<int32_t>(capacity) : 0;
  return block->data != nullptr;
}

void Release(rimeclt_gate_block* block) {
  block->data.reset();
  block->capacity = 0;
}

// The first byte holds the crypto type in its high half and the compress type in its low half; the
// next three are the package length, high byte first. The bytes 31 00 01 2C give crypto type 3,
// compress type 1 and a length of 300. The unsigned view matters, because a signed char of 0x80 or
// more would spoil the shifts.
void ReadBaseHead(const char* bytes, rimeclt_gate_base_head* head) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  head->crypto_type = b[0] >> 4;
  head->compress_type = b[0] & 0xF;
  head->pkg_len = (b[1] << 16) | (b[2] << 8) | b[3];
}

// The receive checks of a base head: within the receive buffer, at least the base head
// itself (a shorter length would never advance the stream), known transform types.
bool CheckBaseHead(const rimeclt_gate_handle* h, const rimeclt_gate_base_head& head) {
  // A package longer than the whole buffer could never be gathered completely, and the stream
  // would wait for it forever.
  if (head.pkg_len > h->recvBuffer.llCapacity) {
    VLOG_ERROR("pkg len:%d, recv buff len:%d", head.pkg_len,
               static_cast<int>(h->recvBuffer.llCapacity));
    return false;
  }
  if (head.pkg_len < kRimeBaseHeadLen) {
    VLOG_ERROR("pkg len:%d below the base head", head.pkg_len);
    return false;
  }
  if (head.crypto_type >= 6) {
    VLOG_ERROR("invalid crypto_type:%u", static_cast<unsigned>(head.crypto_type));
    return false;
  }
  if (head.compress_type >= 4) {
    VLOG_ERROR("invalid compress_type:%u", static_cast<unsigned>(head.compress_type));
    return false;
  }
  return true;
}

// Matches by field name, so a new message field that holds a secret needs the ct_ prefix or an
// entry here to stay out of the logs.
bool IsSecretField(const std::string& name) {
  return name.compare(0, 3, "ct_") == 0 || name == "session_key" || name == "login_key" ||
         name == "token";
}

void StripSecrets(google::protobuf::Message* message) {
  const google::protobuf::Reflection* reflection = message->GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // The list is taken once before the loop, so clearing fields does not disturb the iteration.
  reflection->ListFields(*message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (IsSecretField(field->name())) {
      reflection->ClearField(message, field);
    } else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
               !field->is_repeated()) {
      StripSecrets(reflection->MutableMessage(message, field));
    }
  }
}

}  // namespace

std::string rimeclt_internal_safe_text(const google::protobuf::Message& message) {
  // Works on a copy, because the caller may still need the fields that are stripped for the log.
  std::unique_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  StripSecrets(copy.get());
  return copy->ShortDebugString();
}

int rimeclt_internal_gate_alloc_buffers(rimeclt_gate_handle* h, int32_t businessSize) {
  // A second call installs a fresh set: the earlier one is freed first.
  rimeclt_internal_gate_free_buffers(h);
  const int64_t b = businessSize;
  // Each stream buffer has room for two packages of the business size plus 192 bytes, so one can
  // be gathered behind another. A business size of 10000 gives 20384 bytes for each stream buffer
  // and 10064 for each work block; a size of 1000 gives 4096 for both, the minimum.
  const int64_t stream = std::max<int64_t>(2 * (b + 192), 4096);
  const int64_t work = std::max<int64_t>(b + 64, 4096);
  if (!Allocate(&h->recvBlock, stream) || !Allocate(&h->sendBlock, stream) ||
      !Allocate(&h->decryptBlock, work) || !Allocate(&h->packBlock, work) ||
      !Allocate(&h->compressBlock, work) || !Allocate(&h->workBlock, work)) {
    // The handle ends up with all six blocks or with none.
    rimeclt_internal_gate_free_buffers(h);
    return kRimeErrAllocate;
  }
  // The stream buffers only point into the blocks, which own the memory, so they must be set again
  // whenever the blocks are replaced.
  h->recvBuffer = {h->recvBlock.data.get(), h->recvBlock.capacity, 0, 0};
  h->sendBuffer = {h->sendBlock.data.get(), h->sendBlock.capacity, 0, 0};
  rimeclt_internal_gate_clear(h);
  return kRimeOk;
}

void rimeclt_internal_gate_free_buffers(rimeclt_gate_handle* h) {
  for (rimeclt_gate_block* block : {&h->recvBlock, &h->sendBlock, &h->decryptBlock, &h->packBlock,
                                    &h->compressBlock, &h->workBlock}) {
    Release(block);
  }
  // Resets the views along with the memory they pointed into; with a null pBase the send and
  // receive calls return kRimeErrInvalidHandle instead of touching freed memory.
  h->recvBuffer = {};
  h->sendBuffer = {};
  rimeclt_internal_gate_clear(h);
}

// Unsent and unread bytes are dropped, while the memory, the socket, the key and networkError stay
// as they are. The framing fields have to go with the bytes, or an old package length would be
// applied to the start of a new stream.
void rimeclt_internal_gate_clear(rimeclt_gate_handle* h) {
  h->recvBuffer.llStart = h->recvBuffer.llLength = 0;
  h->sendBuffer.llStart = h->sendBuffer.llLength = 0;
  h->curPkgLen = 0;
  h->curBaseHead = {};
  h->nextPkgLen = 0;
  h->nextBaseHead = {};
}

bool rimeclt_internal_gate_has_whole_pkg(const rimeclt_gate_handle* h) {
  // A length of 0 means that no head has been accepted yet; without that test an empty buffer
  // would pass as a whole package.
  return h->curPkgLen != 0 && h->recvBuffer.llLength >= h->curPkgLen;
}

// Builds the plain package, compresses it if the head asks for it, and leaves encryption to the
// next stage. Compression has to come first, since encrypted bytes hardly compress. The caller's
// head receives the plain length in pkg_len, even when the package then shrinks.
int rimeclt_internal_gate_send_internal(rimeclt_gate_handle* h, CSHead* head, const char* body,
                                        int bodyLength) {
  if (body == nullptr || bodyLength <= 0) return kRimeErrInvalidArgument;
  char* pack = h->packBlock.data.get();
  if (pack == nullptr) return kRimeErrNotInited;
  const int headLength = head->GetHeadLen();
  // The whole plain package must fit the pack buffer.
  if (bodyLength > h->packBlock.capacity - headLength) {
    VLOG_ERROR("package too big for the pack buffer, head:%d, body:%d, pack buff len:%d",
               headLength, bodyLength, h->packBlock.capacity);
    return kRimeErrDataTooLong;
  }
  const int length = headLength + bodyLength;
  head->pkg_len = static_cast<uint32_t>(length);
  if (!head->Pack(pack, h->packBlock.capacity)) {
    VLOG_ERROR("Serialize a_stCSHead failed");
    return kRimeErrPack;
  }
  std::memcpy(pack + headLength, body, bodyLength);
  const char* pkg = pack;
  int pkgLength = length;
  if (head->compress_type == kRimeCompressLz4) {
    char* out = h->compressBlock.data.get();
    // Goes in as the room behind the base head and comes back as the compressed length. Everything
    // after the first four bytes is compressed, including the rest of the head.
    int room = h->compressBlock.capacity - kRimeBaseHeadLen;
    const int rc =
        rimeclt_internal_compress(h->compressType, pack + kRimeBaseHeadLen,
                                  length - kRimeBaseHeadLen, out + kRimeBaseHeadLen, &room);
    if (rc != kRimeOk) return rc;
    pkgLength = room + kRimeBaseHeadLen;
    // The length changed, so the base head is written again for the compressed package.
    WriteBaseHead(out, head->crypto_type, head->compress_type, static_cast<uint32_t>(pkgLength));
    pkg = out;
  }
  return rimeclt_internal_gate_send_pkg(h, *head, pkg, pkgLength);
}

int rimeclt_internal_gate_send_pkg(rimeclt_gate_handle* h, const CSHead& head, const char* pkg,
                                   int length) {
  MarlStreamBuffer* send = &h->sendBuffer;
  if (send->pBase == nullptr || !vorna_marlapi_buffer_consistent(send)) {
    return kRimeErrInvalidHandle;
  }
  if (length < kRimeBaseHeadLen || pkg == nullptr) return kRimeErrInvalidArgument;
  // Older bytes go first, so packages keep their order on the wire. If they leave only in part,
  // the new package is still added behind them.
  if (send->llLength > 0) {
    const int rc = rimeclt_internal_gate_send_buffer(h);
    if (rc != kRimeOk && rc != kRimeErrPartlySent) return rc;
  }
  const int64_t room = send->llCapacity - send->llStart - send->llLength;
  if (room < length) return kRimeErrSendBufferFull;
  char* out = send->pBase + send->llStart + send->llLength;
  int added = length;
  if (head.crypto_type == kRimeCryptoAes) {
    // Encrypts straight into the free tail of the send buffer. The capacity passed in is what
    // remains there after the base head, so output that grows is limited by the real room.
    int capacity = static_cast<int>(room) - kRimeBaseHeadLen;
    const int rc =
        rimeclt_internal_encrypt(&h->aesKey, pkg + kRimeBaseHeadLen, length - kRimeBaseHeadLen,
                                 out + kRimeBaseHeadLen, &capacity, kRimeCryptoAes);
    if (rc != kRimeOk) return rc;
    added = capacity + kRimeBaseHeadLen;
    // The compress type is taken from the package's own first byte, and the length is that of the
    // encrypted package.
    WriteBaseHead(out, head.crypto_type, static_cast<uint8_t>(pkg[0]) & 0xF,
                  static_cast<uint32_t>(added));
  } else {
    std::memcpy(out, pkg, length);
  }
  // Counted only once the package is complete, so a failed encryption leaves nothing in the
  // stream.
  send->llLength += added;
  return rimeclt_internal_gate_send_buffer(h);
}

int rimeclt_internal_gate_send_buffer(rimeclt_gate_handle* h) {
  // A recorded network error is final for sending: no further write is tried on this connection
  // until the field is reset.
  if (h->networkError != 0) {
    VLOG_ERROR("connect state error:%d", h->networkError);
    return kRimeErrAssert;
  }
  MarlStreamBuffer* send = &h->sendBuffer;
  if (send->pBase == nullptr || !vorna_marlapi_buffer_consistent(send)) {
    return kRimeErrInvalidHandle;
  }
  if (send->llLength == 0) return kRimeOk;
  const int pending = static_cast<int>(send->llLength);
  const int sent = marlapi_net_send(h->sock, send->pBase + send->llStart, pending, 0);
  if (sent == pending) {
    send->llStart = 0;
    send->llLength = 0;
    return kRimeOk;
  }
  if (sent < 0) return kRimeErrSend;
  if (sent == 0) return kRimeErrSendBufferFull;
  // With 500 bytes pending and 200 sent, start moves to 200 and length drops to 300. Their sum is
  // still 500, so without the shift below the room behind the data would not grow.
  send->llStart += sent;
  send->llLength -= sent;
  vorna_marlapi_shift_buffer(send);
  return kRimeErrPartlySent;
}

int rimeclt_internal_gate_gather_and_split_entire_pkg(rimeclt_gate_handle* h) {
  MarlStreamBuffer* recv = &h->recvBuffer;
  if (recv->pBase == nullptr || !vorna_marlapi_buffer_consistent(recv)) {
    return kRimeErrInvalidHandle;
  }
  // The previous call may already have checked the head of this package, so its result is taken
  // over instead of being read again.
  if (h->curPkgLen == 0 && h->nextPkgLen != 0) {
    h->curBaseHead = h->nextBaseHead;
    h->curPkgLen = h->nextPkgLen;
    h->nextBaseHead = {};
    h->nextPkgLen = 0;
  }
  const int64_t room = recv->llCapacity - recv->llStart - recv->llLength;
  // After a network error nothing more is read, but the bytes already buffered are still split
  // into packages below.
  if (room > 0 && h->networkError == 0) {
    const int got = marlapi_net_recv(h->sock, recv->pBase + recv->llStart + recv->llLength,
                                     static_cast<int>(room), 0);
    if (got > 0) {
      recv->llLength += got;
    } else if (got == -4) {
      // Recorded rather than returned, so that packages received before the peer closed are still
      // delivered.
      h->networkError = kRimeErrPeerClosed;
      VLOG_ERROR("rimeclt_internal_gate_gather_and_split_entire_pkg net recv close");
    } else if (got != -3) {
      // Any result that is not positive, other than -4 and -3, lands here. A -3 records nothing,
      // and the call goes on with the bytes it has.
      h->networkError = kRimeErrNetwork;
      h->socketErrno = marlapi_net_last_error();
      VLOG_ERROR("rimeclt_internal_gate_gather_and_split_entire_pkg recv error:%d, %d", got,
                 h->socketErrno);
    }
  }
  if (recv->llLength >= kFrameLookahead) {
    const char* start = recv->pBase + recv->llStart;
    if (h->curPkgLen == 0) {
      rimeclt_gate_base_head head;
      ReadBaseHead(start, &head);
      if (!CheckBaseHead(h, head)) return kRimeErrPkgIllegal;
      h->curBaseHead = head;
      h->curPkgLen = head.pkg_len;
    }
    if (recv->llLength >= h->curPkgLen) {
      // Looks ahead only when enough of the next package is present. With a current package of 300
      // bytes, 320 buffered leave 20, too few for the 28 needed, while 350 leave 50 and the next
      // head is checked now.
      if (recv->llLength - h->curPkgLen < kFrameLookahead) return kRimeOk;
      rimeclt_gate_base_head next;
      ReadBaseHead(start + h->curPkgLen, &next);
      // A bad next head is not reported yet, because the current package is still good. nextPkgLen
      // stays 0, so the head is read again once it reaches the front and is refused there.
      if (CheckBaseHead(h, next)) {
        h->nextBaseHead = next;
        h->nextPkgLen = next.pkg_len;
      }
      return kRimeOk;
    }
  }
  // Reported only when no whole package is left to hand out.
  if (h->networkError != 0) return h->networkError;
  vorna_marlapi_shift_buffer(recv);
  return kRimeErrPkgIncomplete;
}

namespace {

// Only the offsets move, so the package's bytes stay where they are. The next head, if already
// known, is kept for the following gather.
void Consume(rimeclt_gate_handle* h) {
  h->recvBuffer.llStart += h->curPkgLen;
  h->recvBuffer.llLength -= h->curPkgLen;
  h->curPkgLen = 0;
  h->curBaseHead = {};
}

int HandleHeartbeatRsp(rimeclt_gate_handle* h) {
  const std::string& ticket = h->control->heartbeat_rsp().ct_session_ticket();
  // An answer without a ticket keeps the current one.
  if (ticket.empty()) return kRimeControlHandled;
  char* work = h->workBlock.data.get();
  const int n =
      base64url_encode(work, h->workBlock.capacity, reinterpret_cast<const uint8_t*>(ticket.data()),
                       static_cast<int>(ticket.size()));
  // The old ticket stays in place, and the caller still consumes the package before passing this
  // code on.
  if (n < 0) {
    VLOG_ERROR("encode session ticket(%d) fail.", n);
    return kRimeErrPkgIllegal;
  }
  h->sessionTicket.assign(work, n);
  h->flags |= kRimeFlagTicketRenewed;
  return kRimeControlHandled;
}

}  // namespace

// Undoes the sender's steps in reverse order, decryption before decompression. The result tells
// the kinds apart: kRimeOk for a package that is not control, kRimeControlHandled for control, and
// kRimeErrPeerStopped for a stop notice. The body points into the receive, decrypt or compress
// buffer, depending on the transforms, so it must be used or copied before the next receive. A
// send that compresses also overwrites it when it lies in the compress buffer.
int rimeclt_internal_gate_recv_and_decrypt_pkg(rimeclt_gate_handle* h, const char** body,
                                               int* bodyLength) {
  int rc = rimeclt_internal_gate_gather_and_split_entire_pkg(h);
  if (rc != kRimeOk) {
    if (rc != kRimeErrPkgIncomplete) {
      VLOG_ERROR("rimeclt_api_gather_and_split_entire_pkg iRet:%d", rc);
    }
    return rc;
  }
  const char* pkg = h->recvBuffer.pBase + h->recvBuffer.llStart;
  int length = h->curPkgLen;
  const int cryptoType = h->curBaseHead.crypto_type;
  const int compressType = h->curBaseHead.compress_type;
  if (cryptoType == kRimeCryptoAes) {
    char* out = h->decryptBlock.data.get();
    // Four bytes are kept free in front of the output for a new base head, so each stage hands on
    // a package with the same layout.
    int room = h->decryptBlock.capacity - kRimeBaseHeadLen;
    rc = rimeclt_internal_decrypt(&h->aesKey, pkg + kRimeBaseHeadLen, length - kRimeBaseHeadLen,
                                  out + kRimeBaseHeadLen, &room, kRimeCryptoAes);
    if (rc != kRimeOk) {
      VLOG_ERROR("rimeclt_api_decrypt iRet:%d", rc);
      return rc;
    }
    length = room + kRimeBaseHeadLen;
    WriteBaseHead(out, cryptoType, compressType, static_cast<uint32_t>(length));
    pkg = out;
  }
  if (compressType == kRimeCompressLz4) {
    char* out = h->compressBlock.data.get();
    int room = h->compressBlock.capacity - kRimeBaseHeadLen;
    // Reads from wherever the previous stage left the package: the receive buffer when it was not
    // encrypted, the decrypt buffer otherwise.
    rc = rimeclt_internal_decompress(pkg + kRimeBaseHeadLen, length - kRimeBaseHeadLen,
                                     out + kRimeBaseHeadLen, &room);
    if (rc != kRimeOk) return rc;
    length = room + kRimeBaseHeadLen;
    WriteBaseHead(out, cryptoType, compressType, static_cast<uint32_t>(length));
    pkg = out;
  }
  if (!h->curHead.Unpack(pkg, length)) {
    VLOG_ERROR("unpack CSHead failed");
    return kRimeErrUnpack;
  }
  const int headLength = h->curHead.GetHeadLen();
  *body = pkg + headLength;
  *bodyLength = length - headLength;
  int result = kRimeOk;
  if (h->curHead.msg_type == kRimeMsgControl) {
    h->control->Clear();
    if (!h->control->ParseFromArray(*body, *bodyLength)) {
      VLOG_ERROR("unpack RimeMsg failed, tip:%s", rimeclt_internal_safe_text(*h->control).c_str());
      return kRimeErrUnpack;
    }
    VLOG_DEBUG("recv rime sys cmd:%d", h->curHead.cmd);
    if (h->curHead.cmd == rime::CMD_GATE_HEARTBEAT_RSP) {
      result = HandleHeartbeatRsp(h);
    } else if (h->curHead.cmd == rime::CMD_GATE_DISCONNECT_RSP) {
      h->flags |= kRimeFlagStopped;
      // The code is stored on the handle because the return value only says that the peer stopped;
      // the package is still consumed below.
      h->stopCode = static_cast<int32_t>(h->control->disconn_rsp().code());
      VLOG_INFO("recv stop notify, code:%d", h->stopCode);
      result = kRimeErrPeerStopped;
    } else {
      result = kRimeControlHandled;
    }
  }
  // Comes last, since the steps above read the package through curPkgLen and llStart. Without it
  // the next call would deliver the same package again.
  Consume(h);
  return result;
}

}  // namespace rimeclt
