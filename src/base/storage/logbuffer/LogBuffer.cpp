#include "base/storage/logbuffer/LogBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace VBase {

namespace {

// deflateBound covers a stream finished in one call; a sync flush adds an empty stored block
// (at most 3 bits, padding and 4 bytes) and the bits still held from the last call.
constexpr size_t kSyncFlushReserve = 16;

constexpr int kCompressLevel = 9;
constexpr int kWindowBits = -15;  // raw deflate, no zlib header
constexpr int kMemLevel = 9;

uint8_t MarkerOf(bool isAsync, bool isCrypt) {
  if (isAsync) return isCrypt ? LogCrypt::kMagicAsyncCryptStart : LogCrypt::kMagicAsyncNoCryptStart;
  return isCrypt ? LogCrypt::kMagicSyncCryptStart : LogCrypt::kMagicSyncNoCryptStart;
}

}  // namespace

LogBuffer::LogBuffer(void* pbuffer, size_t len, bool isCompress, const char* pubkey)
    : buff_(pbuffer, len, len),
      is_compress_(isCompress),
      stream_active_(false),
      log_crypt_(new LogCrypt(pubkey)),
      remain_nocrypt_len_(0) {
  std::memset(&cstream_, 0, sizeof(cstream_));
  Fix();
}

LogBuffer::~LogBuffer() { EndStream(); }

void LogBuffer::Fix() {
  uint8_t* data = static_cast<uint8_t*>(buff_.Ptr());
  bool isAsync = false;
  uint32_t rawLen = 0;
  if (!log_crypt_->Fix(data, buff_.MaxLength(), isAsync, rawLen)) {
    buff_.Length(0, 0);
    return;
  }
  // The length field comes from memory of unknown history: the block, with its end marker,
  // must lie within the memory.
  uint64_t total = uint64_t(LogCrypt::kHeaderLen) + rawLen;
  if (total + LogCrypt::kTailLen > buff_.MaxLength()) {
    std::memset(data, 0, LogCrypt::kHeaderLen);
    buff_.Length(0, 0);
    return;
  }
  uint8_t marker = data[0];
  bool encrypted =
      marker == LogCrypt::kMagicSyncCryptStart || marker == LogCrypt::kMagicAsyncCryptStart;
  buff_.Length(static_cast<size_t>(total), static_cast<size_t>(total));
  if (!encrypted && marker == MarkerOf(is_compress_, log_crypt_->IsCrypt())) {
    // A clear block of our kind goes on; nothing of it waits for encryption.
    remain_nocrypt_len_ = 0;
    return;
  }
  // Encrypted under a key pair that no longer exists, or of the other kind: appending to it
  // would make it unreadable, so it is closed as it stands (its last rawLen % 8 bytes in clear,
  // as in every block) and handed out by the next Flush.
  LogCrypt::UpdateLogHour(data);
  uint8_t tail = LogCrypt::kMagicEnd;
  buff_.Write(&tail, LogCrypt::kTailLen, buff_.Length());
  carried_.Write(data, buff_.Length());
  Clear();
}

void LogBuffer::Clear() {
  if (buff_.Ptr() != nullptr && buff_.Length() > 0) std::memset(buff_.Ptr(), 0, buff_.Length());
  buff_.Length(0, 0);
  remain_nocrypt_len_ = 0;
}

bool LogBuffer::StartStream() {
  EndStream();
  std::memset(&cstream_, 0, sizeof(cstream_));
  if (deflateInit2(&cstream_, kCompressLevel, Z_DEFLATED, kWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  stream_active_ = true;
  return true;
}

void LogBuffer::EndStream() {
  if (!stream_active_) return;
  // Every write ended with a sync flush, so no final deflate block is needed.
  deflateEnd(&cstream_);
  stream_active_ = false;
}

bool LogBuffer::Reset() {
  Clear();
  if (buff_.Ptr() == nullptr || buff_.MaxLength() < LogCrypt::kHeaderLen + LogCrypt::kTailLen) {
    return false;
  }
  if (is_compress_ && !StartStream()) return false;
  log_crypt_->SetHeaderInfo(static_cast<uint8_t*>(buff_.Ptr()), is_compress_);
  buff_.Length(LogCrypt::kHeaderLen, LogCrypt::kHeaderLen);
  return true;
}

size_t LogBuffer::Room() const {
  size_t used = buff_.Length() + LogCrypt::kTailLen;
  size_t room = used >= buff_.MaxLength() ? 0 : buff_.MaxLength() - used;
  // The payload length field is 32 bits wide.
  size_t payload = buff_.Length() - LogCrypt::kHeaderLen;
  return std::min<size_t>(room, UINT32_MAX - std::min<size_t>(payload, UINT32_MAX));
}

int64_t LogBuffer::Compress(const void* data, size_t len, size_t room) {
  if (len > UINT_MAX) return -1;
  // Refuse before deflating: once deflate has taken the input, output that did not fit would
  // be owed by the stream and the block could not be decoded.
  uLong bound = deflateBound(&cstream_, static_cast<uLong>(len));
  if (bound > room || room - bound < kSyncFlushReserve) return -1;
  uint8_t* out = static_cast<uint8_t*>(buff_.Ptr()) + buff_.Length();
  uInt avail = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
  cstream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  cstream_.avail_in = static_cast<uInt>(len);
  cstream_.next_out = out;
  cstream_.avail_out = avail;
  int ret = deflate(&cstream_, Z_SYNC_FLUSH);
  if (ret != Z_OK || cstream_.avail_in != 0 || cstream_.avail_out == 0) {
    // The stream's state no longer matches the block; a fresh stream carries on cleanly after
    // the last sync flush.
    EndStream();
    return -1;
  }
  return static_cast<int64_t>(avail - cstream_.avail_out);
}

bool LogBuffer::Write(const void* data, size_t inputlen) {
  if (data == nullptr || inputlen == 0) return false;
  if (buff_.Length() == 0) {
    if (!Reset()) return false;
  } else if (is_compress_ && !stream_active_ && !StartStream()) {
    return false;
  }

  size_t before = buff_.Length();
  size_t room = Room();
  size_t written = 0;
  bool whole = true;
  if (is_compress_) {
    int64_t produced = Compress(data, inputlen, room);
    if (produced < 0) return false;
    written = static_cast<size_t>(produced);
  } else {
    written = buff_.Write(data, std::min(inputlen, room), before);
    whole = written == inputlen;
  }
  if (written == 0) return false;

  size_t pending = static_cast<size_t>(remain_nocrypt_len_);
  size_t start = before - pending;
  AutoBuffer crypted(AutoBuffer::kDefaultUnit);
  size_t remain = 0;
  uint8_t* base = static_cast<uint8_t*>(buff_.Ptr());
  if (!log_crypt_->CryptAsyncLog(base + start, written + pending, crypted, remain)) {
    // Nothing is counted; a deflate stream that produced those bytes starts again.
    std::memset(base + before, 0, written);
    buff_.Length(before, before);
    EndStream();
    return false;
  }
  buff_.Write(crypted.Ptr(), written + pending, start);
  buff_.Length(start + written + pending, start + written + pending);
  remain_nocrypt_len_ = remain;
  // Only the bytes appended now are counted; the re-encrypted pending ones already were.
  LogCrypt::UpdateLogLen(base, static_cast<uint32_t>(written));
  return whole;
}

bool LogBuffer::Write(const void* data, size_t inputlen, AutoBuffer& out) {
  if (data == nullptr || inputlen == 0) return false;
  return log_crypt_->CryptSyncLog(static_cast<const char*>(data), inputlen, out);
}

void LogBuffer::Flush(AutoBuffer& out) {
  if (carried_.Length() > 0) {
    out.Write(carried_.Ptr(), carried_.Length());
    carried_.Empty();
  }
  if (is_compress_) EndStream();
  uint8_t* data = static_cast<uint8_t*>(buff_.Ptr());
  if (LogCrypt::GetLogLen(data, buff_.Length()) != 0 && buff_.Length() >= LogCrypt::kHeaderLen) {
    LogCrypt::UpdateLogHour(data);
    uint8_t tail = LogCrypt::kMagicEnd;
    buff_.Write(&tail, LogCrypt::kTailLen, buff_.Length());
    out.Write(data, buff_.Length());
  }
  Clear();
}

}  // namespace VBase
