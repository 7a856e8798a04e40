#include "base/storage/logbuffer/AsyncLogWriter.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/storage/log/FileLogger.h"
#include "base/storage/log/Log.h"

namespace VBase {

AsyncLogWriter::AsyncLogWriter(VFileLogger* fileWriter, bool compress, const char* pubkey)
    : AsyncLogWriter(
          [fileWriter](const uint8_t* data, size_t length) {
            if (fileWriter == nullptr) return;
            // Blocks are at most kBlockLength bytes plus one carried block of the same size.
            fileWriter->Log2File(reinterpret_cast<const char*>(data),
                                 static_cast<uint32_t>(length));
          },
          compress, pubkey) {}

AsyncLogWriter::AsyncLogWriter(BlockSink sink, bool compress, const char* pubkey)
    : sink_(std::move(sink)),
      flush_condition_(&lock_, false),
      stop_done_(&lock_, false),
      block_memory_(kBlockLength, 0),
      stopping_(false) {
  VString key = pubkey == nullptr ? LogCrypt::DefaultPeerPublicKey() : VString(pubkey);
  buffer_.reset(new LogBuffer(block_memory_.data(), block_memory_.size(), compress, key.c_str()));
}

AsyncLogWriter::~AsyncLogWriter() { Stop(); }

bool AsyncLogWriter::Start() {
  CScopedLock lock(&lock_);
  if (flush_thread_.joinable() || buffer_ == nullptr || stopping_) return false;
  try {
    flush_thread_ = std::thread(&AsyncLogWriter::FlushLoop, this);
  } catch (const std::system_error& error) {
    VDEBUGLOG_AT(kLogError, "start flush thread failed: %s", error.what());
    return false;
  }
  flush_thread_id_ = flush_thread_.get_id();
  pthread_setname_np(flush_thread_.native_handle(), "VBaseLogFlush");
  return true;
}

void AsyncLogWriter::Stop() {
  std::thread flusher;
  {
    CScopedLock lock(&lock_);
    stopping_ = true;
    // The flush thread checks the flag under the lock before it waits, and its wait leaves the
    // lock atomically, so this signal cannot be lost.
    flush_condition_.Signal();
    const bool onFlushThread = flush_thread_id_ == std::this_thread::get_id();
    if (flush_thread_.joinable() && !onFlushThread) {
      // One caller takes the thread and joins it, once.
      flusher = std::move(flush_thread_);
      joining_ = true;
    } else if (joining_ && !onFlushThread) {
      // A concurrent Stop (or the destructor) waits, bounded, for the one joining, so that it
      // returns with the thread ended too. The flush thread itself (a sink that stops its
      // writer) never waits for its own join.
      auto deadline = std::chrono::steady_clock::now() + kStopWait;
      while (joining_ && std::chrono::steady_clock::now() < deadline) {
        ++stop_waiters_;
        stop_done_.Wait(kStopWaitSliceMs);
        --stop_waiters_;
      }
      if (joining_) VDEBUGLOG_AT(kLogError, "Stop gave up waiting for the flush thread");
    }
  }
  const bool joined = flusher.joinable();
  if (joined) flusher.join();
  CScopedLock lock(&lock_);
  if (buffer_ != nullptr) {
    // Without a running flush thread the open block is written here.
    AutoBuffer out(AutoBuffer::kDefaultUnit);
    buffer_->Flush(out);
    buffer_.reset();
    if (out.Length() > 0 && sink_) sink_(static_cast<const uint8_t*>(out.Ptr()), out.Length());
  }
  if (joined) {
    // Last, under the lock: a waiting Stop may be the destructor, and nothing here touches the
    // object once the lock is left.
    joining_ = false;
    for (int i = 0; i < stop_waiters_; ++i) stop_done_.Signal();
  }
}

void AsyncLogWriter::FlushLoop() {
  for (;;) {
    AutoBuffer out(AutoBuffer::kDefaultUnit);
    bool last = false;
    {
      CScopedLock lock(&lock_);
      if (buffer_ == nullptr) return;
      buffer_->Flush(out);
      if (stopping_) {
        buffer_.reset();
        last = true;
      }
    }
    // The file writer has its own lock; lines go on collecting meanwhile.
    if (out.Length() > 0 && sink_) sink_(static_cast<const uint8_t*>(out.Ptr()), out.Length());
    if (last) return;
    CScopedLock lock(&lock_);
    // A block that crossed the threshold while the last one was being written would have
    // signalled nobody; it is flushed at once instead of after the full interval.
    if (!stopping_ && buffer_ != nullptr && buffer_->GetData().Length() < kFlushThreshold) {
      flush_condition_.Wait(kFlushIntervalMs);
    }
  }
}

void AsyncLogWriter::AppendLine(const char* line) {
  if (line == nullptr) return;
  CScopedLock lock(&lock_);
  if (buffer_ == nullptr) return;
  char text[kLineBufferSize] = {0};
  size_t length = strnlen(line, kLineBufferSize - 2);
  std::memcpy(text, line, length);
  if (length == 0 || text[length - 1] != '\n') text[length++] = '\n';

  size_t held = buffer_->GetData().Length();
  if (held >= kWarningThreshold) {
    int printed = std::snprintf(
        text, sizeof(text), "[F][ sg_buffer_async.Length() >= BUFFER_BLOCK_LENTH*4/5, len: %d\n",
        static_cast<int>(held));
    length = printed > 0 ? static_cast<size_t>(printed) : 0;
  }
  buffer_->Write(text, length);
  // Also after a refused write: a full block must reach the file rather than wait 15 minutes.
  if (buffer_->GetData().Length() >= kFlushThreshold) flush_condition_.Signal();
}

void AsyncLogWriter::WriteSingleBlock(const char* format, ...) {
  if (format == nullptr) return;
  char message[kLogBufferSize];
  va_list args;
  va_start(args, format);
  int printed = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (printed <= 0) return;
  size_t length = std::min(static_cast<size_t>(printed), sizeof(message) - 1);
  AutoBuffer out(AutoBuffer::kDefaultUnit);
  {
    // The header writer touches the block's sequence, shared with the asynchronous path.
    CScopedLock lock(&lock_);
    if (buffer_ == nullptr || !buffer_->Write(message, length, out)) return;
  }
  if (sink_) sink_(static_cast<const uint8_t*>(out.Ptr()), out.Length());
}

}  // namespace VBase
