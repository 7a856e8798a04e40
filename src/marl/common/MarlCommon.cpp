/*
 * Keeps a stream buffer's pending bytes and bookkeeping in order; shifting and the free count both
 * rely on the consistency check before using any field.
 */
#include "marl/common/MarlCommon.h"

#include <cstring>

bool vorna_marlapi_buffer_consistent(const MarlStreamBuffer* buffer) {
  if (buffer == nullptr) return false;
  if (buffer->llCapacity < 0 || buffer->llStart < 0 || buffer->llLength < 0) return false;
  if (buffer->pBase == nullptr && buffer->llCapacity > 0) return false;
  // start + length <= capacity, written so that it cannot overflow.
  return buffer->llStart <= buffer->llCapacity &&
         buffer->llLength <= buffer->llCapacity - buffer->llStart;
}

int vorna_marlapi_shift_buffer(MarlStreamBuffer* buffer) {
  if (!vorna_marlapi_buffer_consistent(buffer)) return -1;
  if (buffer->llStart > 0) {
    if (buffer->llLength > 0) {
      // The ranges may overlap, as with start 2 and length 6, so memcpy would not do.
      std::memmove(buffer->pBase, buffer->pBase + buffer->llStart,
                   static_cast<size_t>(buffer->llLength));
    }
    buffer->llStart = 0;
  }
  return 0;
}

int64_t vorna_marlapi_buffer_free(const MarlStreamBuffer* buffer) {
  if (!vorna_marlapi_buffer_consistent(buffer)) return 0;
  // Counts the room before start too: capacity 10, start 6, length 4 gives 6.
  return buffer->llCapacity - buffer->llLength;
}
