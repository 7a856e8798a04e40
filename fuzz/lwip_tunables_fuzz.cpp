// The user-space TCP's tunables file "velmar.json" from hostile bytes: written to the working
// directory (a private temporary one), then read by a stack start-up. The start fails only for
// bytes that are not JSON; a started stack holds either each key's default or a value of the
// key's own type from the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "lwip/core/LwipMgr.h"
#include "platform/DebugOutput.h"

using fuzz_support::check;

namespace {

void Quiet(const char*) {}

bool Setup() {
  VPlatform::SetDebugSink(&Quiet);
  char dir[] = "/tmp/vorna_lwip_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  FILE* file = std::fopen(velmar_p2p::kTunablesFileName, "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  bool started = velmar_p2p::lwip_startup(nullptr);
  velmar_p2p::lwip_mgr* mgr = velmar_p2p::get_lwip();
  check(mgr != nullptr);
  if (started) {
    // Statistics off unless the file turned them on; the socket follows the switch.
    check(mgr->m_whether_send_statistic || !mgr->m_stat_socket.is_open());
  }
  velmar_p2p::lwip_reset();
  return 0;
}
