// The plain client's resume: a session is made by hand (ACK, AUTH_RSP, BINGO, with or without a
// key in the ACK and compression), then resumed over a new connection, whose every byte from
// the server comes from the input: the relay reply (a BINGO that resumes the session, an ACK
// that starts a new one, a stop notice, anything else) and what follows it. The client must
// end every call with a code of its table, never read or write out of bounds, hand out only
// messages that lie inside its own buffers, and free every connection it made.
//
// Input: byte 0 selects the first session (bit 1 encryption method 3 with a key in the ACK,
// bits 2-3 the compression method); byte 1 the receive chunk size; the rest is the server's
// stream on the resumed connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PlainFuzzSupport.h"
#include "platform/DebugOutput.h"

using fuzz_support::check;
using plain_fuzz::inTable;

// The client logs every step, to the debugger output while no logger runs: a run of millions
// of inputs drops those lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VPlatform::SetDebugSink([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool encrypted = (data[0] & 2) != 0;
  const uint8_t compress = static_cast<uint8_t>((data[0] >> 2) & 3);
  auto wire = std::make_shared<plain_test::FakeWire>();
  plain_test::InstallFakeStack(wire);
  MarlHandle* h = plain_fuzz::startHandle(encrypted);
  plain_fuzz::makeSession(h, *wire, encrypted, compress, 7, 0x55);
  int bits = 0;

  // The resume: a new connection, the relay SYN, then the server's answer from the input.
  wire->fromClient.clear();
  check(marlapi_resume(h, "lwip://fuzz", nullptr) == 0);
  check(wire->connections == 2);
  check(plain_test::Update(h, &bits) == 0);
  check(!wire->fromClient.empty());
  wire->recvChunk = data[1] == 0 ? -1 : data[1];
  wire->toClient.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  wire->peerClosed = true;
  for (int i = 0; i < 64; ++i) {
    const int rc = plain_test::Update(h, &bits);
    check(inTable(rc));
    plain_fuzz::peekAndTouch(h);
    if (rc == -10 || rc == -9) break;
  }
  check(marlapi_destroy(&h) == 0);
  check(wire->destroyed == wire->connections);
  plain_test::RemoveFakeStack();
  return 0;
}
