#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/storage/logbuffer/LogBuffer.h"
#include "base/system/Condition.h"
#include "base/system/CriticalSection.h"

namespace VBase {

class VFileLogger;

// The logger's asynchronous path: lines are collected into one LogBuffer block under a lock and
// a flush thread hands whole blocks to the file writer (whose files then hold blocks, ".jotlog"
// for a writer made with the synchronous flag 0) every 15 minutes, or as soon as the block holds
// kFlushThreshold bytes. No setting selects this path.
class AsyncLogWriter {
 public:
  // 150 KiB of block memory; the warning line replaces lines from four fifths of it on.
  static constexpr size_t kBlockLength = 150 * 1024;
  static constexpr size_t kWarningThreshold = kBlockLength * 4 / 5;  // 122880
  static constexpr size_t kFlushThreshold = 50 * 1024;               // 51200
  static constexpr uint32_t kFlushIntervalMs = 15 * 60 * 1000;
  static constexpr size_t kLineBufferSize = 16 * 1024;

  // Where flushed blocks go; called on the flush thread outside the lock (and by
  // WriteSingleBlock on the caller's thread).
  using BlockSink = std::function<void(const uint8_t* data, size_t length)>;

  // fileWriter is not owned and must outlive this object. pubkey null takes
  // LogCrypt::DefaultPeerPublicKey().
  AsyncLogWriter(VFileLogger* fileWriter, bool compress, const char* pubkey = nullptr);
  AsyncLogWriter(BlockSink sink, bool compress, const char* pubkey = nullptr);
  // Stops the flush thread (writing what the block still holds) and joins it.
  ~AsyncLogWriter();
  AsyncLogWriter(const AsyncLogWriter&) = delete;
  AsyncLogWriter& operator=(const AsyncLogWriter&) = delete;

  // Starts the flush thread; false when it runs already or could not start.
  bool Start();
  // Makes the flush thread write the open block and end, and joins it. The buffer is gone
  // afterwards: later lines are dropped. Concurrent calls (the destructor included) join the
  // thread once: the first takes it, the others wait (at most 30 s) for that join to end.
  void Stop();

  // Adds one line (a line feed is added when it has none) to the open block and wakes the
  // flush thread once the block holds kFlushThreshold bytes.
  void AppendLine(const char* line);
  // Formats a message (at most 4095 characters) into a single block of its own and hands it to
  // the file writer at once.
  void WriteSingleBlock(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void FlushLoop();

  static constexpr std::chrono::seconds kStopWait{30};
  static constexpr uint32_t kStopWaitSliceMs = 1000;

  BlockSink sink_;
  CCriticalSection lock_;
  // Bound to lock_; the flush thread's wait enters the section itself.
  CCondition flush_condition_;
  // Bound to lock_: a Stop that found the thread taken waits on it for the joining Stop.
  CCondition stop_done_;
  bool joining_ = false;             // guarded by lock_
  int stop_waiters_ = 0;             // guarded by lock_
  std::thread::id flush_thread_id_;  // guarded by lock_
  std::vector<uint8_t> block_memory_;
  // Guarded by lock_; null once stopped.
  std::unique_ptr<LogBuffer> buffer_;
  bool stopping_;
  // Guarded by lock_; taken out by the Stop that joins it.
  std::thread flush_thread_;
};

}  // namespace VBase
