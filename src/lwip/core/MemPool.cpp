/*
 * Hands out and takes back memory for connection blocks and segments, either from the heap or from
 * two fixed pools held in one process-wide state. memp_set_config stores a configuration and
 * lwip_init acts on it, so the configuration and the manager's per-connection segment limits must
 * be in place before it runs. Once both pools exist, pool_mode turns on and steers the allocation
 * and free functions alike; a block must therefore be freed under the mode and kind it was
 * allocated with. Connection blocks also move the manager's session count.
 */
#include "lwip/core/MemPool.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/storage/log/Log.h"
#include "lwip/core/LwipMgr.h"

namespace velmar_p2p {

// Indexed by memp_kind. The enum names kinds 0 to 3 but MEMP_MAX is 5, so index 4 has size 0 here
// and an empty name in kNames.
const size_t gs_memp_size[MEMP_MAX] = {kTcpPcbBlockSize, kTcpPcbBlockSize, kTcpSegBlockSize,
                                       kPbufBlockSize, 0};

namespace {

const char* const kNames[MEMP_MAX] = {"TCP_PCB", "TCP_PCB_LISTEN", "TCP_SEG", "PBUF_POOL", ""};

struct MemoryState {
  std::unique_ptr<mem_config> config;
  bool pool_mode = false;
  CMemoryPool connections;
  CMemoryPool segments;
};

// Created on first use and never deleted, so the pools' destructors do not run at process exit.
MemoryState& state() {
  static MemoryState* s = new MemoryState();
  return *s;
}

size_t size_of(int kind) { return kind >= 0 && kind < MEMP_MAX ? gs_memp_size[kind] : 0; }

}  // namespace

const char* memp_name(int kind) { return kind >= 0 && kind < MEMP_MAX ? kNames[kind] : "MEM"; }

// The new settings reach the pools at the next memp_init; pools that already exist keep their
// size.
void memp_set_config(const mem_config* config) {
  if (config == nullptr) {
    state().config.reset();
    return;
  }
  state().config = std::make_unique<mem_config>(*config);
}

const mem_config* memp_config() { return state().config.get(); }

CMemoryPool::~CMemoryPool() { release(); }

// Empties the free list before the headers are destroyed, because the list nodes live inside the
// memory being freed. Blocks still handed out go with the allocation, so no pooled object may be
// in use at this point. Calling it on an empty pool is harmless.
void CMemoryPool::release() {
  while (!m_free.empty()) m_free.next()->unlink();
  if (m_memory != nullptr) {
    for (uint32_t i = 0; i < m_count; ++i) {
      reinterpret_cast<list_memblock*>(reinterpret_cast<uint8_t*>(m_memory) + i * m_stride)
          ->~list_memblock();
    }
    std::free(m_memory);
  }
  m_memory = nullptr;
  m_count = 0;
}

bool CMemoryPool::init(uint32_t count, size_t object_size) {
  release();
  // Header then object, each block aligned for any object.
  size_t header = (sizeof(list_memblock) + alignof(std::max_align_t) - 1) /
                  alignof(std::max_align_t) * alignof(std::max_align_t);
  // Header and object are each rounded up to the strictest alignment. With 16-byte alignment, a
  // 24-byte header would take 32 bytes and a 1280-byte object stays 1280, giving a stride of 1312.
  size_t stride = header + (object_size + alignof(std::max_align_t) - 1) /
                               alignof(std::max_align_t) * alignof(std::max_align_t);
  size_t total = static_cast<size_t>(count) * stride;
  // A count of zero leaves the pointer null and so counts as a failure, like an exhausted heap.
  void* memory = count > 0 ? std::malloc(total) : nullptr;
  if (memory == nullptr) {
    VLOG_ERROR("Failed to allocate memory for size[%u]", static_cast<unsigned>(total));
    return false;
  }
  m_memory = static_cast<list_memblock*>(memory);
  m_count = count;
  m_stride = stride;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* at = static_cast<uint8_t*>(memory) + i * stride;
    auto* block = new (at) list_memblock();
    block->m_block = at + header;
    m_free.push_front(block);
  }
  return true;
}

void* CMemoryPool::Alloc() {
  if (m_free.empty()) {
    VLOG_ERROR("Failed to  allocate memory");
    return nullptr;
  }
  // Blocks leave at the front and Free returns them at the back, so a freed block is reused after
  // those already waiting.
  auto* block = static_cast<list_memblock*>(m_free.next());
  block->unlink();
  return block->m_block;
}

void CMemoryPool::Free(void* object) {
  if (object == nullptr || m_memory == nullptr) return;
  // Rounding the offset down to a multiple of the stride finds the block header. With a stride of
  // 1312 and a header of 32, the object of block 2 lies at offset 2656; 2656 / 1312 is 2, so its
  // header is at 2624. The pointer must come from this pool.
  size_t offset =
      static_cast<size_t>(static_cast<uint8_t*>(object) - reinterpret_cast<uint8_t*>(m_memory));
  auto* block = reinterpret_cast<list_memblock*>(reinterpret_cast<uint8_t*>(m_memory) +
                                                 offset / m_stride * m_stride);
  m_free.push_back(block);
}

size_t CMemoryPool::free_count() const {
  size_t n = 0;
  // The list is circular with m_free as its end mark, so the walk stops on returning to it; the
  // cost grows with the number of free blocks.
  for (const TLISTNODE* node = m_free.next(); node != &m_free; node = node->next()) ++n;
  return n;
}

bool memp_init() {
  MemoryState& s = state();
  if (!s.config) {
    VLOG_INFO("No mempool config found. Using system memory config");
    return true;
  }
  int32_t max = s.config->m_max_tcp_connections;
  VLOG_INFO("Init using memory config max connection[%d]", max);
  if (max < 0 || !s.connections.init(static_cast<uint32_t>(max), gs_memp_size[MEMP_TCP_PCB])) {
    VLOG_ERROR("Failed to intit memp");
    return false;
  }
  lwip_mgr* mgr = get_lwip();
  // Segments per connection: the manager's receive and send limits plus 2. Without a manager this
  // is 402, so 10240 connections need 4116480 segments.
  int64_t per =
      2 + (mgr != nullptr ? mgr->m_max_recv_seg_per_pcb + mgr->m_max_send_seg_per_pcb : 100 + 300);
  // Computed in 64 bits so that the product can be compared with UINT32_MAX before it is narrowed
  // for the pool.
  int64_t count = static_cast<int64_t>(max) * per;
  if (per < 0 || count > UINT32_MAX ||
      !s.segments.init(static_cast<uint32_t>(count), gs_memp_size[MEMP_TCP_SEG])) {
    VLOG_ERROR("Failed[%s]errno[%d]",
               "gs_tcp_seg.init(gs_mem_config->m_max_tcp_connections*(2+get_lwip()->m_max_recv_"
               "seg_per_pcb+get_lwip()->m_max_send_seg_per_pcb),gs_memp_size[MEMP_TCP_SEG])",
               errno);
    // Gives back the connection pool so that a failed start does not leave one pool without the
    // other; pool_mode is not set on this path.
    s.connections.release();
    return false;
  }
  s.pool_mode = true;
  return true;
}

int lwip_init() {
  // The statistics entries carry the kind names of memp_name().
  if (!memp_init()) {
    VLOG_ERROR("Failed to init mempool");
    return 0;
  }
  return 1;
}

bool memp_pool_mode() { return state().pool_mode; }
CMemoryPool& memp_connection_pool() { return state().connections; }
CMemoryPool& memp_segment_pool() { return state().segments; }

// Heap mode serves whatever kind is asked for, while pool mode serves MEMP_TCP_PCB and refuses the
// rest with null. The session count rises only when a block was obtained.
void* memp_malloc_tcp_pcb(int kind) {
  MemoryState& s = state();
  void* block = nullptr;
  if (!s.pool_mode) {
    block = std::malloc(size_of(kind));
  } else if (kind == MEMP_TCP_PCB) {
    VLOG_INFO("Allocating type[%d][%s][%d]", kind, memp_name(kind),
              static_cast<int>(size_of(kind)));
    block = s.connections.Alloc();
  } else {
    VLOG_ERROR("Failed to allocate for different type");
    return nullptr;
  }
  if (block != nullptr) {
    if (lwip_mgr* mgr = get_lwip()) ++mgr->m_session_count;
  }
  VLOG_INFO("[%p] alloc tcp pcb. type[%d][%s][%d]", block, kind, memp_name(kind),
            static_cast<int>(size_of(kind)));
  return block;
}

// An exhausted segment pool yields null with no fallback to the heap. Other kinds in pool mode do
// come from the heap, and memp_free_seg_memory makes the same choice on return.
void* memp_malloc_tcp_seg(int kind) {
  MemoryState& s = state();
  if (s.pool_mode) {
    if (kind == MEMP_TCP_SEG) return s.segments.Alloc();
    VLOG_ERROR("Failed to allocate for different type");
  }
  VLOG_INFO("MAllocating type[%d][%s][%d]", kind, memp_name(kind), static_cast<int>(size_of(kind)));
  return std::malloc(size_of(kind));
}

void* memp_malloc_other(int kind) {
  VLOG_INFO("MAllocating type[%d][%s][%d]", kind, memp_name(kind), static_cast<int>(size_of(kind)));
  return std::malloc(size_of(kind));
}

void memp_free_pcb_memory(int kind, void* block) {
  if (lwip_mgr* mgr = get_lwip()) {
    // The count stays at zero instead of wrapping to a huge value when there are more frees than
    // counted allocations.
    if (mgr->m_session_count == 0) {
      VLOG_ERROR("Session count under flow");
    } else {
      --mgr->m_session_count;
    }
  }
  MemoryState& s = state();
  if (s.pool_mode && kind == MEMP_TCP_PCB) {
    VLOG_INFO("Calling free for type[%d][%s]", kind, memp_name(kind));
    s.connections.Free(block);
    return;
  }
  if (s.pool_mode) VLOG_ERROR("Failed to allocate for different type");
  VLOG_INFO("Calling Mfree for type[%d][%s]", kind, memp_name(kind));
  std::free(block);
}

void memp_free_seg_memory(int kind, void* block) {
  MemoryState& s = state();
  if (s.pool_mode && kind == MEMP_TCP_SEG) {
    s.segments.Free(block);
    return;
  }
  VLOG_INFO("Calling Mfree for type[%d][%s]", kind, memp_name(kind));
  std::free(block);
}

// Blocks from the pools must be back before this runs: with pool_mode off, a later free would pass
// a pool address to std::free.
void memp_reset() {
  MemoryState& s = state();
  s.pool_mode = false;
  s.config.reset();
  s.connections.release();
  s.segments.release();
}

}  // namespace velmar_p2p
