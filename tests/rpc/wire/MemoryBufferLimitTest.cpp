// The memory buffer's growth limit: a write whose total need passes 0x7FFFFFFF is refused
// before anything is allocated or copied, also when the need does not fit in 32 bits (it must
// never wrap around to a small need and overrun the storage), and the buffer stays usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rpc/transport/TMemoryBuffer.h"
#include "rpc/transport/TTransportException.h"

namespace {

using tolvo::rpc::transport::TMemoryBuffer;
using tolvo::rpc::transport::TTransportException;

TEST(RpcMemoryBufferLimitTest, HugeWritesAreRefusedAndLeaveTheBufferAsItWas) {
  const uint8_t source[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const uint32_t lengths[] = {
      0x7FFFFFF1u,  // with the 16 bytes written: a need of 0x80000001
      0x7FFFFFF0u,  // a need of exactly 0x80000000
      0xFFFFFFF0u,  // a need of 0x100000000: 0 in 32 bits
      0xFFFFFFFFu,  // a need that wraps to 15 in 32 bits
  };
  for (uint32_t length : lengths) {
    TMemoryBuffer buf(16);
    buf.write(source, 16);
    try {
      // Only the refusal reads nothing of the source; the length is never backed by bytes.
      buf.write(source, length);
      ADD_FAILURE() << "accepted " << length;
    } catch (const TTransportException& e) {
      EXPECT_EQ(0, e.getType());
      EXPECT_STREQ("Insufficient space in external MemoryBuffer", e.what());
    }
    EXPECT_EQ(16u, buf.getCapacity()) << length;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source), 16), buf.getBufferAsString());
    buf.write(source, 4);
    EXPECT_EQ(32u, buf.getCapacity());
    EXPECT_EQ(20u, buf.available_read());
  }
}

}  // namespace
