/*
 * Runs short literal inputs through the byte buffer and checks its searches, parsing, comparisons
 * and growth. Text copies the held bytes out by length rather than up to a NUL, so a comparison
 * covers exactly what is left after a parse, take or consume. The tests share no buffers, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "lwip/cu/ByteBuffer.h"

namespace {

using velmar::cmn_byte_buffer;

std::string Text(const cmn_byte_buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

TEST(ByteBuffer, SearchesAndParsing) {
  cmn_byte_buffer url("udp://127.0.0.1:8080?broadcast=1");
  EXPECT_EQ(url.find("://"), 3);
  EXPECT_EQ(url.find("://", 2), 1);  // counted from `from`
  EXPECT_EQ(url.find("zz"), -1);
  EXPECT_EQ(url.find_char('['), -1);
  EXPECT_EQ(url.find_char(':'), 3);
  // Unlike find, the result counts from the buffer's start: the port's colon is byte 15, not 11
  // bytes after position 4.
  EXPECT_EQ(url.find_char(':', 4), 15);
  EXPECT_EQ(url.find_any("?=", 0), 20);
  EXPECT_TRUE(url.starts_with("udp"));
  // The prefix is one byte longer than the buffer, so it must fail although all held bytes match.
  EXPECT_FALSE(url.starts_with("udp://127.0.0.1:8080?broadcast=12"));

  cmn_byte_buffer port("8080?rest");
  EXPECT_EQ(port.parse_uint(), 8080u);
  EXPECT_EQ(Text(port), "?rest");
  EXPECT_EQ(port.parse_uint(), 0u);  // no digits
  EXPECT_EQ(Text(port), "?rest");
}

TEST(ByteBuffer, TakeSkipAndConsume) {
  cmn_byte_buffer source("host:9000");
  cmn_byte_buffer host;
  // The separator stays in the source; skip_in then drops it.
  EXPECT_TRUE(host.take_until(source, ":"));
  EXPECT_EQ(Text(host), "host");
  EXPECT_EQ(Text(source), ":9000");
  source.skip_in(":");
  EXPECT_EQ(Text(source), "9000");
  cmn_byte_buffer rest("abc");
  cmn_byte_buffer all;
  all.take_until(rest, "/");  // no byte of the set: everything
  EXPECT_EQ(Text(all), "abc");
  EXPECT_TRUE(rest.empty());

  cmn_byte_buffer b("abcdef");
  b.consume(7);  // more than held: nothing
  EXPECT_EQ(Text(b), "abcdef");
  b.consume(2);
  EXPECT_EQ(Text(b), "cdef");
  b.skip_until("e");
  EXPECT_EQ(Text(b), "ef");
  EXPECT_STREQ(b.c_str(), "ef");
}

TEST(ByteBuffer, EqualsIgnoresOneTrailingNul) {
  cmn_byte_buffer plain("udp");
  EXPECT_TRUE(plain.equals("udp"));
  cmn_byte_buffer with_nul;
  // Length 4 takes in the literal's own terminator.
  with_nul.append("udp", 4);
  EXPECT_EQ(with_nul.length(), 4u);
  EXPECT_TRUE(with_nul.equals("udp"));
  EXPECT_FALSE(plain.equals("ud"));
  EXPECT_FALSE(plain.equals("udpx"));
}

TEST(ByteBuffer, GrowsExactlyAndCompactsBeforeGrowing) {
  cmn_byte_buffer b;
  EXPECT_EQ(b.free_space(), 0u);
  ASSERT_TRUE(b.append("0123456789", 10));
  EXPECT_EQ(b.capacity(), 12u);  // length + n + 1, plus the terminator slot of reserve
  EXPECT_EQ(b.data()[10], 0);    // kept terminated
  // Consumed from the front, appended at the back: the block is reused, not grown.
  for (int i = 0; i < 100; ++i) {
    // 500 bytes pass through while ten are held, so the capacity bound of 24 fails if consumed
    // space is not reclaimed.
    b.consume(5);
    ASSERT_TRUE(b.append("abcde", 5));
    EXPECT_EQ(b.length(), 10u);
  }
  EXPECT_LE(b.capacity(), 24u);
  EXPECT_FALSE(b.reserve(3));  // below the length
  b.reset();
  EXPECT_TRUE(b.empty());
  EXPECT_GT(b.capacity(), 0u);
  b.release();
  EXPECT_EQ(b.capacity(), 0u);
}

TEST(ByteBuffer, AppendfCutsAt1024) {
  cmn_byte_buffer b;
  b.appendf("%s-%d", "x", 7);
  EXPECT_EQ(Text(b), "x-7");
  b.reset();
  b.appendf("%s", std::string(5000, 'y').c_str());
  // One byte of the 1024 goes to the terminator.
  EXPECT_EQ(b.length(), 1023u);
  b.assign("new");
  EXPECT_EQ(Text(b), "new");
}

}  // namespace
