// Framing and data path of the plain protocol client: the stream and datagram packets, the
// send buffer, the receive framing with its look-ahead head, decryption, decompression and the
// merged messages handed out in place.
//
// A packet on the stream is head and extension (dwHeadLen bytes, packed by the classic codec)
// followed by dwBodyLen payload bytes, back to back:
//
//   offset  size  field
//   0       2     wMagic 0x3366
//   2       2     wHeadVersion
//   4       2     wBodyVersion
//   6       2     wCommand
//   8       1     bEncrypted (always 0 when sent)
//   9       4     dwSequence
//   13      4     dwHeadLen
//   17      4     dwBodyLen
//   21      ...   extension of the command, then the payload

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/storage/log/Log.h"
#include "brel/BrelError.h"
#include "brel/classic/MarlBody.h"
#include "brel/classic/MarlPkg.h"
#include "marl/lwip/MarlLwipSlot.h"
#include "marl/net/MarlNet.h"
#include "marl/plain/MarlPlainHandle.h"

namespace {

// Both lengths are read at these fixed offsets before the codec runs. The reads reach up to byte
// 20 of the head, so unpackHead must not be called with fewer bytes; marl_plain_recv_pkg compares
// with kPlainHeadSize before each call.
constexpr size_t kHeadLenOffset = 13;
constexpr size_t kBodyLenOffset = 17;

int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }

// Start and length are each held to the capacity before their sum is, so the sum is formed from
// values already in range. A buffer that was freed or not yet allocated has a null base and fails
// here, which stops the send and receive functions before any pointer arithmetic.
bool bookkeepingOk(const MarlPlainBuffer& b) {
  return b.base != nullptr && b.capacity > 0 && b.start >= 0 && b.length >= 0 &&
         b.start <= b.capacity && b.length <= b.capacity && b.start + b.length <= b.capacity;
}

// Moves the unread or unsent bytes to the front of the buffer.
void shiftToFront(MarlPlainBuffer& b) {
  if (b.start > 0) {
    // Source and target can overlap, for example when 40 bytes move from offset 10 to 0, so memcpy
    // would not do. With no bytes left, only the start offset goes back to 0.
    if (b.length > 0) std::memmove(b.base, b.base + b.start, static_cast<size_t>(b.length));
    b.start = 0;
  }
}

uint32_t readBigEndian32(const uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before the shift; a plain byte would become a signed
  // int, and a first byte of 128 or more would be shifted into the sign bit. The bytes 00 00 01 02
  // give 258.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void writeBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Head and extension of the packet at p (available bytes) into pkg. The lengths are taken from
// the raw head first and summed in 64 bits, so that a length no buffer can hold is refused
// before the codec waits for bytes that can never come. Results: 0 with *total; -12 too few
// bytes; -68 longer than limit; -18 codec failure (text stored); -19 head length mismatch.
int unpackHead(MarlHandle* h, const uint8_t* p, int64_t avail, MarlPkg* pkg, uint64_t limit,
               uint64_t* total) {
  // Two 32-bit lengths can add up to more than 32 bits hold. A head of 30 and a body of 4294967295
  // would wrap to 29 and look like a tiny packet; in 64 bits the sum stays above any sensible
  // limit.
  const uint64_t sum = static_cast<uint64_t>(readBigEndian32(p + kHeadLenOffset)) +
                       readBigEndian32(p + kBodyLenOffset);
  if (sum > limit) return -68;
  size_t used = 0;
  const int rc = pkg->unpackFromBuffer(p, static_cast<size_t>(avail), &used);
  if (rc == BREL_ERR_NO_DATA) return -12;
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -18;
  }
  // The codec must have consumed exactly dwHeadLen bytes. The body is later looked for at that
  // offset, so a differing length would make the reader start in the middle of the extension or
  // behind the start of the body.
  if (used != pkg->stBase.dwHeadLen) return -19;
  *total = sum;
  return 0;
}

// Fills the route of a data extension from a route type and value.
void fillDataRoute(MarlData& data, int routeType, const MarlRouteParam* route) {
  // The zone, server and name cases read through route without a null check, so checkDataArgs has
  // to run first; it lets a null route pass for the none and default types alone. The default type
  // ends in the last case with flag 3 and carries no value of its own.
  switch (routeType) {
    case kMarlRouteNone:
      data.bRouteFlag = 0;
      break;
    case kMarlRouteZone:
      data.bRouteFlag = 1;
      data.stRouteInfo.stSpecifyZone.dwTypeID = route->stZone.dwTypeID;
      data.stRouteInfo.stSpecifyZone.dwZoneID = route->stZone.dwZoneID;
      break;
    case kMarlRouteServer:
      data.bRouteFlag = 2;
      data.stRouteInfo.stSpecifyServer.ullServerID = route->ullServerID;
      break;
    case kMarlRouteName:
      data.bRouteFlag = 5;
      // The whole 128-byte field is copied, not just the text up to its end, so the caller's array
      // must be that large and its bytes behind the terminator are sent too.
      std::memcpy(data.stRouteInfo.stSpecifyName.szServiceName, route->szName, 128);
      break;
    case kMarlRouteNameData:
      data.bRouteFlag = 6;
      std::memcpy(data.stRouteInfo.stSpecifyNameData.szServiceName, route->stNameData.szName, 128);
      std::memcpy(data.stRouteInfo.stSpecifyNameData.szUserData, route->stNameData.szUserData, 128);
      break;
    default:
      data.bRouteFlag = 3;
      break;
  }
}

// marlapi_compress: the compressed copy of the data, allocated here and freed by the caller.
int marlapi_compress(MarlHandle* h, const char* in, int length, char** out, int* outLength) {
  if (h == nullptr || in == nullptr || out == nullptr || outLength == nullptr) {
    VLOG_ERROR("marlcapi_compress NULL Error:%p,%p,%p,%p", static_cast<void*>(h),
               static_cast<const void*>(in), static_cast<void*>(out),
               static_cast<void*>(outLength));
    return -1;
  }
  if (h->iCompressMethod == kMarlComprNone) {
    VLOG_ERROR("marlcapi_compress MARL_COMPR_NONE error!");
    return -49;
  }
  if (h->iCompressMethod == kMarlComprLz4) {
    // LZ4_compressBound gives the largest size the result can reach, and 0 for an input beyond
    // what LZ4 supports. With a buffer of that size the compression cannot fail for lack of room.
    const int bound = LZ4_compressBound(length);
    if (bound <= 0) {
      VLOG_ERROR("marlcapi_lz4_compress Size Error: sizeIn:%d, compressSize:%d", length, bound);
      return -49;
    }
    char* buf = static_cast<char*>(std::malloc(bound));
    if (buf == nullptr) {
      VLOG_ERROR("marlcapi_compress memory error!");
      return -49;
    }
    const int n = LZ4_compress_default(in, buf, length, bound);
    if (n <= 0) {
      std::free(buf);
      VLOG_ERROR("marlcapi_compress LZ4_compress size error: %d", n);
      return -49;
    }
    *out = buf;
    *outLength = n;
    return 0;
  }
  if (h->iCompressMethod == kMarlComprZlib) {
    uLongf bound = compressBound(static_cast<uLong>(length));
    if (bound == 0) {
      VLOG_ERROR("marlcapi_zlib_compress Size Error: sizeIn:%d, compressSize:%lu", length, bound);
      return -49;
    }
    char* buf = static_cast<char*>(std::malloc(bound));
    if (buf == nullptr) {
      VLOG_ERROR("marlcapi_compress memory error!");
      return -49;
    }
    const int zrc =
        compress2(reinterpret_cast<Bytef*>(buf), &bound, reinterpret_cast<const Bytef*>(in),
                  static_cast<uLong>(length), Z_DEFAULT_COMPRESSION);
    if (zrc != Z_OK || bound > static_cast<uLongf>(INT_MAX)) {
      std::free(buf);
      VLOG_ERROR("marlcapi_compress zlib_compress size error: %d", zrc);
      return -49;
    }
    *out = buf;
    *outLength = static_cast<int>(bound);
    return 0;
  }
  VLOG_ERROR("marlcapi_compress iCompressMethod error:%d", h->iCompressMethod);
  return -2;
}

// Decompresses body bytes by the session's method into out (capacity bytes): the length, or
// -50 on failure, -2 for an unknown method.
int decompressBody(const MarlHandle* h, const uint8_t* in, int length, uint8_t* out, int capacity,
                   bool datagram) {
  if (h->iCompressMethod == kMarlComprLz4) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in),
                                      reinterpret_cast<char*>(out), length, capacity);
    // LZ4 reports damaged input and a result larger than capacity as a negative number. An empty
    // result counts as a failure here as well, whereas the zlib branch accepts it and returns 0.
    if (n <= 0) {
      if (!datagram) VLOG_ERROR("marlapi_peek LZ4_decompress_safe size error: %d", n);
      return -50;
    }
    return n;
  }
  if (h->iCompressMethod == kMarlComprZlib) {
    // Works in both directions: zlib reads the room in out from it and stores the number of bytes
    // written, which becomes the result.
    uLongf outLen = static_cast<uLongf>(capacity);
    const int zrc = uncompress(out, &outLen, in, static_cast<uLong>(length));
    if (zrc != Z_OK) {
      if (!datagram) VLOG_ERROR("marlapi_peek zlib_uncompress size error[%d]: %d", zrc, length);
      return -50;
    }
    return static_cast<int>(outLen);
  }
  return -2;
}

// The steps of a data packet shared by the stream and the datagram form: checks, compression
// and the head; the payload (sequence prefix and data) is left in the payload buffer.
int buildDataPacket(MarlHandle* h, const char* data, int size, int routeType,
                    const MarlRouteParam* route, int allowLost, bool datagram, int* payloadLength) {
  if (!h->bInited) return -4;
  if (h->iState != kPlainDone) return -8;
  const char* body = data;
  int bodyLength = size;
  char* compressed = nullptr;
  uint8_t compressFlag = 0;
  // Compression is tried from the session's limit upwards and is no condition for sending. With a
  // limit of 500, 400 bytes go out as they are. 1000 bytes that shrink to 600 are sent compressed
  // with the flag set, and if they grew to 1010 the original is sent with the flag 0. A failed
  // compression also falls back to the original.
  if (h->iCompressMethod != kMarlComprNone && size >= h->iCompressLimit) {
    if (datagram) VLOG_DEBUG("Compress Treshold[%d]", h->iCompressLimit);
    int compressedLength = 0;
    if (marlapi_compress(h, data, size, &compressed, &compressedLength) == 0) {
      if (compressedLength <= size) {
        if (datagram) VLOG_DEBUG("Come here for compression[%d]", compressedLength);
        body = compressed;
        bodyLength = compressedLength;
        compressFlag = 1;
      } else {
        if (datagram) VLOG_DEBUG("Come here for no compression[%d]", compressedLength);
        std::free(compressed);
        compressed = nullptr;
      }
    }
  }
  MarlPkg* pkg = h->pstSendPkg;
  // The head must be filled before the extension, since marl_plain_fill_head starts with init() on
  // the whole package and would undo fields set earlier.
  marl_plain_fill_head(h, pkg, MARL_CMD_DATA);
  MarlData& ext = pkg->stExtend.stData;
  ext.bCompressFlag = compressFlag;
  ext.bAllowLost = allowLost != 0 ? 1 : 0;
  fillDataRoute(ext, routeType, route);
  ext.bMsgSplitterCount = 0;
  // The payload buffer holds send length + 64 bytes; the data (compressed or not) is at most
  // the send length.
  writeBigEndian32(h->pPayload, pkg->stBase.dwSequence);
  // The data follows the four bytes of the sequence number, so 100 bytes make a payload of 104.
  // This copy also ends the use of the compressed buffer, which is freed right after it.
  std::memcpy(h->pPayload + 4, body, bodyLength);
  *payloadLength = 4 + bodyLength;
  std::free(compressed);
  return 0;
}

int checkDataArgs(MarlHandle* h, const char* data, int size, int timeout, int routeType,
                  const MarlRouteParam* route) {
  if (data == nullptr || size <= 0 || timeout < 0) {
    VLOG_ERROR("marlapi_send a_pszBuffIn:%p, a_iSize:%d, a_iTimeout:%d",
               static_cast<const void*>(data), size, timeout);
    return -2;
  }
  // This limit is what keeps the later copy inside the payload buffer: that buffer is at least 64
  // bytes larger than the send length, and the prefix takes 4 of them.
  if (size > h->iSendLen) {
    VLOG_ERROR("marlapi_send data len error.. a_iSize:%d, businesSize:%d", size, h->iSendLen);
    return -16;
  }
  // The default type needs no value, because the packet then carries just a flag. The other types
  // besides none are refused without a route, as fillDataRoute would read through the pointer.
  if (routeType != kMarlRouteNone && routeType != kMarlRouteDefault && route == nullptr) {
    VLOG_ERROR("marlapi_send a_iRouteType:%d, a_pstRouteInfo:%p", routeType,
               static_cast<const void*>(route));
    return -2;
  }
  return 0;
}

// Packs head and body into one local buffer and sends it as a single datagram. The stream's send
// buffer is not used, so nothing is queued: on any failure the caller has to send again.
// dwSequence is left as it is; just the stream path advances it.
int marlapi_encrypt_and_send_udp_pkg(MarlHandle* h, MarlPkg* pkg, const uint8_t* payload,
                                     int length) {
  if (h == nullptr) return -1;
  if (h->pConn == nullptr) return -60;
  if (!bookkeepingOk(h->stSend)) return -1;
  if (length < 0) return -2;
  uint8_t buf[kPlainDatagramSendSize];
  // The length after encryption has to be known before packing, because the head carries it and
  // stands in front of the body.
  const int bodyLen = length > 0 ? marlapi_encrypted_length(&h->stCipher, length) : 0;
  if (bodyLen < 0) return -19;
  pkg->stBase.dwBodyLen = static_cast<uint32_t>(bodyLen);
  size_t used = 0;
  int rc = pkg->packToBuffer(buf, sizeof(buf), &used, static_cast<uint16_t>(h->iHeadVersion));
  if (rc == BREL_ERR_NO_SPACE) return -21;
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -17;
  }
  // room is passed to the encryption as the space available and comes back as the bytes written.
  // It must then equal the length announced in the head, or the receiver would take the wrong
  // number of bytes as the body.
  int room = static_cast<int>(sizeof(buf) - used);
  if (room < bodyLen) return -21;
  if (length > 0) {
    rc = marlapi_encrypt(&h->stCipher, payload, length, buf + used, &room);
    if (rc != 0) return rc;
    if (room != bodyLen) return -19;
  }
  const int total = static_cast<int>(used) + bodyLen;
  if (!h->pConn->send_udp(reinterpret_cast<const char*>(buf), total)) return -61;
  h->llDgramSent += total;
  return 0;
}

}  // namespace

// ---- Buffers ----

int marl_plain_init_buffer(MarlHandle* h) {
  marl_plain_free_buffers(h);
  // Computed in 64 bits, as doubling a large int would overflow. Stream buffers get twice the
  // configured length plus an extra, and the floor of 4096 applies to small settings: a send
  // length of 1000 gives a payload buffer of 4096, one of 10000 gives 10064.
  const int64_t sendCap = maxOf(2 * (static_cast<int64_t>(h->iSendLen) + kPlainBufferExtra), 4096);
  const int64_t recvCap = maxOf(2 * (static_cast<int64_t>(h->iRecvLen) + kPlainBufferExtra), 4096);
  const int64_t payloadCap = maxOf(static_cast<int64_t>(h->iSendLen) + 64, 4096);
  const int64_t workCap = maxOf(static_cast<int64_t>(h->iRecvLen) + 64, 4096);
  if (payloadCap > INT_MAX || workCap > INT_MAX) return -3;
  h->stSend.base = new (std::nothrow) uint8_t[sendCap];
  h->stRecv.base = new (std::nothrow) uint8_t[recvCap];
  h->pPayload = new (std::nothrow) uint8_t[payloadCap];
  h->pWork = new (std::nothrow) uint8_t[workCap];
  h->pDgram = new (std::nothrow) uint8_t[kPlainDatagramSize];
  // The allocations are checked together. A partial set can go straight to the release function,
  // since delete[] accepts null, and the capacities are stored after this point, so they do not
  // describe a missing buffer.
  if (h->stSend.base == nullptr || h->stRecv.base == nullptr || h->pPayload == nullptr ||
      h->pWork == nullptr || h->pDgram == nullptr) {
    marl_plain_free_buffers(h);
    return -3;
  }
  h->stSend.capacity = sendCap;
  h->stRecv.capacity = recvCap;
  h->iPayloadCap = static_cast<int>(payloadCap);
  h->iWorkCap = static_cast<int>(workCap);
  marl_plain_reset_buffers(h);
  return 0;
}

// Can be called repeatedly, as each pointer is null afterwards. The merge state is cleared with
// the buffers because pMergeNext points into pWork; a count left behind would make marlapi_peek
// hand out freed memory.
void marl_plain_free_buffers(MarlHandle* h) {
  delete[] h->stSend.base;
  delete[] h->stRecv.base;
  delete[] h->pPayload;
  delete[] h->pWork;
  delete[] h->pDgram;
  delete[] h->pDecomp;
  delete[] h->pDgramDecomp;
  h->stSend = MarlPlainBuffer();
  h->stRecv = MarlPlainBuffer();
  h->pPayload = h->pWork = h->pDgram = h->pDecomp = h->pDgramDecomp = nullptr;
  h->iPayloadCap = h->iWorkCap = h->iDecompCap = 0;
  h->iMergeCount = 0;
  h->pMergeNext = nullptr;
}

void marl_plain_reset_buffers(MarlHandle* h) {
  h->stSend.start = h->stSend.length = 0;
  h->stRecv.start = h->stRecv.length = 0;
  // The two lengths describe packets lying in the receive buffer. Once its bytes are dropped they
  // must go too, or the next bytes read would be framed by a head that is no longer there.
  h->ullCurLen = 0;
  h->ullNextLen = 0;
}

// A current length of 0 means that no head has been framed yet, so bytes in the buffer alone do
// not count as a packet. The function neither reads from the connection nor changes the handle.
bool marl_plain_packet_complete(const MarlHandle* h) {
  return h->ullCurLen != 0 && static_cast<uint64_t>(h->stRecv.length) >= h->ullCurLen;
}

// ---- Send ----

void marl_plain_fill_head(MarlHandle* h, MarlPkg* pkg, uint16_t command) {
  pkg->init();
  MarlBase& base = pkg->stBase;
  base.wMagic = MARL_MAGIC;
  base.wBodyVersion = static_cast<uint16_t>(h->iBodyVersion);
  base.wCommand = command;
  base.bEncrypted = 0;  // the server knows the method from the SYN
  base.dwSequence = h->dwSequence;
  base.dwBodyLen = 0;
}

// Makes one write attempt with the pending bytes. The result is 0 when nothing is left, -24 when
// nothing was taken, -25 when a part was taken and -23 when the write failed. A failed write does
// not set iNetError, so a later call tries again, while an error recorded by the receive side ends
// sending at once.
int marl_plain_send_pending(MarlHandle* h, int timeout) {
  if (h->pConn == nullptr) return -60;
  if (h->iNetError != 0) return h->iNetError;
  MarlPlainBuffer& b = h->stSend;
  if (!bookkeepingOk(b)) return -1;
  if (b.length == 0) return 0;
  const int want = static_cast<int>(std::min<int64_t>(b.length, INT_MAX));
  const int n =
      h->pConn->marlapi_net_send(reinterpret_cast<const char*>(b.base + b.start), want, timeout);
  if (n > 0) h->llStreamSent += n;
  if (n < 0) {
    h->iLastSocketError = marlapi_net_last_error();
    return -23;
  }
  if (n == 0) return -24;
  if (n > b.length) return -19;
  if (n == b.length) {
    b.start = 0;
    b.length = 0;
    return 0;
  }
  // After a partial write the rest becomes the new content: of 100 pending bytes with 60 taken, 40
  // remain and move to the front. The order on the stream is kept, as later packets are placed
  // behind them.
  b.start += n;
  b.length -= n;
  shiftToFront(b);
  return -25;
}

// marlapi_encrypt_and_send_pkg: places one packet behind the pending bytes and sends. A packet
// that stays placed is reported as sent or queued (0, -24, -25); every failure (-21 no room,
// -23 a stream write that failed) means nothing of it was queued, so that a caller that sends
// it again neither loses nor doubles it.
int marl_plain_encrypt_and_send_pkg(MarlHandle* h, MarlPkg* pkg, const uint8_t* payload, int length,
                                    int timeout) {
  if (h == nullptr) return -1;
  if (h->pConn == nullptr) return -60;
  MarlPlainBuffer& b = h->stSend;
  if (!bookkeepingOk(b)) return -1;
  if (length < 0) return -2;
  if (h->iNetError != 0) return h->iNetError;
  // Older bytes are offered first, without waiting, to make room for the new packet. Results -24
  // and -25 are no obstacle, since the rest simply stays in front; another error ends the call
  // before anything is placed.
  if (b.length > 0) {
    const int rc = marl_plain_send_pending(h, 0);
    if (rc != 0 && rc != -24 && rc != -25) return rc;
  }
  // Writing behind the pending bytes: move them to the front so that all free room is usable.
  shiftToFront(b);
  // The packet is built directly in the free room behind the pending bytes. Until b.length grows,
  // nothing there counts as content, so a return caused by missing room or by the codec or cipher
  // leaves the queue as it was.
  uint8_t* dst = b.base + b.start + b.length;
  const int64_t room = b.capacity - b.start - b.length;
  const int bodyLen = length > 0 ? marlapi_encrypted_length(&h->stCipher, length) : 0;
  if (bodyLen < 0) return -19;
  pkg->stBase.dwBodyLen = static_cast<uint32_t>(bodyLen);
  size_t used = 0;
  int rc = pkg->packToBuffer(dst, static_cast<size_t>(room), &used,
                             static_cast<uint16_t>(h->iHeadVersion));
  if (rc == BREL_ERR_NO_SPACE) return -21;
  if (rc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(rc);
    return -17;
  }
  const int64_t left = room - static_cast<int64_t>(used);
  if (left < bodyLen) return -21;
  if (length > 0) {
    int cap = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    rc = marlapi_encrypt(&h->stCipher, payload, length, dst + used, &cap);
    if (rc != 0) return rc;
    if (cap != bodyLen) return -19;
  }
  // From here on the packet belongs to the queue. With 40 bytes pending, a head of 30 and a body
  // of 48, the length becomes 118; after a failed write it goes back to 40.
  b.length += static_cast<int64_t>(used) + bodyLen;
  h->dwSequence += 1;
  rc = marl_plain_send_pending(h, timeout);
  if (rc == -23) {
    // The write failed and took nothing: take the packet back out, as it was not sent.
    b.length -= static_cast<int64_t>(used) + bodyLen;
    // The number goes back together with the bytes, so the next packet placed uses it again and
    // the stream shows no gap.
    h->dwSequence -= 1;
  }
  return rc;
}

int marlapi_send_with_route(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize,
                            int a_iTimeout, int a_iRouteType, const MarlRouteParam* a_pstRoute,
                            int a_iAllowLost) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_send NULL == a_ppHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  int rc = checkDataArgs(h, a_pszBuffIn, a_iSize, a_iTimeout, a_iRouteType, a_pstRoute);
  if (rc != 0) return rc;
  int payloadLength = 0;
  rc = buildDataPacket(h, a_pszBuffIn, a_iSize, a_iRouteType, a_pstRoute, a_iAllowLost, false,
                       &payloadLength);
  if (rc != 0) return rc;
  return marl_plain_encrypt_and_send_pkg(h, h->pstSendPkg, h->pPayload, payloadLength, a_iTimeout);
}

int marlapi_send(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize, int a_iTimeout) {
  // Without a route in the call, the session decides: if it has a route type other than none, the
  // message is sent with the default type, otherwise with none. A null handle is let through here,
  // as the called function reports it.
  const int routeType = a_pHandle != nullptr && a_pHandle->iRouteType != kMarlRouteNone
                            ? kMarlRouteDefault
                            : kMarlRouteNone;
  return marlapi_send_with_route(a_pHandle, a_pszBuffIn, a_iSize, a_iTimeout, routeType, nullptr,
                                 0);
}

int marlapi_send_udp_with_route(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize,
                                int a_iRouteType, const MarlRouteParam* a_pstRoute,
                                int a_iAllowLost) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_send NULL == a_ppHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  int rc = checkDataArgs(h, a_pszBuffIn, a_iSize, 0, a_iRouteType, a_pstRoute);
  if (rc != 0) return rc;
  int payloadLength = 0;
  rc = buildDataPacket(h, a_pszBuffIn, a_iSize, a_iRouteType, a_pstRoute, a_iAllowLost, true,
                       &payloadLength);
  if (rc != 0) return rc;
  return marlapi_encrypt_and_send_udp_pkg(h, h->pstSendPkg, h->pPayload, payloadLength);
}

int marlapi_send_udp(MarlHandle* a_pHandle, const char* a_pszBuffIn, int a_iSize) {
  const int routeType = a_pHandle != nullptr && a_pHandle->iRouteType != kMarlRouteNone
                            ? kMarlRouteDefault
                            : kMarlRouteNone;
  return marlapi_send_udp_with_route(a_pHandle, a_pszBuffIn, a_iSize, routeType, nullptr, 0);
}

// Finds the longest data that marlapi_send_udp can put into one datagram by packing a trial head
// and measuring what it leaves. It works on a package of its own, so pstSendPkg is not disturbed
// and nothing is sent. -1 means the handle is missing, not initialised or out of memory; 0 means
// that no data fits.
int marlapi_get_max_udp_len(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr || !a_pHandle->bInited) return -1;
  MarlHandle* h = a_pHandle;
  // The head of a datagram as marlapi_send_udp frames it. Its fields have fixed widths, so its
  // size does not depend on the body; a route of the message's own only adds bytes, and
  // compression is not counted on, as it may not shrink the data.
  std::unique_ptr<MarlPkg> pkg(new (std::nothrow) MarlPkg);
  if (!pkg) return -1;
  marl_plain_fill_head(h, pkg.get(), MARL_CMD_DATA);
  MarlData& ext = pkg->stExtend.stData;
  fillDataRoute(ext, h->iRouteType != kMarlRouteNone ? kMarlRouteDefault : kMarlRouteNone, nullptr);
  uint8_t head[kPlainDatagramSendSize];
  size_t used = 0;
  if (pkg->packToBuffer(head, sizeof(head), &used, static_cast<uint16_t>(h->iHeadVersion)) !=
      BREL_SUCCESS) {
    return 0;
  }
  // The body is the 4-byte sequence prefix and the data, encrypted; the cipher's padding grows
  // with the length by less than two blocks, so the longest data lies a few steps below the
  // room.
  const int room = kPlainDatagramSendSize - static_cast<int>(used);
  // Starts at the upper bound and steps down. With 1000 bytes of room the first try is 996; if 4 +
  // 996 bytes encrypt to more than 1000, 995 is tried next. The send length is a second bound,
  // because longer data would be refused by checkDataArgs. A negative encrypted length counts as
  // not fitting.
  int length = std::min(room - 4, h->iSendLen);
  while (length > 0) {
    const int body = marlapi_encrypted_length(&h->stCipher, 4 + length);
    if (body >= 0 && body <= room) break;
    --length;
  }
  return std::max(length, 0);
}

// Uses the same payload layout as a data packet, the sequence number and then the bytes, but does
// not try to compress and sets no route. The type and sequence given by the caller travel in the
// extension and are separate from the head's own sequence number.
int marlapi_send_trans_data(MarlHandle* a_pHandle, uint32_t a_dwTransType, uint32_t a_dwSeq,
                            const char* a_pszData, int a_iLen) {
  if (a_pHandle == nullptr) return -1;
  MarlHandle* h = a_pHandle;
  if (a_pszData == nullptr || a_iLen <= 0) return -2;
  if (!h->bInited) return -4;
  if (h->iState != kPlainDone) return -8;
  if (a_iLen > h->iSendLen) return -16;
  MarlPkg* pkg = h->pstSendPkg;
  marl_plain_fill_head(h, pkg, MARL_CMD_TRANS_DATA);
  MarlTransData& ext = pkg->stExtend.stTransData;
  ext.dwTransType = a_dwTransType;
  ext.dwSeq = a_dwSeq;
  ext.wExtendDataLen = 0;
  ext.dwReserve1 = 0;
  ext.dwReserve2 = 0;
  writeBigEndian32(h->pPayload, pkg->stBase.dwSequence);
  std::memcpy(h->pPayload + 4, a_pszData, a_iLen);
  return marl_plain_encrypt_and_send_pkg(h, pkg, h->pPayload, 4 + a_iLen, 10);
}

int marlapi_send_heart(MarlHandle* a_pHandle, uint32_t a_dwSeq, uint64_t a_ullTimeStamp,
                       uint32_t a_dwReserve1, uint32_t a_dwReserve2, uint32_t a_dwReserve3) {
  if (a_pHandle == nullptr) return -1;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  if (h->iState != kPlainDone) return -8;
  MarlPkg* pkg = h->pstSendPkg;
  marl_plain_fill_head(h, pkg, MARL_CMD_HEARTBEAT);
  MarlHeartBeat& ext = pkg->stExtend.stHeartBeat;
  ext.dwSeq = a_dwSeq;
  ext.ullTimeStamp = a_ullTimeStamp;
  ext.dwReserve1 = a_dwReserve1;
  ext.dwReserve2 = a_dwReserve2;
  ext.dwReserve3 = a_dwReserve3;
  // A heartbeat is head and extension alone. With a length of 0 the send function skips the
  // encryption, so the null payload is not read and no sequence prefix is sent.
  return marl_plain_encrypt_and_send_pkg(h, pkg, nullptr, 0, 10);
}

int marlapi_flush(MarlHandle* a_pHandle) {
  if (a_pHandle == nullptr) return -1;
  MarlHandle* h = a_pHandle;
  if (!h->bInited) return -4;
  if (h->iState != kPlainDone) return -8;
  if (h->stSend.length == 0) return 0;
  const int rc = marl_plain_send_pending(h, 0);
  // A partial write is reported as -44 here, to tell an unfinished flush from a packet that was
  // sent in part. The code -24, where nothing was taken, is passed on unchanged.
  return rc == -25 ? -44 : rc;
}

// ---- Receive ----

// marlapi_recv_pkg: reads what the stream has into the receive buffer and frames the current
// packet (and the head of the next one when it is already there).
int marl_plain_recv_pkg(MarlHandle* h, int timeout) {
  if (h == nullptr) return -1;
  if (h->pConn == nullptr) return -60;
  MarlPlainBuffer& b = h->stRecv;
  if (!bookkeepingOk(b)) return -1;
  const uint64_t cap = static_cast<uint64_t>(b.capacity);
  // The previous packet was consumed and the head behind it is already unpacked, so the two
  // packages trade places instead of being decoded again. If that packet is complete in the
  // buffer, the read must not wait, or a message already here would be held back for the whole
  // timeout.
  if (h->ullCurLen == 0 && h->ullNextLen != 0) {
    if (static_cast<uint64_t>(b.length) >= h->ullNextLen) timeout = 0;
    std::swap(h->pstCur, h->pstNext);
    h->ullCurLen = h->ullNextLen;
    h->ullNextLen = 0;
  }
  const int64_t room = b.capacity - b.start - b.length;
  // After an error no more is read, but the bytes already buffered are still framed below, so
  // complete packets that came before the end of the stream are handed out first.
  if (room > 0 && h->iNetError == 0) {
    const int want = static_cast<int>(std::min<int64_t>(room, INT_MAX));
    const int n = h->pConn->marlapi_net_recv(reinterpret_cast<char*>(b.base + b.start + b.length),
                                             want, timeout);
    if (n >= 0) {
      b.length += std::min(n, want);
      h->llStreamRecv += n;
    } else if (n == -4) {
      // The error is kept in the handle and also stops later sends. The result -3 is the one
      // negative value that records nothing; it is treated as no new data.
      h->iNetError = -10;
    } else if (n != -3) {
      h->iLastSocketError = marlapi_net_last_error();
      h->iNetError = -9;
    }
  }
  // "Not complete yet" answers the sticky error first: a stream that ended mid-packet never
  // completes it.
  const int notYet = h->iNetError != 0 ? h->iNetError : -12;
  // The unfinished bytes are moved to the front so that the next read has the full rest of the
  // buffer. Otherwise a packet starting near the end could not be completed.
  if (b.length < kPlainHeadSize) {
    shiftToFront(b);
    return notYet;
  }
  if (h->ullCurLen == 0) {
    uint64_t total = 0;
    // The limit is the buffer capacity: a packet that passes it fits once it stands at the front,
    // so waiting for the rest can succeed.
    const int rc = unpackHead(h, b.base + b.start, b.length, h->pstCur, cap, &total);
    if (rc == -12) {
      shiftToFront(b);
      return notYet;
    }
    if (rc != 0) return rc;
    h->ullCurLen = total;
  }
  if (static_cast<uint64_t>(b.length) < h->ullCurLen) {
    shiftToFront(b);
    return notYet;
  }
  if (h->pstCur->stBase.wMagic != MARL_MAGIC) return -13;
  // The current packet is complete, and looking ahead is an extra: when the next head is not fully
  // there, the answer is still 0 and the head is unpacked in a later call.
  if (static_cast<uint64_t>(b.length) < h->ullCurLen + kPlainHeadSize) return 0;
  uint64_t nextTotal = 0;
  const int rc =
      unpackHead(h, b.base + b.start + h->ullCurLen, b.length - static_cast<int64_t>(h->ullCurLen),
                 h->pstNext, cap, &nextTotal);
  if (rc == -12) return 0;
  if (rc != 0) return rc;
  h->ullNextLen = nextTotal;
  return 0;
}

// marlapi_recv_and_decrypt_pkg: one complete packet, its body decrypted into the work buffer,
// and consumed. Key and decryption failures leave it in the receive buffer.
int marl_plain_recv_and_decrypt_pkg(MarlHandle* h, int* bodyLen, int timeout) {
  if (h == nullptr) return -1;
  if (h->pConn == nullptr) return -60;
  if (bodyLen == nullptr) return -2;
  int rc = marl_plain_recv_pkg(h, timeout);
  if (rc == -12) return rc;
  if (rc != 0) {
    VLOG_ERROR("Return error code here[%d]", rc);
    return rc;
  }
  const MarlBase& base = h->pstCur->stBase;
  if (base.wCommand == MARL_CMD_ACK) {
    // The key has to be made before the body is touched, since the decryption below works with the
    // cipher of the handle. If it fails, the packet has not been consumed yet.
    rc = marl_plain_key_making(h);
    if (rc != 0) return rc;
  }
  const uint8_t* body = h->stRecv.base + h->stRecv.start + base.dwHeadLen;
  int length = 0;
  if (base.dwBodyLen != 0) {
    if (base.bEncrypted != 0) {
      if (base.dwBodyLen > static_cast<uint32_t>(INT_MAX)) return -21;
      // cap is the room in the work buffer going in and the length of the plain text coming out.
      int cap = h->iWorkCap;
      rc = marlapi_decrypt(&h->stCipher, body, static_cast<int>(base.dwBodyLen), h->pWork, &cap);
      if (rc != 0) return rc;
      length = cap;
    } else {
      if (base.dwBodyLen > static_cast<uint32_t>(h->iWorkCap)) return -21;
      std::memcpy(h->pWork, body, base.dwBodyLen);
      length = static_cast<int>(base.dwBodyLen);
    }
  }
  *bodyLen = length;
  h->iBodyLen = length;
  rc = 0;
  if (base.wCommand == MARL_CMD_SSTOP) rc = marl_plain_on_sstop_session(h, length);
  // Consuming just moves the start forward and clears ullCurLen, which lets the next
  // marl_plain_recv_pkg take over the head it saw ahead. pstCur is not touched, so marlapi_peek
  // can still read command and extension. A stop packet is consumed as well, even when its handler
  // returns an error.
  h->stRecv.start += static_cast<int64_t>(h->ullCurLen);
  h->stRecv.length -= static_cast<int64_t>(h->ullCurLen);
  h->ullCurLen = 0;
  if (h->stRecv.length == 0) h->stRecv.start = 0;
  return rc;
}

// Hands out one message without copying it: the pointer leads into pWork and is valid until a
// later call decrypts the next packet there. The caller must not free it. Waiting parts of a
// merged packet come first, before the connection is read.
int marlapi_peek(MarlHandle* a_pHandle, const char** a_ppszBuffOut, int* a_piSize, int a_iTimeout,
                 uint32_t* a_pdwTransType, uint32_t* a_pdwTransSeq) {
  if (a_pHandle == nullptr) {
    VLOG_ERROR("marlapi_peek NULL == a_pHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  if (a_ppszBuffOut == nullptr || a_piSize == nullptr || a_iTimeout < 0) {
    VLOG_ERROR("marlapi_peek a_ppszBuffOut:%p, a_piSize:%p, a_iTimeout:%d",
               static_cast<void*>(a_ppszBuffOut), static_cast<void*>(a_piSize), a_iTimeout);
    return -2;
  }
  if (!h->bInited) {
    VLOG_ERROR("marlapi_peek not inited");
    return -4;
  }
  if (h->iState != kPlainDone) {
    VLOG_ERROR("marlapi_peek not finished:%d", h->iState);
    return -8;
  }
  *a_ppszBuffOut = nullptr;
  *a_piSize = 0;
  if (h->iMergeCount > 0) {
    const int length = h->aiMergeLen[0];
    *a_ppszBuffOut = reinterpret_cast<const char*>(h->pMergeNext);
    *a_piSize = length;
    // Takes the first waiting length off the list and moves the pointer past that message. With 50
    // and 20 waiting, this call returns 50 bytes and leaves 20 as the only entry.
    h->pMergeNext += length;
    h->iMergeCount -= 1;
    std::memmove(h->aiMergeLen, h->aiMergeLen + 1, sizeof(int32_t) * h->iMergeCount);
    if (h->iMergeCount < 0 || h->iMergeCount > kPlainMaxSplitters) {
      VLOG_ERROR("packet count:%d in stMergePacket is illegle", h->iMergeCount);
      return -19;
    }
    return 0;
  }
  int bodyLen = 0;
  int rc = marl_plain_recv_and_decrypt_pkg(h, &bodyLen, a_iTimeout);
  // This is the normal answer while polling, so it gets a debug line and not an error.
  if (rc == -12) {
    VLOG_DEBUG("marlapi_peek received uncompleted package");
    return rc;
  }
  if (rc != 0) {
    VLOG_ERROR("marlapi_peek marlapi_recv_and_decrypt_pkg iRet:%d", rc);
    return rc;
  }
  const uint16_t command = h->pstCur->stBase.wCommand;
  if (command == MARL_CMD_DATA) {
    if (a_pdwTransType != nullptr) *a_pdwTransType = 0;
    if (a_pdwTransSeq != nullptr) *a_pdwTransSeq = 0;
    const MarlData& ext = h->pstCur->stExtend.stData;
    if (ext.bCompressFlag != 0) {
      if (h->iCompressMethod == kMarlComprNone) {
        VLOG_ERROR("marlapi_peek MARL_COMPR_NONE error!");
        return -50;
      }
      if (h->iCompressMethod != kMarlComprLz4 && h->iCompressMethod != kMarlComprZlib) return -2;
      // Made at the first compressed message and kept until the buffers are freed, so sessions
      // without compression do not pay for it.
      if (h->pDecomp == nullptr) {
        const int cap = std::max(h->iRecvLen, 4096);
        h->pDecomp = new (std::nothrow) uint8_t[cap];
        if (h->pDecomp == nullptr) {
          VLOG_ERROR("marlapi_peek memory error!");
          return -50;
        }
        h->iDecompCap = cap;
      }
      const int n = decompressBody(h, h->pWork, bodyLen, h->pDecomp, h->iDecompCap, false);
      if (n < 0) return n;
      // The plain data goes back into the work buffer, because the splitting below and the
      // pointers handed out rely on it. It fits: the work buffer has 64 bytes more than the
      // receive length or the same floor of 4096.
      std::memcpy(h->pWork, h->pDecomp, n);
      bodyLen = n;
    }
    const int count = ext.bMsgSplitterCount;
    if (count == 0) {
      *a_ppszBuffOut = reinterpret_cast<const char*>(h->pWork);
      *a_piSize = bodyLen;
      return 0;
    }
    // Merged messages: count splitters give the first count lengths, the rest of the body is
    // the last message. Splitters that add up to more than the body are refused.
    int64_t sum = 0;
    // Summed in 64 bits and compared with the body after decompression, as the splitters count
    // plain bytes. A sum equal to the body is accepted; the last message is then empty.
    for (int i = 0; i < count; ++i) sum += ext.msgSplitter[i];
    if (sum > bodyLen) {
      VLOG_ERROR("marlapi_peek splitters sum:%lld beyond body:%d", static_cast<long long>(sum),
                 bodyLen);
      return -56;
    }
    *a_ppszBuffOut = reinterpret_cast<const char*>(h->pWork);
    *a_piSize = ext.msgSplitter[0];
    // With a body of 100 and the splitters 30 and 50, the first 30 bytes are returned now, the
    // list becomes 50 and 20, and the count is 2. pMergeNext stands at offset 30.
    for (int i = 1; i < count; ++i) h->aiMergeLen[i - 1] = ext.msgSplitter[i];
    h->aiMergeLen[count - 1] = static_cast<int32_t>(bodyLen - sum);
    h->iMergeCount = count;
    h->pMergeNext = h->pWork + ext.msgSplitter[0];
    return 0;
  }
  if (command == MARL_CMD_TRANS_DATA) {
    const MarlTransData& ext = h->pstCur->stExtend.stTransData;
    if (a_pdwTransType != nullptr) *a_pdwTransType = ext.dwTransType;
    if (a_pdwTransSeq != nullptr) *a_pdwTransSeq = ext.dwSeq;
    *a_ppszBuffOut = reinterpret_cast<const char*>(h->pWork);
    *a_piSize = bodyLen;
    return 0;
  }
  if (command == MARL_CMD_AUTH_REFRESH_NOTIFY || command == MARL_CMD_ROUTE_CHANGE ||
      command == MARL_CMD_HEARTBEAT) {
    // These packets are meant for the client itself. They are decoded and then reported as -12, so
    // the caller carries on polling as if no message had arrived.
    marl_plain_notice_decode(h, command);
    return -12;
  }
  // The packet is already consumed, so the number is kept in the handle and the next call goes on
  // with the following packet.
  h->iUnexpectedCmd = command;
  VLOG_ERROR("marlapi_peek marlapi_unexpected command:%d", command);
  return -14;
}

// Reads one datagram and copies its plain data to the caller. a_piSize is the room in the buffer
// going in and the length on success; on a failure it is not changed. Datagrams have their own
// package and buffers, so a stream message handed out by marlapi_peek stays intact.
int marlapi_recv_udp(MarlHandle* a_pHandle, char* a_pszBuffOut, int* a_piSize) {
  VLOG_DEBUG("Read udp here[%d]", a_piSize != nullptr ? *a_piSize : -1);
  if (a_pHandle == nullptr || a_pHandle->pConn == nullptr) {
    VLOG_ERROR("Failed to call marlapi recv NULL == a_pHandle");
    return -1;
  }
  MarlHandle* h = a_pHandle;
  if (a_pszBuffOut == nullptr || a_piSize == nullptr) return -2;
  // A finished handle has no datagram buffer any more (its connection may still be there).
  if (h->pDgram == nullptr) return -4;
  // The stack delivers datagrams from its own processing; without a stack nothing is polled.
  marlapi_lwip_poll();
  VBase::VString datagram;
  if (!h->pConn->recv_udp(datagram)) return -12;
  const int size = datagram.length();
  h->llDgramRecv += size;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  MarlPkg* pkg = h->pstDgramPkg;
  pkg->init();
  size_t used = 0;
  // A datagram is whole or useless: one shorter than the head is not kept to wait for more bytes,
  // as on the stream, but ends in the same error as a failed unpacking.
  const int urc = size >= kPlainHeadSize
                      ? pkg->unpackFromBuffer(bytes, static_cast<size_t>(size), &used)
                      : BREL_ERR_NO_DATA;
  if (urc != BREL_SUCCESS) {
    h->pszBrelError = brel_error_string(urc);
    VLOG_ERROR("Failed to unpack header");
    return -18;
  }
  const MarlBase& base = pkg->stBase;
  // The lengths of the head are bounded by the datagram and by the datagram buffer.
  if (static_cast<uint64_t>(base.dwHeadLen) + base.dwBodyLen > static_cast<uint64_t>(size) ||
      base.dwBodyLen > static_cast<uint32_t>(kPlainDatagramSize) || used != base.dwHeadLen) {
    VLOG_ERROR("Failed to unpack header");
    return -18;
  }
  const uint8_t* body = bytes + base.dwHeadLen;
  int length = 0;
  if (base.dwBodyLen != 0) {
    if (base.bEncrypted != 0) {
      int cap = kPlainDatagramSize;
      const int rc =
          marlapi_decrypt(&h->stCipher, body, static_cast<int>(base.dwBodyLen), h->pDgram, &cap);
      if (rc != 0) {
        VLOG_ERROR("Failed to decrypt");
        return rc;
      }
      length = cap;
    } else {
      std::memcpy(h->pDgram, body, base.dwBodyLen);
      length = static_cast<int>(base.dwBodyLen);
    }
  }
  if (base.wCommand == MARL_CMD_DATA && pkg->stExtend.stData.bCompressFlag != 0) {
    if (h->iCompressMethod == kMarlComprNone) return -50;
    if (h->iCompressMethod != kMarlComprLz4 && h->iCompressMethod != kMarlComprZlib) {
      VLOG_ERROR("Failed to recv for invalid arg");
      return -2;
    }
    if (h->pDgramDecomp == nullptr) {
      // Both datagram buffers have the same size, so whatever the decompression produces within
      // its limit can be copied back to pDgram.
      h->pDgramDecomp = new (std::nothrow) uint8_t[kPlainDatagramSize];
      if (h->pDgramDecomp == nullptr) return -50;
    }
    const int n = decompressBody(h, h->pDgram, length, h->pDgramDecomp, kPlainDatagramSize, true);
    if (n < 0) return n;
    std::memcpy(h->pDgram, h->pDgramDecomp, n);
    length = n;
  }
  // Compared after decompression, since the caller needs room for the plain data and not for the
  // size on the wire. A datagram of 300 bytes that unpacks to 900 needs 900.
  if (*a_piSize < length) {
    VLOG_ERROR("In sufficent input buffer");
    return -21;
  }
  if (length > 0) std::memcpy(a_pszBuffOut, h->pDgram, length);
  *a_piSize = length;
  VLOG_DEBUG("Done recv here");
  return 0;
}
