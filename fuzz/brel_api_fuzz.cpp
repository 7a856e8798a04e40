// Unpacks arbitrary bytes as a direct Brel transport message. The unpack must end with a Brel
// code inside the data and leave the body consistent; a message that unpacked packs again to
// the same length, and those bytes unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "brel/classic/BrelApiPkg.h"
#include "brel/classic/ClassicTestUtil.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BrelApiPkg* pkg = new BrelApiPkg;
  static uint8_t* out = new uint8_t[1 << 16];
  static uint8_t* repacked = new uint8_t[1 << 16];
  std::memset(pkg, 0xA5, sizeof(BrelApiPkg));
  if (size >= 3) pkg->stHead.bCmdId = data[2];
  size_t used = SIZE_MAX;
  const int rc = pkg->unpackFromBuffer(size != 0 ? data : out, size, &used);
  check(rc <= 0 && rc >= BREL_ERR_CUTVER_RANGE);
  check(used <= size);
  check(classic_test::intact(*pkg));
  if (rc == BREL_SUCCESS) {
    size_t packedLen = 0;
    check(pkg->packToBuffer(out, 1 << 16, &packedLen) == BREL_SUCCESS);
    check(packedLen == used);
    // The packed bytes unpack whole, into a message holding other stale bytes, and pack to the
    // same bytes.
    std::memset(pkg, 0x5A, sizeof(BrelApiPkg));
    if (packedLen >= 3) pkg->stHead.bCmdId = out[2];
    size_t again = SIZE_MAX;
    check(pkg->unpackFromBuffer(out, packedLen, &again) == BREL_SUCCESS);
    check(again == packedLen);
    check(classic_test::intact(*pkg));
    size_t repackedLen = 0;
    check(pkg->packToBuffer(repacked, 1 << 16, &repackedLen) == BREL_SUCCESS);
    check(repackedLen == packedLen && std::memcmp(repacked, out, packedLen) == 0);
  }
  return 0;
}
