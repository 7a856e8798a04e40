#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/container/VString.h"
#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/LogCrypt.h"
#include "base/storage/logbuffer/PtrBuffer.h"

namespace VBase {

// One log block in memory that the creator supplies: a LogCrypt header, then the lines (raw
// deflate, sync-flushed per write, when compressing), TEA-encrypted in whole 8-byte blocks from
// the first payload byte when a key was agreed; the last (length % 8) payload bytes stay in
// clear until more data arrives or the block is closed. Not thread-safe: its owner serialises
// every call.
class LogBuffer {
 public:
  // Views len bytes at pbuffer. When the memory already holds a block, it is taken up: a clear
  // block of this buffer's own kind goes on growing; any other (encrypted under a key that is
  // gone, or of the other kind) is closed as it stands and handed out by the next Flush.
  LogBuffer(void* pbuffer, size_t len, bool isCompress, const char* pubkey);
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  PtrBuffer& GetData() { return buff_; }

  // Appends to the open block, starting one when it is empty. False for null data, len 0, a
  // failure to start or compress, or a block without room for all of it (what fits of a clear
  // write is kept and counted).
  bool Write(const void* data, size_t inputlen);
  // A single block (asynchronous flag false, text in clear) into out; false for null data,
  // len 0 or when out cannot hold it.
  bool Write(const void* data, size_t inputlen, AutoBuffer& out);
  // Closes the open block (end hour, end marker), appends it to out and clears the memory. A
  // block without payload writes nothing.
  void Flush(AutoBuffer& out);

  static bool FindPeriod(const char* logPath, int beginHour, int endHour, unsigned long& beginPos,
                         unsigned long& endPos, VString& errMsg) {
    return LogCrypt::FindPeriod(logPath, beginHour, endHour, beginPos, endPos, errMsg);
  }

 private:
  // Takes up a block left in the memory (see the constructor).
  void Fix();
  // Starts a block: clears the memory, starts the deflate stream, writes the header.
  bool Reset();
  // Zeroes the used bytes; length, position and the pending count 0.
  void Clear();
  bool StartStream();
  void EndStream();
  // Deflates data into the room after the block's length; the bytes produced, or -1.
  int64_t Compress(const void* data, size_t len, size_t room);
  // The bytes after the length that a write may fill: the end marker keeps its byte.
  size_t Room() const;

  PtrBuffer buff_;
  bool is_compress_;
  z_stream cstream_;
  bool stream_active_;
  std::unique_ptr<LogCrypt> log_crypt_;
  uint64_t remain_nocrypt_len_;
  // A closed block found in the memory at construction, waiting for the next Flush.
  AutoBuffer carried_;
};

}  // namespace VBase
