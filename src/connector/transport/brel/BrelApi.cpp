/*
 * Carries messages over one stream socket and its datagrams, each as a packed head followed by an
 * encrypted payload. Send encrypts into the cipher buffer, then the frame is built in the send or
 * datagram buffer and handed to the socket. Update polls the connect, flushes, reads and unpacks
 * at most one stream head per call into m_stInMsg. A data packet then stays at the front of the
 * receive buffer until Recv decrypts and consumes it. Initialize comes first, then Start, then
 * repeated Update calls. Both directions share the cipher buffer, so its contents last only until
 * the next encrypt or decrypt.
 */
#include "connector/transport/brel/BrelApi.h"

#include <algorithm>
#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "brel/BrelError.h"
#include "connector/records/InitializeInfo.h"
#include "connector/socket/VSocketLWIP.h"
#include "connector/transport/TransportUtil.h"

namespace Vorna {
namespace BRELAPI {

namespace {

using Vorna::VSocket::IVornaSocket;

// Positions of the two head fields the receive path reads before unpacking.
constexpr int kPrtLenOffset = 6;
constexpr int kLoadLenOffset = 8;
// A frame's length fields are known once more than this many bytes are there.
constexpr int kLengthFieldsEnd = 11;

constexpr int kEventPeerStopped = 0x01;
constexpr int kEventDataReady = 0x04;
constexpr int kEventSendSpace = 0x08;
constexpr int kEventUdpData = 0x80;

// Big-endian: bytes 0x01 0x2C at offset 6 give 300.
uint32_t PrtLen(const uint8_t* bytes) {
  return (uint32_t(bytes[kPrtLenOffset]) << 8) | bytes[kPrtLenOffset + 1];
}

// Each byte is widened to uint32_t before the shift, because a promoted int could not hold a byte
// of 0x80 or more shifted by 24.
uint32_t LoadLen(const uint8_t* bytes) {
  return (uint32_t(bytes[kLoadLenOffset]) << 24) | (uint32_t(bytes[kLoadLenOffset + 1]) << 16) |
         (uint32_t(bytes[kLoadLenOffset + 2]) << 8) | bytes[kLoadLenOffset + 3];
}

// wPrtLen + dwLoadLen of the frame at bytes (at least 12 of them), in 64 bits: the sum of a
// 16-bit and a 32-bit field from the network must not wrap.
uint64_t FrameLength(const uint8_t* bytes) { return uint64_t(PrtLen(bytes)) + LoadLen(bytes); }

// Only the difference of two readings is used, in GetConnectTime, so the starting point of the
// tick does not matter.
int64_t NowMs() { return VBase::CTime::GetTimeTick() / 1000; }

}  // namespace

brelapi::brelapi() {
  m_stOutMsg.init();
  m_stInMsg.init();
  m_stInUdpMsg.init();
}

brelapi::~brelapi() = default;

// ---- Initialize, Start, Stop ----

bool brelapi::Initialize(const Vorna::Conn::InitializeInfo* info) {
  if (info == nullptr) {
    VLOG_ERROR("initInfo is null");
    return false;
  }
  // A repeated call keeps the first settings, buffers and time stamp, even when it brings a
  // different info.
  if (m_bInitialized) return true;

  // The info type is a field of the record (it travels in its bytes), so the class is checked
  // too before the record is read as a GInitializeInfo.
  const auto* ginfo = info->InfoType == Vorna::Conn::kInitializeInfoG
                          ? dynamic_cast<const Vorna::Conn::GInitializeInfo*>(info)
                          : nullptr;
  if (ginfo != nullptr) {
    m_strServiceName = ginfo->ServiceName;
    m_iBufferSize = ginfo->MaxBufferSize;
    m_iKeyMode = ginfo->KeyMaking != 0 ? kBrelKeyModeMade : 0;
    m_iEncMethod = ginfo->EncMethod != 0 ? BRELCRYPT::kBrelEncAes : BRELCRYPT::kBrelEncCopy;
  } else {
    // The call still goes on with the member defaults: key mode 0, method 0 and size 0, which
    // gives buffers of the minimum capacity.
    VLOG_WARNING("initInfo is not GInitializeInfo");
  }

  m_pCrypt = std::make_unique<BRELCRYPT::brelcrypt>(m_iKeyMode, m_iEncMethod);
  // Taken once, because the same value goes into the key and into every outgoing message; the two
  // must agree.
  m_ullTimestamp = static_cast<uint64_t>(VBase::CTime::GetCurTime());

  // Widened to 64 bits so that adding the extras cannot overflow. A size of 10000 gives send and
  // receive buffers of 10000, a datagram buffer of 12148 and a cipher buffer of 10064.
  const int64_t size = m_iBufferSize;
  m_pSendBuffer = std::make_unique<BrelByteBuffer>(size);
  m_pRecvBuffer = std::make_unique<BrelByteBuffer>(size);
  m_pUdpBuffer = std::make_unique<BrelByteBuffer>(size + kBrelDatagramExtra);
  m_pCipherBuffer = std::make_unique<BrelByteBuffer>(size + kBrelCipherExtra);

  // The buffers allocate without throwing, so a failed allocation shows only as null storage. The
  // flag then stays false and a later call may try again.
  m_bInitialized = m_pSendBuffer->Storage() != nullptr && m_pRecvBuffer->Storage() != nullptr &&
                   m_pUdpBuffer->Storage() != nullptr && m_pCipherBuffer->Storage() != nullptr;
  return m_bInitialized;
}

// Clears what belongs to one connection but keeps the buffers' storage, the cipher and the time
// stamp. The datagram and cipher buffers are left out because each use resets them. The buffer
// tests are needed since Start can get here before Initialize.
void brelapi::resetSession() {
  m_pSocket.reset();
  m_bConnected = false;
  m_bStopped = false;
  m_iUnexpectedCmd = 0;
  m_llConnectStartMs = 0;
  m_llConnectDoneMs = 0;
  if (m_pSendBuffer) m_pSendBuffer->Reset();
  if (m_pRecvBuffer) m_pRecvBuffer->Reset();
  m_stOutMsg.init();
  m_stInMsg.init();
  m_iCloseReason = 0;
  m_iCloseExcode = 0;
  m_dwCloseNorbinID = 0;
  m_wCloseNorbinPort = 0;
}

// Start and GetMaxSendLength both build the head here, so the measured size follows the same
// layout as the head that is sent.
void brelapi::fillUploadMessage(BrelApiPkg* msg) const {
  BrelApiHead& head = msg->stHead;
  head.bMagic = BREL_API_MAGIC;
  head.bVersion = 1;
  head.bCmdId = BREL_API_CMD_UPLOAD;
  head.bKeyMode = static_cast<uint8_t>(m_iKeyMode);
  // The head tells only whether the method is non-zero, not which method it is.
  head.bEncInfo = static_cast<uint8_t>(m_iEncMethod != 0 ? 1 : 0);
  head.bCompressInfo = 0;
  head.ullGameID = m_ullGameID;
  head.ullReserve1 = 0;
  // The payload length is known only once a message is appended; appendMessage writes it then.
  head.dwLoadLen = 0;
  BrelApiStrBody& body = msg->stBody.stMsgUpload;
  // Cut and NUL-terminated: the pack writes the text up to its NUL.
  Vorna::NorbinAPI::CopyCut(body.szServiceName, sizeof(body.szServiceName), m_strServiceName);
  Vorna::NorbinAPI::CopyCut(body.szAccount, sizeof(body.szAccount), m_strOpenID);
  body.ullTimeStamp = m_ullTimestamp;
}

int brelapi::Start(const char* url, int* /*resolveMs*/) {
  m_iSocketKind = IVornaSocket::GetUrlKind(url);
  // Checked before the running session is touched, so a URL of the wrong kind leaves an open
  // connection in place.
  if (m_iSocketKind != Vorna::VSocket::kUrlKindTCP &&
      m_iSocketKind != Vorna::VSocket::kUrlKindLWIP) {
    return kBrelBadArgument;
  }
  // A restart closes the connection it holds first, so that no socket outlives its session.
  if (m_pSocket) Stop();
  // Needed even after Stop, which leaves unsent and unread bytes in the buffers; they must not
  // leak into the new stream.
  resetSession();

  m_pSocket.reset(Vorna::VSocket::CreateVSocket(m_iSocketKind));
  if (!m_pSocket) {
    VLOG_INFO("Create VSocket Error, Proto:%d, url:%s", m_iSocketKind, url);
    return kBrelNoSocket;
  }
  if (!m_pCrypt) return kBrelNoCipher;

  // The key is made by the first start and kept by every later one.
  m_pCrypt->SetKeyInfo(m_ullGameID, m_strOpenID.c_str(), m_ullTimestamp);

  VLOG_INFO("Set Head, gameid:%lld, account:%s, service:%s, key:%d, enc:%d",
            static_cast<long long>(m_ullGameID), m_strOpenID.c_str(), m_strServiceName.c_str(),
            m_iKeyMode, m_iEncMethod);
  // Filled once per start. appendMessage later rewrites only the length and the time stamp, so
  // changed settings reach the wire with the next Start.
  fillUploadMessage(&m_stOutMsg);

  m_llConnectStartMs = NowMs();
  const int rc = m_pSocket->Connect(url, 0);
  VLOG_INFO("VSocket Connect Ret:%d", rc);
  // A connect still in progress counts as success here; Update finishes it through CheckConnect.
  if (rc != Vorna::VSocket::kSocketOK && rc != Vorna::VSocket::kSocketInProgress) {
    return kBrelConnectFailed;
  }
  return kBrelOK;
}

// The connection is closed before the URL is looked at, so unlike Start a bad URL ends the old
// session too. Start then finds no socket and does not stop a second time.
int brelapi::Resume(const char* url, int* resolveMs) {
  if (m_pSocket) Stop();
  resetSession();
  return Start(url, resolveMs);
}

int brelapi::Stop() {
  // One attempt to push out waiting bytes, made while the socket still exists. Its result is
  // dropped, so Stop reports success even when bytes remain.
  Flush();
  m_pSocket.reset();
  m_bConnected = false;
  // From here on GetStopReason answers false, though the stored reason stays until the next
  // session reset.
  m_bStopped = false;
  return kBrelOK;
}

// ---- Update and the event step ----

int brelapi::Update(MarlEvent* event) {
  if (!m_bInitialized) return kBrelNotInitialized;
  MarlEvent local{0, 0};
  // A caller that passes null still gets the whole step; the events go to the local copy.
  MarlEvent& ev = event != nullptr ? *event : local;
  ev.count = 0;
  ev.bits = 0;

  if (!m_bConnected) {
    if (!m_pSocket) return kBrelNoSocket;
    const int rc = m_pSocket->CheckConnect(0);
    m_bConnected = rc == Vorna::VSocket::kSocketOK;
    // The check does not wait. An expired wait means the connect is still under way, which returns
    // kBrelOK with no events; other results are failures.
    if (rc != Vorna::VSocket::kSocketOK && rc != Vorna::VSocket::kSocketWaitExpired) {
      return kBrelConnectFailed;
    }
    if (!m_bConnected) return kBrelOK;
    // The same call goes on into the event step. If that finds send space as well, count becomes 2
    // while bits stays 0x08, so count is not the number of distinct bits.
    ev.count += 1;
    ev.bits |= kEventSendSpace;
    m_llConnectDoneMs = NowMs();
  }

  StepFindings found;
  // The result is returned only after the findings are reported. A peer close seen while reading
  // can thus return kBrelPeerClosed together with the send space event.
  const int rc = eventStep(&found);
  if (found.dataReady) {
    ev.count += 1;
    ev.bits |= kEventDataReady;
  }
  if (found.writable) {
    ev.count += 1;
    ev.bits |= kEventSendSpace;
  }
  if (found.datagram) {
    ev.count += 1;
    ev.bits |= kEventUdpData;
  }
  if (m_bStopped) {
    ev.count += 1;
    ev.bits |= kEventPeerStopped;
  }
  return rc;
}

bool brelapi::hasCompletePacket() const {
  // Expected is 0 until a head has been unpacked; without the first test an empty buffer would
  // pass as complete, since 0 >= 0.
  return m_pRecvBuffer && m_pRecvBuffer->Expected() > 0 &&
         m_pRecvBuffer->Used() >= m_pRecvBuffer->Expected();
}

int brelapi::fillRecvBuffer() {
  // While a finished packet waits, nothing more is read, so further data stays with the socket
  // until that packet is consumed.
  if (hasCompletePacket()) return kBrelOK;
  // Bytes already buffered may hold the next whole frame: look before asking the socket, whose
  // "no space" answer must not hide a message that is already here.
  int rc = unpackData();
  if (rc == kBrelOK) return kBrelOK;
  if (rc != kBrelNoMessage) return rc;  // a frame that can never be taken
  const int recvRc = recvBuffer();
  if (recvRc != kBrelOK && recvRc != kBrelRecvNothing && recvRc != kBrelRecvFull) return recvRc;
  rc = unpackData();
  // A full buffer is reported only when it yields no whole frame. An idle socket ends as
  // kBrelNoMessage, so kBrelRecvNothing does not leave this method.
  if (rc == kBrelNoMessage && recvRc == kBrelRecvFull) return kBrelRecvFull;
  return rc;
}

int brelapi::eventStep(StepFindings* found) {
  if (!m_bInitialized) return kBrelNotInitialized;
  if (!m_pSocket) return kBrelNoSocket;

  // Sending comes first so that the free space reported below is what remains after the flush.
  // Bytes still waiting are normal; other failures end the step before anything is read.
  int rc = sendBuffer();
  if (rc != kBrelOK && rc != kBrelSendPending) return rc;
  found->writable = m_pSendBuffer->FreeSize() > 0;

  rc = fillRecvBuffer();
  if (rc != kBrelOK && rc != kBrelNoMessage) return rc;

  // At most one message is handled per step; further frames already buffered wait for the next
  // Update or Recv.
  if (hasCompletePacket()) {
    const uint8_t cmd = m_stInMsg.stHead.bCmdId;
    if (cmd == BREL_API_CMD_DOWNLOAD) {
      found->dataReady = true;  // the packet waits for Recv
    } else {
      // Messages other than data are consumed here, because Recv refuses them and they would block
      // the packets behind them.
      if (cmd == BREL_API_CMD_CLOSE_NOTIFY) {
        const BrelApiIntBody& notice = m_stInMsg.stBody.stMsgCloseNotify;
        m_bStopped = true;
        m_iCloseReason = static_cast<int32_t>(notice.dwReason);
        m_iCloseExcode = static_cast<int32_t>(notice.dwExcode);
        m_dwCloseNorbinID = notice.dwNorbinID;
        m_wCloseNorbinPort = notice.wNorbinPort;
      } else {
        m_iUnexpectedCmd = cmd;
      }
      // The notice refers into m_stInMsg, so its fields are copied above before the message is
      // cleared. Packet and message are dropped together since both describe the same frame.
      m_pRecvBuffer->ConsumePacket();
      m_stInMsg.init();
    }
  }
  found->datagram = m_pSocket->HasUdpData();
  return kBrelOK;
}

// ---- Buffers and the socket ----

int brelapi::sendBuffer() {
  // Makes a single send call, without looping until the buffer is empty. The bytes leave the
  // buffer only after the socket has taken them.
  if (!m_pSocket || !m_pSendBuffer || m_pSendBuffer->IsUnusable()) return kBrelNoSocket;
  BrelByteBuffer& buffer = *m_pSendBuffer;
  if (buffer.Used() == 0) return kBrelOK;
  VLOG_INFO("sendBuffer, offset:%d, used:%d", buffer.Offset(), buffer.Used());
  const int rc = m_pSocket->Send(reinterpret_cast<const char*>(buffer.Data()), buffer.Used(), 0);
  if (rc == Vorna::VSocket::kSocketPeerClosed) return kBrelPeerClosed;
  // A full kernel buffer is no failure: the bytes stay and go out on a later flush.
  if (rc == Vorna::VSocket::kSocketWouldBlock) return kBrelSendPending;
  if (rc < 1) {
    VLOG_INFO("handler send ret:%d", rc);
    return kBrelSendFailed;
  }
  if (rc >= buffer.Used()) {
    buffer.Reset();
    return kBrelOK;
  }
  // After a partial send the rest moves to the front: with 1000 bytes used and 400 sent, offset
  // 400 and used 600 become offset 0 and used 600, which frees the tail for new frames.
  buffer.Advance(rc);
  buffer.Compact();
  return kBrelSendPending;
}

int brelapi::recvBuffer() {
  if (!m_pSocket || !m_pRecvBuffer || m_pRecvBuffer->IsUnusable()) return kBrelNoSocket;
  BrelByteBuffer& buffer = *m_pRecvBuffer;
  if (buffer.FreeSize() <= 0) return kBrelRecvFull;
  const int rc = m_pSocket->Recv(reinterpret_cast<char*>(buffer.FreeSpace()), buffer.FreeSize(), 0);
  // Zero means nothing to read here; a closed peer arrives as its own code below.
  if (rc == 0 || rc == Vorna::VSocket::kSocketWouldBlock ||
      rc == Vorna::VSocket::kSocketWaitExpired) {
    return kBrelRecvNothing;
  }
  if (rc == Vorna::VSocket::kSocketPeerClosed) return kBrelPeerClosed;
  if (rc < 0) {
    VLOG_INFO("handler recv ret:%d", rc);
    return kBrelRecvError;
  }
  // The cap keeps offset plus used within the capacity, which IsUnusable tests on later calls.
  buffer.Grow(std::min(rc, buffer.FreeSize()));
  return kBrelOK;
}

int brelapi::unpackData() {
  if (!m_pRecvBuffer || m_pRecvBuffer->IsUnusable()) return kBrelNoSocket;
  BrelByteBuffer& buffer = *m_pRecvBuffer;
  // Both length fields end at byte 11, so 12 bytes are needed before they can be read. Compacting
  // gives the coming bytes the whole tail.
  if (buffer.Used() <= kLengthFieldsEnd) {
    buffer.Compact();
    return kBrelNoMessage;
  }
  // The head is unpacked once per packet. Once Expected is set, later calls only compare it with
  // the bytes present.
  if (buffer.Expected() == 0) {
    const uint64_t frame = FrameLength(buffer.Data());
    // A frame longer than the buffer could never be complete: the stream cannot go on.
    if (frame > uint64_t(buffer.Capacity())) {
      VLOG_ERROR("unpack prt message error:%d, info:%s", BREL_ERR_NO_DATA,
                 "frame larger than the receive buffer");
      return kBrelUnpackFailed;
    }
    if (uint64_t(buffer.Used()) < frame) {
      // The rest of the frame must fit behind its start. With capacity 4096 and offset 3000, a
      // frame of 2000 would run past the end unless it is moved to the front.
      if (uint64_t(buffer.Offset()) + frame > uint64_t(buffer.Capacity())) buffer.Compact();
      return kBrelNoMessage;
    }
    VLOG_INFO("PrtUnpack, iPrtLen:%d, headLen:%d, bodyLen:%d, bufferOffset:%d, bufferUsed:%d",
              int(frame), int(PrtLen(buffer.Data())), int(LoadLen(buffer.Data())), buffer.Offset(),
              buffer.Used());
    m_stInMsg.init();
    // Only this frame's bytes are offered, so the unpacking is not given any of the next frame.
    const int rc = m_stInMsg.unpackFromBuffer(buffer.Data(), size_t(frame));
    if (rc != BREL_SUCCESS) {
      VLOG_ERROR("unpack prt message error:%d, info:%s", rc, brel_error_string(rc));
      m_stInMsg.init();
      return kBrelUnpackFailed;
    }
    // Taken from the unpacked head, whose wPrtLen recvStream also uses to find the payload.
    buffer.SetExpected(int(m_stInMsg.stHead.wPrtLen) + int(m_stInMsg.stHead.dwLoadLen));
  }
  return buffer.Used() >= buffer.Expected() ? kBrelOK : kBrelNoMessage;
}

// ---- Send ----

int brelapi::Send(int type, const char* data, int length, int /*tag*/, bool datagram,
                  const Vorna::Conn::RouteInfoBase* /*route*/) {
  if (type != 0) return kBrelBadType;
  VLOG_INFO("Send User Data:%d", length);
  if (data == nullptr || length <= 0) return kBrelBadArgument;
  const int rc = encryptPayload(reinterpret_cast<const uint8_t*>(data), length);
  // Nothing has been queued yet at this point, so a failed encryption leaves the stream unchanged.
  if (rc != kBrelOK) return rc;
  const uint8_t* payload = m_pCipherBuffer->Data();
  const int payloadLength = m_pCipherBuffer->Used();
  return datagram ? sendUDP(payload, payloadLength) : sendTCP(payload, payloadLength);
}

int brelapi::Flush() {
  VLOG_INFO("Flush Buffer Data");
  const int rc = sendBuffer();
  // Only the pending code is changed; all other results pass through.
  return rc == kBrelSendPending ? kBrelFlushPending : rc;
}

int brelapi::GetMaxSendLength(bool datagram) {
  // Returns -1 when the size cannot be worked out, and 0 when the head alone fills the frame
  // buffer.
  if (!m_bInitialized || !m_pCrypt) return -1;
  // The record's size does not depend on the payload length (dwLoadLen has a fixed width), only
  // on the two texts, so packing the head of the current settings once gives the exact cost.
  BrelApiPkg msg;
  msg.init();
  fillUploadMessage(&msg);
  uint8_t packedHead[kBrelMaxPackedHead];
  size_t packed = 0;
  if (msg.packToBuffer(packedHead, sizeof(packedHead), &packed) != BREL_SUCCESS) return -1;

  // A frame goes whole into an empty send (or datagram) buffer, the encrypted payload whole into
  // the cipher buffer.
  const BrelByteBuffer& frame = datagram ? *m_pUdpBuffer : *m_pSendBuffer;
  // With a size of 5000 and a packed head of 200, the send buffer leaves 4800 and the cipher
  // buffer holds 5064, so the room is 4800.
  const int64_t room =
      std::min<int64_t>(int64_t(frame.Capacity()) - int64_t(packed), m_pCipherBuffer->Capacity());
  if (room <= 0) return 0;
  // The cipher's padding grows with the length but never by more than two blocks, so the
  // longest fitting payload lies a few steps below the room.
  int length = static_cast<int>(room);
  while (length > 0) {
    // A negative length is treated like one that is too long, and the next shorter payload is
    // tried.
    const int encrypted = m_pCrypt->EncryptedLength(length);
    if (encrypted >= 0 && encrypted <= room) break;
    --length;
  }
  return length;
}

int brelapi::appendMessage(BrelByteBuffer* buffer, const uint8_t* data, int length,
                           size_t* frameSize) {
  if (data == nullptr || length <= 0) return kBrelBadArgument;
  if (!m_bInitialized) return kBrelNotInitialized;
  // Frames go behind whatever is already queued, so only the tail counts as room.
  const int room = buffer->FreeSize();
  if (room <= 0) return kBrelNoRoom;
  m_stOutMsg.stHead.dwLoadLen = static_cast<uint32_t>(length);
  m_stOutMsg.stBody.stMsgUpload.ullTimeStamp = m_ullTimestamp;
  size_t packed = 0;
  const int rc = m_stOutMsg.packToBuffer(buffer->FreeSpace(), size_t(room), &packed);
  // Packing may succeed and still leave too little for the payload: with room 600 and a head of
  // 200, up to 400 bytes fit.
  if (rc == BREL_ERR_NO_SPACE || (rc == BREL_SUCCESS && size_t(room) - packed < size_t(length))) {
    return kBrelNoRoom;
  }
  if (rc != BREL_SUCCESS) return kBrelPackFailed;
  std::memcpy(buffer->FreeSpace() + packed, data, size_t(length));
  // The used count grows only after head and payload are both in place. An earlier return leaves
  // it as it was, so a half-built frame is not sent.
  buffer->Grow(int(packed) + length);
  *frameSize = packed + size_t(length);
  return kBrelOK;
}

int brelapi::sendTCP(const uint8_t* data, int length) {
  sendBuffer();  // make room first; its result comes again from the second call
  size_t frame = 0;
  const int rc = appendMessage(m_pSendBuffer.get(), data, length, &frame);
  if (rc != kBrelOK) return rc;
  // A kBrelSendPending from here means the frame is queued and will go out later; sending it again
  // would duplicate it. A kBrelNoRoom from the append means it was not queued.
  return sendBuffer();
}

int brelapi::sendUDP(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return kBrelBadArgument;
  if (!m_bInitialized) return kBrelNotInitialized;
  // Each datagram carries one frame from offset 0, so leftovers of the previous one, sent or
  // refused, are discarded.
  m_pUdpBuffer->Reset();
  if (m_pUdpBuffer->Storage() == nullptr) return kBrelNoRoom;
  size_t frame = 0;
  const int rc = appendMessage(m_pUdpBuffer.get(), data, length, &frame);
  if (rc != kBrelOK) return rc;
  if (!m_pSocket) return kBrelSendFailed;
  return m_pSocket->SendUdp(reinterpret_cast<const char*>(m_pUdpBuffer->Data()), int(frame))
             ? kBrelOK
             : kBrelSendFailed;
}

// ---- Recv ----

int brelapi::Recv(VBase::VString* data, int* /*type*/, int* /*tag*/, bool datagram) {
  VLOG_INFO("Recv User Data");
  if (data == nullptr) return kBrelBadArgument;
  if (datagram) {
    // The payload pointer leads into this string, so it must live until the decryption is done.
    VBase::VString frame;
    const uint8_t* payload = nullptr;
    int length = 0;
    const int rc = recvUDP(&frame, &payload, &length);
    data->Clear();
    if (rc != kBrelOK) return rc;
    return decryptPayload(payload, length, data);
  }
  const uint8_t* payload = nullptr;
  int length = 0;
  int rc = recvStream(&payload, &length);
  // On this path the caller's string is left as it was when no packet can be taken; the datagram
  // path clears it.
  if (rc != kBrelOK) return rc;
  // The payload lies in the receive buffer: decrypt it before the packet is consumed.
  rc = decryptPayload(payload, length, data);
  // Consumed even when decryption failed, so that one bad packet does not hold up the stream.
  m_pRecvBuffer->ConsumePacket();
  m_stInMsg.init();
  return rc;
}

int brelapi::recvStream(const uint8_t** payload, int* length) {
  if (!m_bInitialized) return kBrelNotInitialized;
  // Recv can fetch a packet by itself, without an Update before it.
  int rc = fillRecvBuffer();
  if (rc != kBrelOK) return rc;
  if (!hasCompletePacket()) return kBrelNoMessage;
  if (m_stInMsg.stHead.bCmdId != BREL_API_CMD_DOWNLOAD) return kBrelNotData;  // Update takes it
  *payload = m_pRecvBuffer->Data() + m_stInMsg.stHead.wPrtLen;
  *length = int(m_stInMsg.stHead.dwLoadLen);
  return kBrelOK;
}

int brelapi::recvUDP(VBase::VString* datagram, const uint8_t** payload, int* length) {
  if (!m_bInitialized) return kBrelNotInitialized;
  if (!m_pSocket || !m_pSocket->HasUdpData()) return kBrelNoMessage;
  if (!m_pSocket->RecvUdp(*datagram)) return kBrelRecvError;
  VLOG_DEBUG("RecvUdp, size:%d", datagram->length());
  const int size = datagram->length();
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram->data());
  // The datagram has already been taken from the socket, so a short one is dropped and looks to
  // the caller like no message.
  if (size <= kLengthFieldsEnd) return kBrelNoMessage;
  const uint64_t frame = FrameLength(bytes);
  if (uint64_t(size) < frame) return kBrelNoMessage;
  // A separate message is used because m_stInMsg may describe a stream packet still waiting for
  // Recv.
  m_stInUdpMsg.init();
  if (m_stInUdpMsg.unpackFromBuffer(bytes, size_t(frame)) != BREL_SUCCESS) {
    return kBrelUnpackFailed;
  }
  const BrelApiHead& head = m_stInUdpMsg.stHead;
  // The payload is located by the unpacked lengths, so these are checked as well: a 100-byte
  // datagram with lengths 60 and 50 is turned away. Extra bytes at the end are ignored.
  if (uint64_t(size) < uint64_t(head.wPrtLen) + uint64_t(head.dwLoadLen)) return kBrelNoMessage;
  if (head.bMagic != BREL_API_MAGIC) return kBrelBadMagic;
  if (head.bCmdId != BREL_API_CMD_DOWNLOAD) return kBrelBadDatagramCmd;
  *payload = bytes + head.wPrtLen;
  *length = int(head.dwLoadLen);
  return kBrelOK;
}

// ---- Cipher ----

int brelapi::encryptPayload(const uint8_t* data, int length) {
  if (!m_pCrypt || !m_pCipherBuffer) return kBrelEncryptFailed;
  BrelByteBuffer& buffer = *m_pCipherBuffer;
  buffer.Reset();
  int outLength = buffer.Capacity();
  if (outLength < m_pCrypt->EncryptedLength(length)) return kBrelEncryptFailed;
  // outLength goes in as the space available and comes back as the length produced, which Grow
  // turns into the Used count that Send reads.
  if (!m_pCrypt->Encrypt(data, length, buffer.Storage(), &outLength)) return kBrelEncryptFailed;
  buffer.Grow(outLength);
  return kBrelOK;
}

int brelapi::decryptPayload(const uint8_t* payload, int length, VBase::VString* out) {
  out->Clear();
  if (!m_pCrypt || !m_pCipherBuffer) return kBrelDecryptFailed;
  BrelByteBuffer& buffer = *m_pCipherBuffer;
  // Overwriting the last encrypted payload does no harm, since Send has by then copied it into a
  // frame.
  buffer.Reset();
  int outLength = buffer.Capacity();
  if (!m_pCrypt->Decrypt(payload, length, buffer.Storage(), &outLength)) {
    out->Clear();
    return kBrelDecryptFailed;
  }
  // The plain text was written from the start of the storage without growing the buffer, so its
  // length comes from outLength and not from Used.
  out->assign(reinterpret_cast<const char*>(buffer.Storage()), outLength);
  return kBrelOK;
}

// ---- Getters ----

const char* brelapi::GetRemoteIP() { return m_pSocket ? m_pSocket->GetRealIP() : nullptr; }

bool brelapi::GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) {
  if (times == nullptr) return false;
  const int64_t tcp = m_llConnectDoneMs - m_llConnectStartMs;
  // Readings of 1000 and 1045 give 45. While the connect is pending the end is 0, so the result is
  // -1, as it is when both readings are equal.
  times->iTCP = tcp > 0 ? static_cast<int32_t>(tcp) : -1;
  times->iKEY = 0;
  times->iAUTH = 0;
  times->iBINGO = 0;
  return true;
}

bool brelapi::GetQueueInfo(MarlQueueInfo* /*info*/) { return false; }

bool brelapi::GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) {
  // Without a close notice in this session the outputs are left untouched. Each of them may be
  // null.
  if (!m_bStopped) return false;
  if (reason != nullptr) *reason = m_iCloseReason;
  if (exCode != nullptr) *exCode = m_iCloseExcode;
  if (reasonName != nullptr) *reasonName = Vorna::NorbinAPI::GetStopReasonName(m_iCloseReason);
  return true;
}

const char* brelapi::GetErrorString(int /*code*/) { return "Brel API Error!"; }

// Holds the last command that was neither data nor a close notice, or 0 if there was none since
// the session reset.
int brelapi::GetUnexpectedCmd() { return m_iUnexpectedCmd; }

uint64_t brelapi::GetServerID() { return 0; }

bool brelapi::IsAuthFailed() { return false; }

uint32_t brelapi::GetTransMask() { return 0; }

// Stays 0 until a head has been unpacked, and is -1 before the buffers exist.
int brelapi::GetRecvPkgLen() { return m_pRecvBuffer ? m_pRecvBuffer->Expected() : -1; }

int brelapi::GetSendFreeSize() { return m_pSendBuffer ? m_pSendBuffer->FreeSize() : -1; }

}  // namespace BRELAPI
}  // namespace Vorna
