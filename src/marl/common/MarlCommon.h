#pragma once

#include <cstdint>

// Records shared by both protocol clients (plain and slim), their transports and the threaded
// engine: the per-update event report, the event bits, the client states, the queue position of
// a WAIT, the caller's account record and the stream buffer with its shift.

// What one update call of a protocol client reports: the number of bits raised in that call and
// the bits themselves (kMarlEvent...).
struct MarlEvent {
  int count;
  int bits;
};

// Event bits of MarlEvent::bits.
// The peer stopped the session (stop notice).
inline constexpr int kMarlEventPeerStopped = 0x01;
// Waiting in the login queue; the position is in MarlQueueInfo.
inline constexpr int kMarlEventQueued = 0x02;
// A complete data packet (or pending merged messages) is there.
inline constexpr int kMarlEventDataReady = 0x04;
// The send buffer has free bytes.
inline constexpr int kMarlEventSendSpace = 0x08;
// The access token was refreshed.
inline constexpr int kMarlEventTokenRefreshed = 0x10;
// The access server is full.
inline constexpr int kMarlEventServerFull = 0x20;
// The server changed the route.
inline constexpr int kMarlEventRouteChanged = 0x40;
// A datagram is waiting.
inline constexpr int kMarlEventUdpData = 0x80;
// A heartbeat reply arrived.
inline constexpr int kMarlEventHeartbeatReply = 0x100;

// Client states (the handle's state field).
inline constexpr int kMarlStateIdle = 0;       // initialised, not started
inline constexpr int kMarlStateTcpSyning = 1;  // waiting for the stream, then the SYN
inline constexpr int kMarlStateKeySyning = 2;  // waiting for the ACK (or the relay reply)
inline constexpr int kMarlStateAuthing = 3;    // waiting for the AUTH_RSP
inline constexpr int kMarlStateReady = 4;      // waiting for the BINGO (WAITs may come)
inline constexpr int kMarlStateDone = 5;       // session running
inline constexpr int kMarlStateStopped = 6;    // stopped

// Position in the login queue, from the last WAIT.
struct MarlQueueInfo {
  int32_t iPos;           // position
  int32_t iQueueLen;      // queue length
  int32_t iEstimateTime;  // estimated waiting time
};

// Size of the account text of MarlAccount, its terminating NUL included.
constexpr int kMarlAccountValueSize = 256;

// The account a caller hands to a protocol client.
struct MarlAccount {
  uint16_t wType;                       // account type
  int32_t iFormat;                      // value format (1 32-bit id, 2 64-bit id, 3 text)
  char szValue[kMarlAccountValueSize];  // NUL-terminated account text
  uint64_t ullUid;                      // 64-bit account id
};

// A stream buffer: the bytes waiting to be sent or read lie at base[start, start + length).
// All offsets are 64-bit; start + length never exceeds capacity.
struct MarlStreamBuffer {
  char* pBase;
  int64_t llCapacity;
  int64_t llStart;
  int64_t llLength;
};

// True when the record's bookkeeping is in range: no negative value, a base whenever there is a
// capacity, and start + length within the capacity (checked without overflow).
bool vorna_marlapi_buffer_consistent(const MarlStreamBuffer* buffer);

// Moves the pending bytes to the front of the buffer when start is above 0 and sets start to 0.
// Returns 0; -1 for a null record, a null base with a capacity, or bookkeeping that is out of
// range (negative values or start + length beyond the capacity), in which case nothing moves.
int vorna_marlapi_shift_buffer(MarlStreamBuffer* buffer);

// Bytes free behind the pending ones once the buffer is shifted (capacity - length); 0 for a
// null or inconsistent record.
int64_t vorna_marlapi_buffer_free(const MarlStreamBuffer* buffer);
