// The slim client's framing and data path: the stream buffers, the packet it sends
// (prefix, TLV packet, encrypted payload) and the one it receives (TLV packet, payload), the
// receive framing with its look-ahead, key making from the ACK, LZ4 block compression and the
// data calls.

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/storage/log/Log.h"
#include "brel/BrelError.h"
#include "marl/net/MarlConnection.h"
#include "marl/net/MarlNet.h"
#include "marl/slim/VornaMarlHandle.h"

namespace {

// A buffer the framing can use: allocated, with its bookkeeping in range.
bool bookkeepingOk(const MarlStreamBuffer& b) {
  // A freed or never allocated buffer has capacity 0 and fails here, so the send and receive paths
  // return -1 instead of touching a null base pointer.
  return b.llCapacity > 0 && vorna_marlapi_buffer_consistent(&b);
}

// Stream lengths are 64-bit while the socket and cipher calls take int. Only the upper end is
// limited, so callers pass values that are not negative.
int clampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Most significant byte first, whatever the byte order of the host: 0x01020304 is stored as 01 02
// 03 04.
void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The casts come before the shifts because a plain uint8_t would promote to signed int, where a
// first byte of 0x80 or more shifted by 24 reaches the sign bit. The bytes 00 00 01 2C give 300.
uint32_t loadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Packet on the stream: [0x43 0x66 on send only] [T: TLV packet, varint form on send]
// [B: payload, encrypted by the session's method; B is the head's body length]. On success the
// pending length grows by the whole packet; on any failure nothing of the packet stays queued.
int marlapi_encrypt_and_send_pkg(VornaMarlHandle* h, const uint8_t* payload, int length,
                                 int waitMs) {
  if (h == nullptr) return -1;
  MarlStreamBuffer& sb = h->stSendBuf;
  if (!bookkeepingOk(sb)) return -1;
  if (length < 0) return -2;

  // Older bytes go first. When the socket takes none or only part of them, the new packet is
  // queued behind them if it fits (below); a socket failure or a sticky error queues nothing.
  if (sb.llLength > 0) {
    // Zero wait here: the caller's waitMs is kept for the send that follows the queuing of the new
    // packet.
    const int rc = vorna_marlapi_send_pending(h, 0);
    if (rc != 0 && rc != -24 && rc != -25) return rc;
  }

  int bodyLength = 0;
  if (payload != nullptr && length > 0) {
    // The encrypted size is needed before anything is encrypted, because the head that announces
    // it is packed in front of the payload.
    bodyLength = marlapi_encrypted_length(&h->stCipher, length);
    if (bodyLength < 0) return -19;
  }

  VornaMarlBase& base = h->stSendPkg.stBase;
  base.wMagic = kVornaMarlMagic;
  base.wHeadVersion = 0;
  base.wBodyVersion = static_cast<uint16_t>(h->iBodyVersion);
  base.dwTimeStamp = 0;
  base.bEncrypted = 0;  // the payload's encryption follows the session, not this flag
  // The same number that vorna_marlapi_send_with_route put in front of its payload; the counter
  // moves only after the packet is queued, so the two agree.
  base.dwSequence = h->dwSequence;
  base.dwHeadLen = 0;
  base.dwBodyLen = static_cast<uint32_t>(bodyLength);

  // The packet is built in place, right behind the pending bytes. They do not count until llLength
  // grows further down, so every early return before that point leaves the queue as it was.
  uint8_t* at = reinterpret_cast<uint8_t*>(sb.pBase) + sb.llStart + sb.llLength;
  // Only the space behind the pending bytes counts, not the gap before llStart. With capacity
  // 1000, start 100 and length 300, the packet begins at offset 400 and has 600 bytes of room.
  const int64_t room = sb.llCapacity - sb.llStart - sb.llLength;
  // Also keeps room - 2 from going negative before it is cast to size_t for the packer.
  if (room < 2) return -21;
  at[0] = kVornaMarlPrefix0;
  at[1] = kVornaMarlPrefix1;

  size_t packed = 0;
  int rc = h->stSendPkg.packTLV(at + 2, static_cast<size_t>(room - 2), &packed, true);
  if (rc == BREL_ERR_NO_SPACE) return -21;
  if (rc != 0) {
    h->pszCodecError = brel_error_string(rc);
    std::printf("#######here err\n");
    return -17;
  }
  const int64_t after = room - 2 - static_cast<int64_t>(packed);
  // With 600 bytes of room and a TLV packet of 40, 558 remain: a body of 558 bytes still fits, one
  // of 559 gives -21.
  if (after < bodyLength) return -21;

  if (bodyLength > 0) {
    // In and out value: it goes in as the free space and comes back as the number of bytes
    // written.
    int capacity = clampToInt(after);
    rc = marlapi_encrypt(&h->stCipher, payload, length, at + 2 + packed, &capacity);
    VLOG_DEBUG("marlapi_encrypt_and_send_pkg marlapi_encrypt ret=%d", rc);
    if (rc != 0) return rc;
    // The head already carries bodyLength. A different real size would make the receiver look for
    // the next packet at the wrong offset, so the packet is given up before it is queued.
    if (capacity != bodyLength) return -19;
  }

  const int64_t packetLength = 2 + static_cast<int64_t>(packed) + bodyLength;
  // From here on the packet is part of the queue, and its sequence number is used up.
  sb.llLength += packetLength;
  h->dwSequence += 1;

  rc = vorna_marlapi_send_pending(h, waitMs);
  if (rc == 0) return 0;
  if (rc == -24 || rc == -25) return -25;  // queued: the rest goes with the next flush
  // Nothing of this call reached the socket: take the packet back out so that a caller that
  // retries neither loses nor doubles it.
  sb.llLength -= packetLength;
  // The failing paths of vorna_marlapi_send_pending change neither start nor length, so this undo
  // is exact, and a repeated send carries the same sequence number.
  h->dwSequence -= 1;
  return rc;
}

// Stop notice (any state): reason and extra code are kept and the peer-stopped flag raised.
int marlapi_on_sstop_session(VornaMarlHandle* h) {
  // Reads the payload left in pRecvWork by vorna_marlapi_recv_and_decrypt_pkg, so it must run
  // after iRecvPayloadLen is set. A body that does not decode leaves the stop fields unchanged.
  uint32_t command = 0;
  if (vorna_marlapi_decode_body(h, &command) != 0) return -18;
  h->bPeerStopped = true;
  h->iStopped = 1;
  h->iStopReason = static_cast<int32_t>(h->stRecvBody.stSStop.dwCode);
  h->iStopExCode = static_cast<int32_t>(h->stRecvBody.stSStop.dwExErrCode);
  VLOG_ERROR("marlapi_on_sstop_session ,iReason:0x%0X, iExErrorCode:0x%0X",
             static_cast<unsigned>(h->iStopReason), static_cast<unsigned>(h->iStopExCode));
  // The result of a notice that was handled correctly; the receive path passes it on once the
  // packet is consumed.
  return -11;
}

// The head of the packet at bytes: 0 with the packet decoded and T, B set; -12 while its T bytes
// are not all buffered; -18 for bytes that can never form a packet of this buffer (bad first
// byte, a total length below the frame or with its payload beyond the receive capacity, or a
// TLV packet that does not decode once all its bytes are there).
int vorna_marlapi_unpack_head(VornaMarlHandle* h, const uint8_t* bytes, int64_t count,
                              VornaMarlPkg* pkg, int64_t* headLength, int64_t* totalLength) {
  if (h == nullptr) return -1;
  if (pkg == nullptr || bytes == nullptr || count < 0) return -2;
  // Checked before any byte is read; an empty buffer therefore simply means "wait for more".
  if (count < kVornaMarlTlvHeadMin) return -12;
  if (bytes[0] != BrelTlvCodec::kMagicVarint && bytes[0] != BrelTlvCodec::kMagicFixed) return -18;
  // T follows the first byte, big-endian, and counts the whole TLV packet including that byte and
  // itself, so the payload begins exactly T bytes after the start.
  const uint32_t t = loadBe32(bytes + 1);
  // Tested before waiting for the bytes: a T above the buffer's capacity could never be complete,
  // and answering -12 would make the caller wait for ever.
  if (t < static_cast<uint32_t>(kVornaMarlTlvHeadMin) ||
      static_cast<int64_t>(t) > h->stRecvBuf.llCapacity) {
    return -18;
  }
  if (static_cast<int64_t>(t) > count) return -12;
  // Fields that the TLV packet does not carry then read as zero rather than as values of the
  // previous packet.
  std::memset(static_cast<void*>(pkg), 0, sizeof *pkg);
  size_t used = 0;
  const int rc = pkg->unpackTLV(bytes, t, &used);
  if (rc != 0) {
    h->pszCodecError = brel_error_string(rc);
    return -18;
  }
  // Added in 64 bits so that a huge body length cannot wrap: T = 100 and B = 0xFFFFFFFF give
  // 4294967395, which the next test refuses, while a 32-bit sum would be 99.
  const int64_t total = static_cast<int64_t>(t) + static_cast<int64_t>(pkg->stBase.dwBodyLen);
  if (total > h->stRecvBuf.llCapacity) return -18;
  *headLength = t;
  *totalLength = total;
  // The two lengths are written only on this path, so after a failure the receive code still sees
  // a packet length of 0, meaning that no head is parsed.
  return 0;
}

// Key making from an ACK's extension: the encryption method and key mode, then the key.
int vorna_marlapi_take_ack_key(VornaMarlHandle* h) {
  // Runs before the ACK's own payload is handled, so a payload marked as encrypted is already
  // decrypted with the method and key taken here.
  const VornaMarlAck& ack = h->stRecvPkg.stExtend.stAck;
  h->stCipher.iEncMethod = ack.bEncMethod;
  h->iKeyMode = ack.bKeyMethod;
  VLOG_DEBUG("vorna_marlapi_recv_and_decrypt_pkg got ack pkg, enc_method=%d, key_mode=%d",
             ack.bEncMethod, ack.bKeyMethod);
  int rc = 0;
  switch (ack.bKeyMethod) {
    case kVornaMarlKeyNone:
      // A key from an earlier ACK must not outlive a server that now chooses none.
      marlapi_clear_session_key(&h->stCipher);
      break;
    case kVornaMarlKeyInAck: {
      // The key travels in clear: taken only when the caller chose to accept that, and never
      // one too short for the AES key made from it.
      if (h->iAcceptKeyMode != kVornaMarlKeyInAck) return -30;
      const VornaMarlKey& key = ack.stKeyInfo.stKey;
      if (key.bLength < kMarlAesKeyLength) return -31;
      rc = marlapi_set_session_key(&h->stCipher, key.szValue, key.bLength);
      if (rc != 0) return -31;
      break;
    }
    case kVornaMarlKeyRawDh: {
      const VornaMarlRawDHRsp& dh = ack.stKeyInfo.stRspByRawDH;
      rc = marlapi_dh_make_session_key(&h->stCipher, &h->stDH, dh.szDH_B, dh.wB_size);
      if (rc != 0) return rc;
      break;
    }
    default:
      return -30;
  }
  // vorna_marlapi_set_session_key: the method must suit the key that is (or is not) there.
  const int method = h->stCipher.iEncMethod;
  // With a key, method none or one of the two known methods passes and any other gives -29.
  // Without a key only method none passes; an encrypting method gives -31.
  if (h->stCipher.iKeyLength > 0) {
    if (method != kMarlEncNone && method != kMarlEncTrailer && method != kMarlEncFramed) {
      return -29;
    }
  } else if (method != kMarlEncNone) {
    return -31;
  }
  return 0;
}

void applyRouteChange(VornaMarlHandle* h) {
  // Shared by vorna_marlapi_peek and vorna_marlapi_route_change_event. The id comes from
  // stRecvBody, so the body must have been decoded first.
  h->stRelayInfo.ullServerID = h->stRecvBody.stRouteChange.ullServerID;
  h->bRouteChanged = true;
}

}  // namespace

// ---- Buffers ----

int vorna_marlapi_init_buffer(VornaMarlHandle* h) {
  // Releasing first lets this run again on a handle that already has buffers without leaking them.
  vorna_marlapi_free_buffer(h);
  // Widened before the sum and the doubling, so a large iBuffLen cannot overflow int.
  const int64_t streamSize = 2 * (static_cast<int64_t>(h->iBuffLen) + kVornaMarlBufferExtra);
  const int64_t workSize = static_cast<int64_t>(h->iBuffLen) + kVornaMarlWorkExtra;
  h->stSendBuf.pBase = new (std::nothrow) char[streamSize]();
  h->stRecvBuf.pBase = new (std::nothrow) char[streamSize]();
  h->pSendWork = new (std::nothrow) uint8_t[workSize]();
  h->pRecvWork = new (std::nothrow) uint8_t[workSize]();
  if (h->stSendBuf.pBase == nullptr || h->stRecvBuf.pBase == nullptr || h->pSendWork == nullptr ||
      h->pRecvWork == nullptr) {
    // One failed allocation releases the others too; delete[] on a null pointer does nothing, so
    // it does not matter which one failed.
    vorna_marlapi_free_buffer(h);
    return -3;
  }
  // Capacities are set only once all four blocks exist, since a capacity above 0 is what marks a
  // stream buffer as usable.
  h->stSendBuf.llCapacity = streamSize;
  h->stRecvBuf.llCapacity = streamSize;
  h->llWorkSize = workSize;
  std::memset(h->szRealIP, 0, sizeof h->szRealIP);
  vorna_marlapi_reset_buffers(h);
  return 0;
}

void vorna_marlapi_free_buffer(VornaMarlHandle* h) {
  // Works on a zeroed handle and when called twice, because every pointer is reset below.
  delete[] h->stSendBuf.pBase;
  delete[] h->stRecvBuf.pBase;
  delete[] h->pSendWork;
  delete[] h->pRecvWork;
  h->stSendBuf = MarlStreamBuffer{};
  h->stRecvBuf = MarlStreamBuffer{};
  h->pSendWork = nullptr;
  h->pRecvWork = nullptr;
  h->llWorkSize = 0;
  h->iRecvPayloadLen = 0;
  // Lengths of parsed packets would otherwise describe bytes that are gone.
  h->llRecvPkgLen = h->llNextPkgLen = 0;
}

// Drops buffered bytes and parsed packet lengths together, as the lengths only make sense for
// those bytes. Memory, capacities, the sequence number and the sticky iNetErr stay.
void vorna_marlapi_reset_buffers(VornaMarlHandle* h) {
  h->stSendBuf.llStart = h->stSendBuf.llLength = 0;
  h->stRecvBuf.llStart = h->stRecvBuf.llLength = 0;
  h->llRecvPkgLen = h->llRecvHeadLen = 0;
  h->llNextPkgLen = h->llNextHeadLen = 0;
}

// ---- Send ----

int vorna_marlapi_send_packet(VornaMarlHandle* h, const uint8_t* payload, int length, int waitMs) {
  // The caller fills the command and its extension in stSendPkg beforehand; the packet builder
  // sets only the other head fields.
  return marlapi_encrypt_and_send_pkg(h, payload, length, waitMs);
}

int vorna_marlapi_send_pending(VornaMarlHandle* h, int waitMs) {
  if (h == nullptr) return -1;
  // Sticky: once the receive side has recorded a lost connection, no further send is tried.
  if (h->iNetErr != 0) return h->iNetErr;
  MarlStreamBuffer& sb = h->stSendBuf;
  if (!bookkeepingOk(sb) || h->pConn == nullptr) return -1;
  if (sb.llLength == 0) return 0;
  const int want = clampToInt(sb.llLength);
  // One socket call per invocation, with no loop. The result is 0 when everything went out, -24
  // when nothing was taken, -25 when a part was taken and -23 on a socket failure.
  const int sent = h->pConn->marlapi_net_send(sb.pBase + sb.llStart, want, waitMs);
  if (sent < 0) {
    h->iLastSockErr = marlapi_net_last_error();
    return -23;
  }
  if (sent == 0) return -24;
  if (sent > want) return -19;  // a connection object that claims more than it was given
  // An empty buffer starts again at offset 0, which gives the next packet the full capacity.
  if (sent == sb.llLength) {
    sb.llStart = 0;
    sb.llLength = 0;
    return 0;
  }
  // With start 0, length 300 and 120 bytes taken, 180 bytes stay pending from offset 120 before
  // the shift.
  sb.llStart += sent;
  sb.llLength -= sent;
  vorna_marlapi_shift_buffer(&sb);
  return -25;
}

int vorna_marlapi_compress(VornaMarlHandle* h, const char* data, int length, char** out,
                           int* outLength) {
  // On success the caller owns *out and releases it with delete[]; on failure neither output is
  // written.
  if (h == nullptr || data == nullptr || out == nullptr || outLength == nullptr) {
    VLOG_ERROR("marlcapi_compress NULL Error:%d,%d,%d,%d", h != nullptr, data != nullptr,
               out != nullptr, outLength != nullptr);
    return -1;
  }
  if (h->iCompressMethod == kVornaMarlComprNone) {
    VLOG_ERROR("marlcapi_compress VORNA_MARL_COMPR_NONE error!");
    return -49;
  }
  if (h->iCompressMethod != kVornaMarlComprLz4) {
    VLOG_ERROR("marlcapi_compress iCompressMethod error:%d", h->iCompressMethod);
    return -2;
  }
  // The bound is the worst case for data that does not shrink: 1000 bytes need 1000 + 1000/255 +
  // 16 = 1019. LZ4 gives 0 for a length it cannot handle.
  const int bound = LZ4_compressBound(length);
  if (bound <= 0) {
    VLOG_ERROR("marlcapi_compress Size Error: sizeIn:%d, compressSize:%d", length, bound);
    return -49;
  }
  char* buffer = new (std::nothrow) char[bound];
  if (buffer == nullptr) {
    VLOG_ERROR("marlcapi_compress memory error!");
    return -49;
  }
  const int n = LZ4_compress_default(data, buffer, length, bound);
  if (n <= 0) {
    delete[] buffer;
    VLOG_ERROR("marlcapi_compress LZ4_compress size error: %d", n);
    return -49;
  }
  *out = buffer;
  *outLength = n;
  return 0;
}

int vorna_marlapi_send(VornaMarlHandle* a_pHandle, const char* data, int length, int waitMs) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("vorna_marlapi_send NULL == a_ppHandle");
    return -1;
  }
  // A handle with a route set relies on the route the server keeps for the session, so the packet
  // carries only the flag and no route value.
  const int routeType =
      a_pHandle->iRouteType != kVornaMarlRouteNone ? kVornaMarlRouteDefault : kVornaMarlRouteNone;
  return vorna_marlapi_send_with_route(a_pHandle, data, length, waitMs, routeType, nullptr, 0);
}

int vorna_marlapi_send_with_route(VornaMarlHandle* a_pHandle, const char* data, int length,
                                  int waitMs, int routeType, const VornaMarlRouteParam* route,
                                  int allowLost) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) {
    VLOG_ERROR("vorna_marlapi_send NULL == a_ppHandle");
    return -1;
  }
  if (data == nullptr || length < 1 || waitMs < 0) {
    VLOG_ERROR("vorna_marlapi_send a_pszBuffIn:%d, a_iSize:%d, a_iTimeout:%d", data != nullptr,
               length, waitMs);
    return -2;
  }
  // Together with the rule that compressed data is used only when it is not longer, this keeps the
  // body copied to pSendWork within iBuffLen bytes.
  if (length > h->iBuffLen) {
    VLOG_ERROR("vorna_marlapi_send data len error.. a_iSize:%d, businesSize:%d", length,
               h->iBuffLen);
    return -16;
  }
  // These three types read through the pointer in the switch below; the other types never touch
  // it.
  if ((routeType == kVornaMarlRouteZone || routeType == kVornaMarlRouteServer ||
       routeType == kVornaMarlRouteName) &&
      route == nullptr) {
    VLOG_ERROR("vorna_marlapi_send a_iRouteType:%d, a_pstRouteInfo:%p", routeType,
               static_cast<const void*>(route));
    return -2;
  }
  if (!h->bInited) return -4;
  if (h->iState != kMarlStateDone) return -8;

  const char* body = data;
  int bodyLength = length;
  char* compressed = nullptr;
  uint8_t compressedFlag = 0;
  // The limit is inclusive: with a limit of 1024, a payload of 1024 bytes is tried and one of 1023
  // goes out plain.
  if (h->iCompressMethod != kVornaMarlComprNone &&
      static_cast<uint32_t>(length) >= h->dwCompressLimit) {
    int compressedLength = 0;
    // Failed compression is not an error of the send. The data then goes out plain with the flag
    // at 0, as it does when the result is longer than the input.
    if (vorna_marlapi_compress(h, data, length, &compressed, &compressedLength) == 0 &&
        compressedLength <= length) {
      body = compressed;
      bodyLength = compressedLength;
      compressedFlag = 1;
    }
  }

  h->stSendPkg.stBase.wCommand = kVornaCmdData;
  VornaMarlData& ext = h->stSendPkg.stExtend.stData;
  // stSendPkg is reused by every send, so a longer route value, such as a name, would otherwise
  // leave bytes behind.
  std::memset(static_cast<void*>(&ext.stRouteInfo), 0, sizeof ext.stRouteInfo);
  ext.bCompressFlag = compressedFlag;
  ext.bAllowLost = allowLost ? 1 : 0;
  switch (routeType) {
    case kVornaMarlRouteNone:
      ext.bRouteFlag = kVornaMarlRouteNone;
      break;
    case kVornaMarlRouteZone:
      ext.bRouteFlag = kVornaMarlRouteZone;
      ext.stRouteInfo.stSpecifyZone.dwTypeID = route->stZone.dwTypeID;
      ext.stRouteInfo.stSpecifyZone.dwZoneID = route->stZone.dwZoneID;
      break;
    case kVornaMarlRouteName: {
      ext.bRouteFlag = kVornaMarlRouteName;
      // Stops at 127 characters even when the caller's array has no terminator, leaving index 127
      // for the zero written below.
      const size_t n = strnlen(route->szName, kVornaMarlRouteNameSize - 1);
      std::memcpy(ext.stRouteInfo.stSpecifyName.szServiceName, route->szName, n);
      ext.stRouteInfo.stSpecifyName.szServiceName[n] = 0;
      break;
    }
    case kVornaMarlRouteServer:
      ext.bRouteFlag = kVornaMarlRouteServer;
      ext.stRouteInfo.stSpecifyServer.ullServerID = route->stServer.ullServerID;
      break;
    // Any value not listed above is treated as the session's default route, not refused.
    default:
      ext.bRouteFlag = kVornaMarlRouteDefault;
      break;
  }

  // Payload: the head's sequence number, 4 bytes big-endian, then the (compressed) data.
  storeBe32(h->pSendWork, h->dwSequence);
  // With sequence 5 and the data "abc", the payload is 00 00 00 05 61 62 63, 7 bytes before
  // encryption.
  std::memcpy(h->pSendWork + 4, body, static_cast<size_t>(bodyLength));
  const int rc = marlapi_encrypt_and_send_pkg(h, h->pSendWork, 4 + bodyLength, waitMs);
  // Reached whatever the send returned, and also when the compressed form was not used; for plain
  // data the pointer is null.
  delete[] compressed;
  return rc;
}

int vorna_marlapi_flush(VornaMarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  if (!a_pHandle->bInited) return -4;
  if (a_pHandle->iState != kMarlStateDone) return -8;
  if (a_pHandle->stSendBuf.llLength == 0) return 0;
  const int rc = vorna_marlapi_send_pending(a_pHandle, 0);
  // A partial flush gets its own code, because -25 from a send tells the caller that a new packet
  // was accepted. A socket that takes nothing still gives -24.
  return rc == -25 ? -44 : rc;
}

// ---- Receive ----

bool vorna_marlapi_has_complete_pkg(const VornaMarlHandle* h) {
  // A length of 0 means that no head is parsed yet. With a head of 60 and a body of 200, the
  // packet is complete at 260 buffered bytes.
  return h->llRecvPkgLen > 0 && h->stRecvBuf.llLength >= h->llRecvPkgLen;
}

void vorna_marlapi_promote_lookahead(VornaMarlHandle* h) {
  // Allowed only after the current packet is consumed: llStart then points at the packet the
  // look-ahead described. Its head is known, but its payload may still be incomplete.
  if (h->llRecvPkgLen != 0 || h->llNextPkgLen == 0) return;
  std::memcpy(static_cast<void*>(&h->stRecvPkg), &h->stNextPkg, sizeof h->stRecvPkg);
  h->llRecvPkgLen = h->llNextPkgLen;
  h->llRecvHeadLen = h->llNextHeadLen;
  h->llNextPkgLen = h->llNextHeadLen = 0;
}

int vorna_marlapi_recv_pkg(VornaMarlHandle* h, int waitMs) {
  if (h == nullptr) return -1;
  MarlStreamBuffer& rb = h->stRecvBuf;
  if (!bookkeepingOk(rb)) return -1;

  if (h->llRecvPkgLen == 0 && h->llNextPkgLen > 0) {
    vorna_marlapi_promote_lookahead(h);
    // A whole packet is already buffered, so the socket is still read but never waited for.
    if (vorna_marlapi_has_complete_pkg(h)) waitMs = 0;
  }

  const int64_t room = rb.llCapacity - rb.llStart - rb.llLength;
  // After a connection error the socket is left alone, but packets already buffered can still be
  // delivered.
  if (room > 0 && h->iNetErr == 0 && h->pConn != nullptr) {
    const int n =
        h->pConn->marlapi_net_recv(rb.pBase + rb.llStart + rb.llLength, clampToInt(room), waitMs);
    if (n > room) return -1;  // a connection object that wrote beyond the room it was given
    if (n >= 0) {
      rb.llLength += n;
    } else if (n == -2) {
      // Recorded rather than returned at once, so that a complete packet received before the
      // connection ended is handed out first. Negative results other than these two count as no
      // data.
      h->iNetErr = -9;
    } else if (n == -4) {
      h->iNetErr = -10;
    }
  }

  const uint8_t* at = reinterpret_cast<const uint8_t*>(rb.pBase) + rb.llStart;
  // A packet is parsed as soon as its own head bytes are there, however short it is.
  if (h->llRecvPkgLen == 0) {
    // A -12 is not returned here: it falls through to the end, where the buffer is shifted and a
    // connection error takes precedence.
    const int rc = vorna_marlapi_unpack_head(h, at, rb.llLength, &h->stRecvPkg, &h->llRecvHeadLen,
                                             &h->llRecvPkgLen);
    if (rc != 0 && rc != -12) return rc;
  }
  if (vorna_marlapi_has_complete_pkg(h)) {
    if (h->stRecvPkg.stBase.wMagic != kVornaMarlMagic) return -13;
    // Look-ahead: with 300 bytes buffered and a current packet of 260, the 40 bytes behind it are
    // tried as the next head. Too few of them is normal and leaves llNextPkgLen at 0.
    if (h->llNextPkgLen == 0 && rb.llLength > h->llRecvPkgLen) {
      const int rc =
          vorna_marlapi_unpack_head(h, at + h->llRecvPkgLen, rb.llLength - h->llRecvPkgLen,
                                    &h->stNextPkg, &h->llNextHeadLen, &h->llNextPkgLen);
      if (rc != 0 && rc != -12) return rc;
    }
    return 0;
  }
  // Makes room for the missing bytes. The packet and head lengths are relative to llStart, so they
  // stay valid when the data moves.
  vorna_marlapi_shift_buffer(&rb);
  // A connection that ended while a packet was incomplete is reported, not waited for.
  return h->iNetErr != 0 ? h->iNetErr : -12;
}

int vorna_marlapi_recv_and_decrypt_pkg(VornaMarlHandle* h, int* payloadLength, int waitMs) {
  if (h == nullptr) return -1;
  if (payloadLength == nullptr) return -2;
  int rc = vorna_marlapi_recv_pkg(h, waitMs);
  if (rc != 0) return rc;

  const VornaMarlBase& base = h->stRecvPkg.stBase;
  if (base.wCommand == kVornaCmdAck) {
    rc = vorna_marlapi_take_ack_key(h);
    if (rc != 0) return rc;
  }

  MarlStreamBuffer& rb = h->stRecvBuf;
  const uint8_t* payload =
      reinterpret_cast<const uint8_t*>(rb.pBase) + rb.llStart + h->llRecvHeadLen;
  const int64_t bodyLength = static_cast<int64_t>(base.dwBodyLen);
  int outLength = 0;
  if (bodyLength == 0) {
    VLOG_DEBUG("vorna_marlapi_recv_and_decrypt_pkg bodylen is zero");
  } else if (base.bEncrypted != 0) {
    // In and out value, as on the send side: the space of the work buffer goes in, the plain
    // length comes back.
    int capacity = clampToInt(h->llWorkSize);
    rc = marlapi_decrypt(&h->stCipher, payload, clampToInt(bodyLength), h->pRecvWork, &capacity);
    VLOG_DEBUG("vorna_marlapi_recv_and_decrypt_pkg marlapi_decrypt ret=%d", rc);
    if (rc != 0) return rc;
    outLength = capacity;
  } else {
    VLOG_DEBUG("vorna_marlapi_recv_and_decrypt_pkg no encrypt");
    if (bodyLength > h->llWorkSize) return -21;
    // Plain payloads are copied too, so decoders and callers find the data in pRecvWork in either
    // case, and it survives later moves of the stream buffer.
    std::memcpy(h->pRecvWork, payload, static_cast<size_t>(bodyLength));
    outLength = static_cast<int>(bodyLength);
  }
  // vorna_marlapi_decode_body takes its input length from this field, so it must be set before the
  // stop notice is handled below.
  h->iRecvPayloadLen = outLength;
  *payloadLength = outLength;

  int result = 0;
  if (base.wCommand == kVornaCmdStopNotice) {
    VLOG_DEBUG("vorna_marlapi_recv_and_decrypt_pkg recv stop pkg");
    // Kept rather than returned, so that the notice is still consumed and not read again by the
    // next call.
    result = marlapi_on_sstop_session(h);
  }

  h->dwSignCounter = base.dwTimeStamp;
  // vorna_marlapi_consume_pkg
  rb.llStart += h->llRecvPkgLen;
  // With 300 bytes buffered and a packet of 260, 40 remain for the next one. The decoded head in
  // stRecvPkg and the payload in pRecvWork stay readable for the caller.
  rb.llLength -= h->llRecvPkgLen;
  h->llRecvPkgLen = 0;
  h->llRecvHeadLen = 0;
  return result;
}

int vorna_marlapi_decode_body(VornaMarlHandle* h, uint32_t* command) {
  // Works on the payload of the last received packet; clearing first makes fields missing from the
  // body read as zero.
  std::memset(static_cast<void*>(&h->stRecvBody), 0, sizeof h->stRecvBody);
  size_t used = 0;
  uint32_t found = 0;
  const int rc =
      h->stRecvBody.unpackTLV(&found, h->pRecvWork, static_cast<size_t>(h->iRecvPayloadLen), &used);
  if (rc != 0) {
    h->pszCodecError = brel_error_string(rc);
    return -18;
  }
  if (command != nullptr) *command = found;
  return 0;
}

int vorna_marlapi_route_change_event(VornaMarlHandle* h) {
  int length = 0;
  const int rc = vorna_marlapi_recv_and_decrypt_pkg(h, &length, 0);
  if (rc != 0) return rc;
  // The packet is already consumed at this point, so one with another command is not available to
  // a later call.
  if (h->stRecvPkg.stBase.wCommand != kVornaCmdRouteChange) return -19;
  if (vorna_marlapi_decode_body(h, nullptr) != 0) return -18;
  applyRouteChange(h);
  return 0;
}

int vorna_marlapi_atk_refreshed_event(VornaMarlHandle* h) {
  int length = 0;
  const int rc = vorna_marlapi_recv_and_decrypt_pkg(h, &length, 0);
  if (rc != 0) return rc;
  if (h->stRecvPkg.stBase.wCommand != kVornaCmdTokenRefresh) return -19;
  // Token refresh is not supported by this client: the notice is dropped, no token taken.
  return -51;
}

int vorna_marlapi_peek(VornaMarlHandle* a_pHandle, const char** data, int* length, int waitMs) {
  VornaMarlHandle* h = a_pHandle;
  if (h == nullptr) {
    VLOG_ERROR("vorna_marlapi_peek NULL == a_ppHandle");
    return -1;
  }
  if (data == nullptr || length == nullptr || waitMs < 0) {
    VLOG_ERROR("vorna_marlapi_peek a_ppszBuffOut:%d, a_piSize:%d, a_iTimeout:%d", data != nullptr,
               length != nullptr, waitMs);
    return -2;
  }
  if (!h->bInited) {
    VLOG_ERROR("vorna_marlapi_peek not inited");
    return -4;
  }
  if (h->iState != kMarlStateDone) {
    VLOG_ERROR("vorna_marlapi_peek not finished:%d", h->iState);
    return -8;
  }
  *data = nullptr;
  *length = 0;
  int payloadLength = 0;
  const int rc = vorna_marlapi_recv_and_decrypt_pkg(h, &payloadLength, waitMs);
  // For the caller -12 means "no data yet". It is also the answer after a notice handled below, so
  // a caller simply asks again.
  if (rc == -12) {
    VLOG_DEBUG("vorna_marlapi_peek received uncompleted package");
    return rc;
  }
  // Includes -11 for a stop notice, whose reason has been stored by then.
  if (rc != 0) {
    VLOG_ERROR("vorna_marlapi_peek vorna_marlapi_recv_and_decrypt_pkg iRet:%d", rc);
    return rc;
  }

  switch (h->stRecvPkg.stBase.wCommand) {
    case kVornaCmdData:
      if (h->stRecvPkg.stExtend.stData.bCompressFlag != 0) {
        if (h->iCompressMethod == kVornaMarlComprNone) {
          VLOG_ERROR("vorna_marlapi_peek VORNA_MARL_COMPR_NONE error!");
          return -50;
        }
        if (h->iCompressMethod != kVornaMarlComprLz4) return -2;
        // LZ4 cannot expand within pRecvWork while reading from it, so the data goes through a
        // second block and is copied back.
        char* plain = new (std::nothrow) char[h->iBuffLen];
        if (plain == nullptr) {
          VLOG_ERROR("vorna_marlapi_peek memory error!");
          return -50;
        }
        // The output is limited to iBuffLen; a block that would expand further, or is malformed,
        // gives a negative result. An empty result is refused as well.
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(h->pRecvWork), plain,
                                          payloadLength, h->iBuffLen);
        if (n > 0) std::memcpy(h->pRecvWork, plain, static_cast<size_t>(n));
        delete[] plain;
        if (n < 1) {
          VLOG_ERROR("vorna_marlapi_peek LZ4_decompress_safe size error: %d", n);
          return -50;
        }
        payloadLength = n;
      }
      *data = reinterpret_cast<const char*>(h->pRecvWork);
      *length = payloadLength;
      // The received payload is handed over from its first byte; the 4-byte sequence number that a
      // send puts in front has no counterpart here.
      return 0;
    case kVornaCmdTokenRefresh:
      return -12;
    case kVornaCmdRouteChange:
      if (vorna_marlapi_decode_body(h, nullptr) != 0) return -18;
      applyRouteChange(h);
      return -12;
    default:
      // Kept for the caller to query. The packet is already consumed, so the next call goes on
      // with the one behind it.
      h->iUnexpectedCmd = h->stRecvPkg.stBase.wCommand;
      VLOG_ERROR("vorna_marlapi_peek marlapi_unexpected command:%d", h->iUnexpectedCmd);
      return -14;
  }
}
