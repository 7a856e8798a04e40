// Arbitrary server bytes into the direct Brel transport's receive path, through a scripted
// socket in the "lwip://" slot: the stream (in chunks of a chosen size) and datagrams. Every
// Update and Recv must end in a code of the transport's table, and every message handed out
// must fit the transport's buffers.
//
// Input: byte 0 selects the buffer size (bit 0: 4096 or 6000) and the cipher (bit 1); byte 1
// the receive chunk size (1 to 256); the rest is the server's stream, and every 300th byte of
// it also starts a datagram of up to 300 bytes.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "connector/brel/BrelTestSupport.h"
#include "connector/socket/VSocketLWIP.h"

using fuzz_support::check;

namespace {

brel_test::FakeVornaSocket* g_next = nullptr;
Vorna::VSocket::IVornaSocket* MakeFake() {
  auto* fake = g_next;
  g_next = nullptr;
  return fake;
}

bool inTable(int rc) {
  switch (rc) {
    case 0:
    case -1:
    case -4:
    case -10:
    case -12:
    case -13:
    case -14:
    case -15:
    case -18:
    case -33:
    case -101:
    case -102:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int bufferSize = (data[0] & 1) != 0 ? 6000 : 4096;
  const int encMethod = (data[0] & 2) != 0 ? 1 : 0;
  const size_t chunk = size_t(data[1]) + 1;
  data += 2;
  size -= 2;

  Vorna::VSocket::RegisterVSocketLWIP(&MakeFake);
  Vorna::BRELAPI::brelapi api;
  auto info = brel_test::MakeInfo(bufferSize, encMethod, 0);
  api.SetGameInfo(3, nullptr);
  api.SetAuthInfo("", 0, 0, "fuzz", "", "", "");
  check(api.Initialize(&info));
  auto* fake = new brel_test::FakeVornaSocket;
  for (size_t at = 0; at < size; at += chunk) {
    fake->inbound.emplace_back(data + at, data + std::min(size, at + chunk));
  }
  for (size_t at = 0; at < size; at += 300) {
    fake->datagrams.emplace_back(data + at, data + std::min(size, at + 300));
  }
  g_next = fake;
  check(api.Start("lwip://10.0.0.1:1", nullptr) == 0);

  const size_t rounds = fake->inbound.size() + fake->datagrams.size() + 8;
  for (size_t i = 0; i < rounds; ++i) {
    MarlEvent ev{0, 0};
    const int rc = api.Update(&ev);
    check(inTable(rc));
    check(ev.count >= 0 && ev.count <= 5);
    check((ev.bits & ~(0x01 | 0x04 | 0x08 | 0x80)) == 0);
    check(api.GetRecvPkgLen() >= 0 && api.GetRecvPkgLen() <= bufferSize);
    if (rc != 0 && rc != -12) break;  // the connector would stop here
    for (int n = 0; n < 4; ++n) {
      VBase::VString out;
      const int r = api.Recv(&out, nullptr, nullptr, false);
      check(inTable(r));
      check(out.length() <= bufferSize + 64);
      if (r != 0) break;
    }
    VBase::VString dg;
    const int r = api.Recv(&dg, nullptr, nullptr, true);
    check(inTable(r));
    check(dg.length() <= bufferSize + 64);
  }
  api.Stop();
  Vorna::VSocket::RegisterVSocketLWIP(nullptr);
  return 0;
}
