// Arbitrary server bytes into the plain client, through an in-process connection: either into
// the handshake right after the SYN, or into the receive path of a running session (after a
// hand-made ACK, AUTH_REQ answer and BINGO), with or without encryption and compression. The
// client must end every call with a code of its table, never read or write out of bounds, and
// hand out only messages that lie inside its own buffers.
//
// Input: byte 0 selects the mode (bit 0 session, bit 1 encryption method 3 with a key in the
// ACK, bits 2-3 the compression method of the session); byte 1 the receive chunk size; the
// rest is the server's stream, and every 512th byte of it also starts a datagram of 64.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PlainFuzzSupport.h"

using fuzz_support::check;
using plain_fuzz::inTable;
using namespace plain_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool session = (data[0] & 1) != 0;
  const bool encrypted = (data[0] & 2) != 0;
  const uint8_t compress = static_cast<uint8_t>((data[0] >> 2) & 3);
  auto wire = std::make_shared<FakeWire>();
  InstallFakeStack(wire);
  MarlHandle* h = plain_fuzz::startHandle(encrypted);
  if (session) plain_fuzz::makeSession(h, *wire, encrypted, compress, 1, 2);
  int bits = 0;
  wire->recvChunk = data[1] == 0 ? -1 : data[1];
  const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  wire->toClient = stream;
  for (size_t at = 0; at + 64 <= stream.size(); at += 64 * 8) {
    wire->datagramsIn.push_back(stream.substr(at, 64));
  }
  wire->peerClosed = true;
  // Every call ends in a code; a stream that closed ends in a sticky error soon.
  for (int i = 0; i < 64; ++i) {
    const int rc = Update(h, &bits);
    check(inTable(rc));
    if (session) {
      plain_fuzz::peekAndTouch(h);
      char dgram[512];
      int dlen = sizeof(dgram);
      check(inTable(marlapi_recv_udp(h, dgram, &dlen)));
      check(dlen >= 0 && dlen <= static_cast<int>(sizeof(dgram)));
    }
    if (rc == -10 || rc == -9) break;
  }
  check(marlapi_destroy(&h) == 0);
  check(wire->destroyed == wire->connections);
  RemoveFakeStack();
  return 0;
}
