// Unpacks arbitrary bytes as a direct Brel transport message. The unpack must end with a Brel
// code inside the data and leave the body consistent; a message that unpacked packs again to
// the same length.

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
  }
  return 0;
}
