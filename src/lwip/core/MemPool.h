#pragma once

// Where connection blocks and segments come from: the heap, or, once the stack is started with
// a memory configuration, two fixed pools carved out of one allocation each.

#include <cstddef>
#include <cstdint>

#include "lwip/cu/ListNode.h"

namespace velmar_p2p {

enum memp_kind : int {
  MEMP_TCP_PCB = 0,
  MEMP_TCP_PCB_LISTEN = 1,
  MEMP_TCP_SEG = 2,
  MEMP_PBUF_POOL = 3,
  MEMP_MAX = 5,
};

// Room reserved per object kind; the connection block and segment types check that they fit.
constexpr size_t kTcpPcbBlockSize = 4096;
constexpr size_t kTcpSegBlockSize = 1280;
constexpr size_t kPbufBlockSize = 768;
extern const size_t gs_memp_size[MEMP_MAX];
// "TCP_PCB", "TCP_PCB_LISTEN", "TCP_SEG", "PBUF_POOL", "" ; the heap entry is "MEM".
const char* memp_name(int kind);

// The optional memory configuration. Only m_max_tcp_connections is consulted.
struct mem_config {
  int32_t m_max_tcp_connections = 10240;
  int32_t m_further_counts[4] = {10240, 10240, 10240, 10240};
  int32_t m_further_count_a = 5000;
  int32_t m_further_count_b = 20000;
  double m_ratio = 1.2;
};

// Installs a copy of the configuration (replacing an earlier one); null removes it.
void memp_set_config(const mem_config* config);
const mem_config* memp_config();

// Block header in front of every pooled object.
struct list_memblock : TLISTNODE {
  void* m_block = nullptr;
};

class CMemoryPool {
 public:
  CMemoryPool() = default;
  ~CMemoryPool();
  CMemoryPool(const CMemoryPool&) = delete;
  CMemoryPool& operator=(const CMemoryPool&) = delete;

  // One allocation of count blocks of object_size; the last block is handed out first.
  bool init(uint32_t count, size_t object_size);
  void* Alloc();
  // Returns the object's block to the back of the free list.
  void Free(void* object);
  size_t free_count() const;
  bool initialised() const { return m_memory != nullptr; }
  // Frees the allocation (the stack never does; tests between cases do).
  void release();

 private:
  TLISTNODE m_free;
  list_memblock* m_memory = nullptr;
  uint32_t m_count = 0;
  size_t m_stride = 0;
};

// Names the statistics entries and starts the memory layer: 1 on success, 0 on failure.
int lwip_init();
// Pool mode with a configuration, heap mode without. False when a pool cannot be made.
bool memp_init();
bool memp_pool_mode();
CMemoryPool& memp_connection_pool();
CMemoryPool& memp_segment_pool();

void* memp_malloc_tcp_pcb(int kind);
void* memp_malloc_tcp_seg(int kind);
void* memp_malloc_other(int kind);
// Return the memory of an object whose destructor already ran. The connection form lowers the
// stack's live-connection count.
void memp_free_pcb_memory(int kind, void* block);
void memp_free_seg_memory(int kind, void* block);

// Back to heap mode with no configuration and the pools freed; between test cases only.
void memp_reset();

}  // namespace velmar_p2p
