// Arbitrary bytes as the body of a control package from the server, met in each session state
// that reads one (login answer, resume answer, queue, done) under each command the client
// handles. The first byte picks the state, the next two the command. Nothing may crash; the
// state only moves where a flow allows; the event bits stay within those the update defines;
// a kept session ticket is always base64url text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RimeFuzzSupport.h"
#include "rime/RimeHead.h"

namespace {

const int kStates[] = {rimeclt::kRimeStateStarting, rimeclt::kRimeStateReconnecting,
                       rimeclt::kRimeStateQueueing, rimeclt::kRimeStateDone};
const int kCommands[] = {1002, 1004, 1006, 1008, 1012, 1016, 1020, 1013};

bool IsBase64UrlText(const VBase::VString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    const char c = text.data()[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_support::check;
  if (size < 3) return 0;
  static rimeclt_gate_handle* h = rime_fuzz::LoggedInHandle(1000);
  static int fakeSocket = -1;
  if (fakeSocket < 0) fakeSocket = 1 << 20;  // never used: the stream is closed
  rimeclt::rimeclt_internal_gate_clear(h);
  const int state = kStates[data[0] % 4];
  const int cmd = kCommands[data[1] % 8];
  h->state = state;
  h->sock = fakeSocket;
  h->sessionTicket = "";
  h->flags = 0;
  rimeclt::rimeclt_internal_install_key(&h->aesKey, "FuzzSessionKey-16", 17, -32);

  const size_t bodySize = size - 3;
  rimeclt::CSHead head;
  head.Init();
  head.msg_type = rimeclt::kRimeMsgControl;
  head.cmd = uint16_t(cmd);
  head.seq = data[2];
  head.body_len = uint32_t(bodySize);
  const int headLen = head.GetHeadLen();
  if (bodySize > size_t(h->recvBlock.capacity - headLen)) return 0;
  head.pkg_len = uint32_t(headLen + bodySize);
  std::vector<uint8_t> pkg(size_t(head.pkg_len));
  check(head.Pack(reinterpret_cast<char*>(pkg.data()), int(pkg.size())));
  std::copy(data + 3, data + size, pkg.begin() + headLen);
  // A package below the framing's look-ahead is read once more bytes follow it.
  pkg.resize(pkg.size() + 28, 0);
  rime_fuzz::Feed(h, pkg.data(), pkg.size());

  rimeclt_gate_event ev = {};
  if (state == rimeclt::kRimeStateDone) {
    rimeclt_gate_recv_msg msg = {};
    rimeclt_api_gate_recv(h, &msg, 0);
    check(h->state == rimeclt::kRimeStateDone);
  } else {
    rimeclt_api_gate_update(h, &ev);
    const uint32_t allowed = rimeclt::kRimeEventConnectResult | rimeclt::kRimeEventQueueInfo |
                             rimeclt::kRimeEventTicketRenewed;
    check((ev.bits & ~allowed) == 0);
    check(h->state == state || h->state == rimeclt::kRimeStateDone ||
          (state == rimeclt::kRimeStateStarting && h->state == rimeclt::kRimeStateQueueing));
  }
  check(IsBase64UrlText(h->sessionTicket));
  h->sock = -1;
  return 0;
}
