// The transport base class, the buffer fast paths and the growable memory buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "WireTestSupport.h"
#include "rpc/transport/TMemoryBuffer.h"
#include "rpc/transport/TTransport.h"

namespace {

using rpc_test::Bytes;
using tolvo::rpc::transport::TMemoryBuffer;
using tolvo::rpc::transport::TTransport;
using tolvo::rpc::transport::TTransportDefaults;
using tolvo::rpc::transport::TTransportException;

// Passes only when f throws a TTransportException with exactly this type and text. A normal return
// is recorded as a failure, and an exception of another class is not caught here. The checks are
// non-fatal, so the calling test goes on after a mismatch.
template <typename F>
void ExpectTransportError(int type, const std::string& text, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const TTransportException& e) {
    EXPECT_EQ(type, e.getType());
    EXPECT_EQ(text, e.what());
  }
}

// A transport with nothing of its own: the base behaviour of every slot.
class BareTransport : public TTransportDefaults {
 public:
  void setServiceName(const char*) override {}
};

TEST(RpcTransportTest, BaseTransportRefusesEverything) {
  BareTransport bare;
  // Calls go through a TTransport reference, so the test sees what a caller sees that knows only
  // the interface.
  TTransport& t = bare;
  uint8_t buf[4];
  EXPECT_FALSE(t.isOpen());
  EXPECT_FALSE(t.peek());
  ExpectTransportError(1, "Cannot open base TTransport.", [&] { t.open(); });
  ExpectTransportError(1, "Cannot close base TTransport.", [&] { t.close(); });
  ExpectTransportError(1, "Base TTransport cannot read.", [&] { t.read(buf, 4); });
  // readAll fails with read's text, as the base has no refusal of its own for it.
  ExpectTransportError(1, "Base TTransport cannot read.", [&] { t.readAll(buf, 4); });
  ExpectTransportError(1, "Base TTransport cannot write.", [&] { t.write(buf, 4); });
  ExpectTransportError(1, "Base TTransport cannot consume.", [&] { t.consume(1); });
  uint32_t len = 4;
  // borrow refuses with null instead of an exception, so callers must check the pointer.
  EXPECT_EQ(nullptr, t.borrow(buf, &len));
  EXPECT_EQ(0u, t.readEnd());
  EXPECT_EQ(0u, t.writeEnd());
  EXPECT_EQ("Unknown", t.getOrigin());
}

// Capacity follows the bytes already written plus the new ones, rounded up to a power of two. Five
// bytes into an empty buffer give 8; 8000 + 500 = 8500 no longer fits in 8192 and gives 16384.
TEST(RpcMemoryBufferTest, GrowsToThePowerOfTwoOfTheTotalNeed) {
  TMemoryBuffer fresh(0);
  EXPECT_EQ(0u, fresh.getCapacity());
  fresh.write(reinterpret_cast<const uint8_t*>("abcde"), 5);
  EXPECT_EQ(8u, fresh.getCapacity());

  TMemoryBuffer big(8192);
  std::string chunk(8000, 'x');
  big.write(reinterpret_cast<const uint8_t*>(chunk.data()), 8000);
  EXPECT_EQ(8192u, big.getCapacity());
  std::string more(500, 'y');
  big.write(reinterpret_cast<const uint8_t*>(more.data()), 500);
  EXPECT_EQ(16384u, big.getCapacity());
  EXPECT_EQ(8500u, big.available_read());
  // Everything survived the move to the larger storage.
  std::string all = big.getBufferAsString();
  EXPECT_EQ(chunk + more, all);

  // A need of exactly a power of two stays at it.
  TMemoryBuffer exact(4);
  exact.write(reinterpret_cast<const uint8_t*>("12345678"), 8);
  EXPECT_EQ(8u, exact.getCapacity());
}

// The read position must survive the move to larger storage. Two of four bytes are read before the
// growth from 4 to 8, so the unread content must begin at 'c'.
TEST(RpcMemoryBufferTest, GrowthKeepsPartlyReadContent) {
  TMemoryBuffer buf(4);
  buf.write(reinterpret_cast<const uint8_t*>("abcd"), 4);
  uint8_t two[2];
  EXPECT_EQ(2u, buf.read(two, 2));
  buf.write(reinterpret_cast<const uint8_t*>("efgh"), 4);
  EXPECT_EQ(8u, buf.getCapacity());
  EXPECT_EQ("cdefgh", buf.getBufferAsString());
}

// A short read is a success as long as at least one byte is there: read returns 2 of the 4 asked
// for. With nothing there it throws type 3, and readAll throws the same when it cannot fill the
// whole length.
TEST(RpcMemoryBufferTest, ReadsGiveWhatIsThereAndReadAllInsistsOnAll) {
  uint8_t out[4] = {0};
  TMemoryBuffer empty(16);
  ExpectTransportError(3, "No more data to read.", [&] { empty.read(out, 4); });

  TMemoryBuffer two(16);
  two.write(reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_EQ(2u, two.read(out, 4));
  EXPECT_EQ(0, std::memcmp(out, "ab", 2));

  // A second buffer is needed because the short read above emptied the first.
  TMemoryBuffer twoAgain(16);
  twoAgain.write(reinterpret_cast<const uint8_t*>("ab"), 2);
  ExpectTransportError(3, "No more data to read.", [&] { twoAgain.readAll(out, 4); });
}

TEST(RpcMemoryBufferTest, BorrowLendsAndConsumeMustFollow) {
  TMemoryBuffer buf(16);
  buf.write(reinterpret_cast<const uint8_t*>("wxyz"), 4);
  // The length works both ways: it goes in as the minimum wanted, 3, and comes back as what is
  // really lent, 4.
  uint32_t len = 3;
  const uint8_t* lent = buf.borrow(nullptr, &len);
  ASSERT_NE(nullptr, lent);
  EXPECT_EQ(4u, len);
  EXPECT_EQ(0, std::memcmp(lent, "wxyz", 4));
  // Borrowing consumed nothing.
  EXPECT_EQ(4u, buf.available_read());
  // Consuming more than the 4 unread bytes is refused without moving the read position, so the
  // consume(4) that follows still succeeds.
  ExpectTransportError(5, "consume did not follow a borrow.", [&] { buf.consume(5); });
  buf.consume(4);
  EXPECT_EQ(0u, buf.available_read());
  // With everything consumed not even one byte can be lent, and the answer is null, not an
  // exception.
  uint32_t wanted = 1;
  EXPECT_EQ(nullptr, buf.borrow(nullptr, &wanted));
}

TEST(RpcMemoryBufferTest, ReadEndStartsOverOnceEverythingWasRead) {
  TMemoryBuffer buf(16);
  buf.write(reinterpret_cast<const uint8_t*>("abcdef"), 6);
  uint8_t out[6];
  buf.readAll(out, 4);
  // readEnd returns the bytes read since the storage start, here 4 of 6, while writeEnd returns
  // the bytes written since that start.
  EXPECT_EQ(4u, buf.readEnd());
  // Unread bytes remain: no reset.
  EXPECT_EQ(6u, buf.writeEnd());
  buf.readAll(out, 2);
  // The count is cumulative, 4 + 2 = 6, and is taken before the reset that this same call makes.
  EXPECT_EQ(6u, buf.readEnd());
  // Reset: the next write starts at the storage start.
  EXPECT_EQ(0u, buf.writeEnd());
  buf.write(reinterpret_cast<const uint8_t*>("Z"), 1);
  EXPECT_EQ(1u, buf.writeEnd());
  EXPECT_EQ("Z", buf.getBufferAsString());
}

// The policy decides who owns the given bytes and whether the buffer may grow: OBSERVE uses the
// caller's bytes and cannot grow, while COPY and TAKE_OWNERSHIP both can.
TEST(RpcMemoryBufferTest, PoliciesOfExistingBytes) {
  uint8_t bytes[4] = {'o', 'b', 's', 'v'};
  TMemoryBuffer observed(bytes, 4, TMemoryBuffer::OBSERVE);
  EXPECT_EQ("obsv", observed.getBufferAsString());
  ExpectTransportError(0, "Insufficient space in external MemoryBuffer",
                       [&] { observed.write(bytes, 1); });
  // The observed bytes are the caller's: changes show through.
  bytes[0] = 'O';
  EXPECT_EQ("Obsv", observed.getBufferAsString());
  // Resetting an observer lets go of the caller's bytes, which leaves it with no storage at all.
  observed.resetBuffer();
  EXPECT_EQ(0u, observed.getCapacity());

  TMemoryBuffer copied(bytes, 4, TMemoryBuffer::COPY);
  // The copy was made while the first byte was 'O', so this change shows only in the bytes
  // appended below: "Obsv" + "cbsv".
  bytes[0] = 'c';
  EXPECT_EQ("Obsv", copied.getBufferAsString());
  copied.write(bytes, 4);
  EXPECT_EQ("Obsvcbsv", copied.getBufferAsString());

  // The storage comes from malloc because the buffer takes it over and must be able to grow it
  // from 3 to 5 bytes. The test must not free it afterwards.
  uint8_t* owned = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(owned, "own", 3);
  TMemoryBuffer taken(owned, 3, TMemoryBuffer::TAKE_OWNERSHIP);
  EXPECT_EQ("own", taken.getBufferAsString());
  taken.write(reinterpret_cast<const uint8_t*>("ed"), 2);
  EXPECT_EQ("owned", taken.getBufferAsString());

  ExpectTransportError(5, "TMemoryBuffer given null buffer with non-zero size.",
                       [&] { TMemoryBuffer bad(nullptr, 3, TMemoryBuffer::COPY); });
  ExpectTransportError(5, "Invalid MemoryPolicy for TMemoryBuffer", [&] {
    // The cast forces a value outside the valid policies, which the constructor must reject.
    TMemoryBuffer bad(bytes, 4, static_cast<TMemoryBuffer::MemoryPolicy>(4));
  });
  // A null pointer is accepted when the size is zero and gives an empty buffer.
  TMemoryBuffer none(nullptr, 0, TMemoryBuffer::COPY);
  EXPECT_FALSE(none.peek());
}

// Swap must exchange the ownership flag along with the pointers. Otherwise the buffer left with
// the caller's two-byte array could try to grow memory it does not own.
TEST(RpcMemoryBufferTest, SwapExchangesContentAndOwnership) {
  uint8_t bytes[2] = {'x', 'y'};
  TMemoryBuffer observed(bytes, 2, TMemoryBuffer::OBSERVE);
  TMemoryBuffer owned(8);
  owned.write(reinterpret_cast<const uint8_t*>("abc"), 3);
  observed.swap(owned);
  EXPECT_EQ("abc", observed.getBufferAsString());
  EXPECT_EQ("xy", owned.getBufferAsString());
  // The owned storage moved: the former observer may grow now, the other may not.
  observed.write(reinterpret_cast<const uint8_t*>("0123456789"), 10);
  EXPECT_EQ("abc0123456789", observed.getBufferAsString());
  ExpectTransportError(0, "Insufficient space in external MemoryBuffer",
                       [&] { owned.write(bytes, 1); });
}

TEST(RpcMemoryBufferTest, PeekAndDiscard) {
  TMemoryBuffer buf(8);
  EXPECT_TRUE(buf.isOpen());
  EXPECT_FALSE(buf.peek());
  buf.write(reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_TRUE(buf.peek());
  // Discarding drops the two unread bytes and also rewinds the write position, so writeEnd reports
  // 0 instead of 2.
  buf.discardOutput();
  EXPECT_FALSE(buf.peek());
  EXPECT_EQ(0u, buf.writeEnd());
}

}  // namespace
