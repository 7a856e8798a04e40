// The queue's records: defaults and their wire form, worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "base/container/VelmarBuffer.h"
#include "queue/QueueRecords.h"

namespace {

// Checks the byte form of the queue's records by encoding them and comparing with bytes written
// out by hand. Decoded, assigned and cloned records are encoded again and compared with the same
// bytes, which covers all encoded fields at once. Integers take four bytes with the highest first,
// texts a four-byte length and then their characters, and the flag one byte.
std::string Encode(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return std::string(out.data() != nullptr ? out.data() : "", out.GetLength());
}

template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // The length comes from the array size, less the terminator, because the literals contain zero
  // bytes that would end a C string early.
  return std::string(literal, N - 1);
}

TEST(QueueRecords, InitInfoWireForm) {
  Vorna::_tagQueueInitInfo info;
  // Four empty texts and two integers take 4 bytes each and the flag 1, which makes 25.
  EXPECT_EQ(Bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), Encode(info));
  info.Url = "u";
  info.AppId = "ap";
  info.OpenId = "o";
  info.Token = "";
  info.AuthType = 2;
  info.Channel = -1;
  info.EnableManualUpdate = true;
  std::string bytes = Encode(info);
  EXPECT_EQ(Bytes("\0\0\0\1u\0\0\0\2ap\0\0\0\1o\0\0\0\0\0\0\0\2\xff\xff\xff\xff\1"), bytes);
  Vorna::_tagQueueInitInfo back;
  ASSERT_TRUE(back.Decode(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(bytes, Encode(back));
  Vorna::_tagQueueInitInfo copy;
  copy = info;
  EXPECT_EQ(bytes, Encode(copy));
  // Clone hands ownership to the caller, so the pointer goes straight into a unique_ptr.
  std::unique_ptr<VBase::VObject> clone(info.Clone());
  EXPECT_EQ(bytes, Encode(*static_cast<Vorna::_tagQueueInitInfo*>(clone.get())));
}

TEST(QueueRecords, StatusAndFinishedWireForms) {
  Vorna::_tagQueueStatusInfo status;
  EXPECT_EQ(-1, status.Rank);
  EXPECT_EQ(0, status.JoinRank);
  EXPECT_EQ(-1, status.ExpectTime);
  status.Type = 1;
  status.ErrorCode = 3;
  status.ErrorMsg = "m";
  // 258 is 0x0102, so its last two bytes, 1 and 2, differ and reveal the byte order.
  status.Rank = 258;
  std::string bytes = Encode(status);
  EXPECT_EQ(Bytes("\0\0\0\1\0\0\0\3\0\0\0\1m\0\0\1\2\0\0\0\0\xff\xff\xff\xff"), bytes);
  Vorna::_tagQueueStatusInfo statusBack;
  ASSERT_TRUE(statusBack.Decode(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(bytes, Encode(statusBack));

  Vorna::_tagQueueFinishedInfo finished;
  finished.ErrorCode = 12;
  finished.Token = "t";
  finished.JoinTime = "j";
  bytes = Encode(finished);
  // 12 is written as 0x0c, and the two texts left unset take four zero bytes each.
  EXPECT_EQ(Bytes("\0\0\0\x0c\0\0\0\0\0\0\0\1t\0\0\0\0\0\0\0\1j"), bytes);
  Vorna::_tagQueueFinishedInfo finishedBack;
  ASSERT_TRUE(finishedBack.Decode(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(bytes, Encode(finishedBack));
}

}  // namespace
