/*
 * Exercises the stack's memory layer in both modes: the heap when it starts without a
 * configuration, and fixed pools when it has one. Tests start the stack, allocate and release
 * blocks by kind, and then read the session count and the captured log. That state is global, so
 * the fixture resets the stack after each of its tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "lwip/core/LwipMgr.h"
#include "lwip/core/MemPool.h"
#include "support/DebugCapture.h"

namespace {

using namespace velmar_p2p;

class MemoryLayer : public ::testing::Test {
 protected:
  void TearDown() override { lwip_reset(); }
  // Starts the stack with a configuration of `connections` connection blocks.
  void StartWithPools(int32_t connections) {
    mem_config config;
    config.m_max_tcp_connections = connections;
    lwip_startup_record record;
    // The record holds just a pointer, so config has to live at least through the startup call.
    record.m_mem_config = &config;
    ASSERT_TRUE(lwip_startup(&record));
  }
};

TEST_F(MemoryLayer, WithoutConfigurationTheHeapServes) {
  test_support::DebugCapture capture;
  ASSERT_TRUE(lwip_startup(nullptr));
  EXPECT_EQ(capture.Count("No mempool config found. Using system memory config"), 1u);
  EXPECT_FALSE(memp_pool_mode());
  void* pcb = memp_malloc_tcp_pcb(MEMP_TCP_PCB);
  void* seg = memp_malloc_tcp_seg(MEMP_TCP_SEG);
  ASSERT_NE(pcb, nullptr);
  ASSERT_NE(seg, nullptr);
  // One connection block and one segment are out, yet the count is 1: segments are not sessions.
  EXPECT_EQ(get_lwip()->m_session_count, 1u);
  memp_free_pcb_memory(MEMP_TCP_PCB, pcb);
  memp_free_seg_memory(MEMP_TCP_SEG, seg);
  EXPECT_EQ(get_lwip()->m_session_count, 0u);
}

TEST_F(MemoryLayer, PoolsAreSizedFromTheConfigurationAndTheTunables) {
  StartWithPools(2);
  EXPECT_TRUE(memp_pool_mode());
  EXPECT_EQ(memp_connection_pool().free_count(), 2u);
  // 2 x (2 + 100 receive + 300 send segments).
  EXPECT_EQ(memp_segment_pool().free_count(), 804u);
}

TEST_F(MemoryLayer, ExhaustedPoolAnswersNull) {
  StartWithPools(2);
  test_support::DebugCapture capture;
  void* a = memp_malloc_tcp_pcb(MEMP_TCP_PCB);
  void* b = memp_malloc_tcp_pcb(MEMP_TCP_PCB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(memp_malloc_tcp_pcb(MEMP_TCP_PCB), nullptr);
  EXPECT_EQ(capture.Count("Failed to  allocate memory"), 1u);
  // The failed third request must not be counted.
  EXPECT_EQ(get_lwip()->m_session_count, 2u);
  // Another kind from the connection pool is refused.
  EXPECT_EQ(memp_malloc_tcp_pcb(MEMP_TCP_PCB_LISTEN), nullptr);
  EXPECT_EQ(capture.Count("Failed to allocate for different type"), 1u);
  // Blocks are writable over their whole object size.
  std::memset(a, 0xAB, gs_memp_size[MEMP_TCP_PCB]);
  std::memset(b, 0xCD, gs_memp_size[MEMP_TCP_PCB]);
  // Released in the reverse of the order they were handed out, so getting b first shows a queue; a
  // stack of free blocks would return a.
  memp_free_pcb_memory(MEMP_TCP_PCB, b);
  memp_free_pcb_memory(MEMP_TCP_PCB, a);
  EXPECT_EQ(get_lwip()->m_session_count, 0u);
  // Reused in the order they were released.
  EXPECT_EQ(memp_malloc_tcp_pcb(MEMP_TCP_PCB), b);
  EXPECT_EQ(memp_malloc_tcp_pcb(MEMP_TCP_PCB), a);
}

TEST_F(MemoryLayer, LastBlockIsHandedOutFirst) {
  CMemoryPool pool;
  ASSERT_TRUE(pool.init(3, 64));
  void* first = pool.Alloc();
  void* second = pool.Alloc();
  void* third = pool.Alloc();
  // A fresh pool is used from its highest address downwards.
  EXPECT_GT(first, second);
  EXPECT_GT(second, third);
  EXPECT_EQ(pool.Alloc(), nullptr);
  pool.Free(second);
  EXPECT_EQ(pool.Alloc(), second);
}

TEST_F(MemoryLayer, ReleaseBelowZeroLogsUnderflow) {
  ASSERT_TRUE(lwip_startup(nullptr));
  test_support::DebugCapture capture;
  // This allocation does not raise the session count, but the release below lowers it. The count
  // is already zero, so it is logged and stays there instead of wrapping.
  void* block = memp_malloc_other(MEMP_TCP_PCB_LISTEN);
  ASSERT_NE(block, nullptr);
  memp_free_pcb_memory(MEMP_TCP_PCB_LISTEN, block);
  EXPECT_EQ(capture.Count("Session count under flow"), 1u);
  EXPECT_EQ(get_lwip()->m_session_count, 0u);
}

TEST_F(MemoryLayer, ImpossiblePoolFailsTheStart) {
  mem_config config;
  config.m_max_tcp_connections = -1;
  lwip_startup_record record;
  record.m_mem_config = &config;
  test_support::DebugCapture capture;
  EXPECT_FALSE(lwip_startup(&record));
  EXPECT_GE(capture.Count("Failed to init mempool"), 1u);
  // A failed start must not leave pool mode switched on.
  EXPECT_FALSE(memp_pool_mode());
}

TEST(MemoryKinds, Names) {
  EXPECT_STREQ(memp_name(MEMP_TCP_PCB), "TCP_PCB");
  EXPECT_STREQ(memp_name(MEMP_TCP_PCB_LISTEN), "TCP_PCB_LISTEN");
  EXPECT_STREQ(memp_name(MEMP_TCP_SEG), "TCP_SEG");
  EXPECT_STREQ(memp_name(MEMP_PBUF_POOL), "PBUF_POOL");
  // A kind outside the table gets a general name.
  EXPECT_STREQ(memp_name(-1), "MEM");
}

}  // namespace
