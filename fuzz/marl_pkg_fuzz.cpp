// Unpacks arbitrary bytes as a Marl packet head and extension. The unpack must end with a Brel
// code inside the data; afterwards every live text is terminated within its field and every
// count fits its array, whatever the record held before, and a packet that unpacked dumps and
// packs again to bytes that unpack and pack to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlPkg.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MarlPkg* pkg = new MarlPkg;
  static uint8_t* out = new uint8_t[1 << 16];
  static uint8_t* repacked = new uint8_t[1 << 16];
  // Stale bytes everywhere, with the packet's own command, so a member left half-read shows.
  std::memset(pkg, 0xA5, sizeof(MarlPkg));
  if (size >= 8) pkg->stBase.wCommand = static_cast<uint16_t>(data[6] << 8 | data[7]);
  size_t used = SIZE_MAX;
  const int rc = pkg->unpackFromBuffer(size != 0 ? data : out, size, &used);
  check(rc <= 0 && rc >= BREL_ERR_CUTVER_RANGE);
  check(used <= size);
  check(classic_test::intact(*pkg));
  if (rc == BREL_SUCCESS) {
    check(pkg->stBase.wHeadVersion >= 1 && pkg->stBase.wHeadVersion <= 11);
    check(pkg->visualizeToBuffer(out, 1 << 16, nullptr, 0, '\n') == BREL_SUCCESS);
    size_t packedLen = 0;
    const uint16_t version = pkg->stBase.wHeadVersion;
    check(pkg->packToBuffer(out, 1 << 16, &packedLen, version) == BREL_SUCCESS);
    // What the pack wrote unpacks whole, into a record holding other stale bytes, and packs to
    // the same bytes.
    std::memset(pkg, 0x5A, sizeof(MarlPkg));
    if (packedLen >= 8) pkg->stBase.wCommand = static_cast<uint16_t>(out[6] << 8 | out[7]);
    size_t again = 0;
    check(pkg->unpackFromBuffer(out, packedLen, &again) == BREL_SUCCESS);
    check(again == packedLen);
    check(classic_test::intact(*pkg));
    size_t repackedLen = 0;
    check(pkg->packToBuffer(repacked, 1 << 16, &repackedLen, version) == BREL_SUCCESS);
    check(repackedLen == packedLen && std::memcmp(repacked, out, packedLen) == 0);
  }
  return 0;
}
