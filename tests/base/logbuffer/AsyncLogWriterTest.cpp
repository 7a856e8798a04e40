/*
 * Runs AsyncLogWriter against an in-memory sink and against a VFileLogger, then decodes what came
 * out. Most tests give the writer a BlockCollector's sink, append lines, call Stop and compare the
 * decoded payloads with a string built alongside. Stop has to come before the decoding because it
 * writes the block that is still open; where a writer just leaves its scope, the destructor does
 * this. The collector is declared ahead of the writer, so it is still there when the flush thread
 * or the destructor calls the sink.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LogBufferTestSupport.h"
#include "base/configure/SettingsProvider.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/logbuffer/AsyncLogWriter.h"
#include "base/storage/logbuffer/LogCrypt.h"

namespace {

using logbuffer_test::AtHour;
using logbuffer_test::DecodeBytes;
using logbuffer_test::DecodedBlock;
using logbuffer_test::DecodeFile;
using logbuffer_test::DecodeResult;
using logbuffer_test::FixedClock;
using logbuffer_test::kProjectPrivateKey;
using logbuffer_test::kProjectPublicKey;
using logbuffer_test::kTestPrivateKey;
using logbuffer_test::kTestPublicKey;
using VBase::AsyncLogWriter;

// Bounds the wait for the flush thread. The waits end as soon as their condition holds, so the
// value matters only for how long a failing run takes.
constexpr auto kDeadline = std::chrono::seconds(60);

// Collects the blocks handed out by the writer and lets the test wait for them.
class BlockCollector {
 public:
  // The callback captures this, so the collector must outlive the writer. It copies the bytes,
  // which frees the test from the writer's memory once the call returns, and it stores one chunk
  // per call, so Count() is the number of calls.
  AsyncLogWriter::BlockSink Sink() {
    return [this](const uint8_t* data, size_t length) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_chunks.emplace_back(reinterpret_cast<const char*>(data), length);
      m_changed.notify_all();
    };
  }
  // Waits for count chunks in total since the collector was made, not for count new ones. The
  // condition is tested before sleeping, so chunks that arrived earlier are not missed; false
  // means that the deadline passed.
  bool WaitForChunks(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_chunks.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks.size();
  }
  // Joins the chunks in order of arrival into one stream, which DecodeBytes splits into blocks
  // again.
  std::string All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (const std::string& chunk : m_chunks) out += chunk;
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_chunks;
};

// A three-digit i gives 5 + 3 + 1 + 180 = 189 characters, 190 with the line feed.
std::string Line(int i) { return "line " + std::to_string(i) + " " + std::string(180, 'x'); }

// Lets a test compare the whole text without depending on where the flush thread cut it into
// blocks.
std::string Payloads(const DecodeResult& decoded) {
  std::string out;
  for (const DecodedBlock& block : decoded.blocks) out += block.payload;
  return out;
}

TEST(AsyncLogWriterTest, FlushThreadFiresAtItsThreshold) {
  BlockCollector collector;
  AsyncLogWriter writer(collector.Sink(), false, "");
  // The thread's first pass writes what is there; after it, only the threshold wakes it.
  writer.AppendLine("prime");
  std::string expected = "prime\n";
  ASSERT_TRUE(writer.Start());
  // A second Start is refused while the thread is running.
  EXPECT_FALSE(writer.Start());
  ASSERT_TRUE(collector.WaitForChunks(1));
  int next = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Each line adds 190 bytes (with its line feed); the block starts with its 73-byte header.
    size_t held = 73;
    // Fills the block while one more line would still count as below the threshold, so the thread
    // has no reason to wake. The count check after the loop shows that no block was handed out
    // early.
    while (held + 190 < AsyncLogWriter::kFlushThreshold) {
      writer.AppendLine(Line(next++).c_str());
      expected += Line(next - 1) + "\n";
      held += 190;
    }
    // Round 1 expects just the priming block, round 2 that one and the block of round 1.
    EXPECT_EQ(collector.Count(), size_t(round));
    writer.AppendLine(Line(next++).c_str());
    expected += Line(next - 1) + "\n";
    ASSERT_TRUE(collector.WaitForChunks(round + 1));
  }
  writer.Stop();
  DecodeResult decoded = DecodeBytes(collector.All(), "");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  // Stop adds no fourth block: the line that set off the second flush was the last one, so the
  // open block was empty.
  ASSERT_EQ(decoded.blocks.size(), 3u);
  EXPECT_EQ(decoded.blocks[0].payload, "prime\n");
  for (int i = 1; i <= 2; ++i) {
    // The length in the header leaves out the 73 header bytes, while the threshold counts them.
    EXPECT_GE(decoded.blocks[i].length + 73, AsyncLogWriter::kFlushThreshold);
  }
  EXPECT_EQ(Payloads(decoded), expected);
}

TEST(AsyncLogWriterTest, StopWritesWhatTheBlockHoldsAndLaterLinesAreDropped) {
  // Stop has to write the open block itself when no flush thread was ever started.
  for (bool started : {false, true}) {
    SCOPED_TRACE(started);
    BlockCollector collector;
    AsyncLogWriter writer(collector.Sink(), true, kTestPublicKey);
    if (started) {
      ASSERT_TRUE(writer.Start());
    }
    writer.AppendLine("first");
    // This line brings its own line feed and gets no second one, while the empty line after it
    // becomes a lone line feed. Hence the two line feeds at the end of the expected text.
    writer.AppendLine("second\n");
    writer.AppendLine("");
    writer.Stop();
    // Stop is final: this line is lost, the second Stop writes nothing more and Start is refused.
    writer.AppendLine("dropped");
    writer.Stop();
    EXPECT_FALSE(writer.Start());
    DecodeResult decoded = DecodeBytes(collector.All(), kTestPrivateKey);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    // A flush thread that starts late may already have written the first line in a block of
    // its own; what matters is that every line before the stop arrives, once, in order.
    ASSERT_GE(decoded.blocks.size(), 1u);
    if (!started) {
      EXPECT_EQ(decoded.blocks.size(), 1u);
    }
    for (const DecodedBlock& block : decoded.blocks) EXPECT_EQ(block.marker, 0x07);
    EXPECT_EQ(Payloads(decoded), "first\nsecond\n\n");
  }
}

TEST(AsyncLogWriterTest, WarningLineReplacesLinesOnceTheBlockIsFourFifthsFull) {
  BlockCollector collector;
  AsyncLogWriter writer(collector.Sink(), false, "");
  std::string expected;
  std::string line(999, 'k');
  // No flush thread: the block only grows.
  size_t held = 73;
  // Each turn adds 999 characters and a line feed. The loop ends at the first length that has
  // reached the warning threshold, so the next line is the first to be replaced.
  while (held < AsyncLogWriter::kWarningThreshold) {
    writer.AppendLine(line.c_str());
    expected += line + "\n";
    held += 1000;
  }
  writer.AppendLine("this line is replaced");
  // The number in the message is the block length before the replaced line, header included: 73
  // plus 1000 for each line written.
  expected +=
      "[F][ sg_buffer_async.Length() >= BUFFER_BLOCK_LENTH*4/5, len: " + std::to_string(held) +
      "\n";
  writer.Stop();
  DecodeResult decoded = DecodeBytes(collector.All(), "");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  EXPECT_EQ(decoded.blocks[0].payload, expected);
}

TEST(AsyncLogWriterTest, LongLinesAreCutToTheLineBuffer) {
  BlockCollector collector;
  AsyncLogWriter writer(collector.Sink(), true, "");
  std::string longLine(20000, 'L');
  writer.AppendLine(longLine.c_str());
  writer.Stop();
  DecodeResult decoded = DecodeBytes(collector.All(), "");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  // Of the 20000 characters kLineBufferSize - 2 remain, and the line feed is still added after the
  // cut, so even a cut line ends properly.
  EXPECT_EQ(decoded.blocks[0].payload,
            std::string(AsyncLogWriter::kLineBufferSize - 2, 'L') + "\n");
}

TEST(AsyncLogWriterTest, SingleBlockIsHandedOverAtOnce) {
  BlockCollector collector;
  AsyncLogWriter writer(collector.Sink(), true, kTestPublicKey);
  writer.AppendLine("buffered");
  writer.WriteSingleBlock("single %d %s", 42, "now");
  // No flush thread runs here, so the chunk must have reached the sink before WriteSingleBlock
  // returned. The line appended earlier is still waiting in the open block.
  ASSERT_EQ(collector.Count(), 1u);
  writer.Stop();
  DecodeResult decoded = DecodeBytes(collector.All(), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 2u);
  // 0x08 marks a clear, uncompressed block, although this writer compresses and encrypts. The text
  // is formatted as with printf and gets no line feed.
  EXPECT_EQ(decoded.blocks[0].marker, 0x08);
  EXPECT_EQ(decoded.blocks[0].payload, "single 42 now");
  EXPECT_EQ(decoded.blocks[1].payload, "buffered\n");
}

// Answers the one key setting with the test key and hands numbers and flags back as the caller's
// defaults.
class KeySetting : public VBase::ISettingsProvider {
 public:
  int GetInt(const char*, int value) override { return value; }
  int64_t GetLong(const char*, int64_t value) override { return value; }
  double GetDouble(const char*, double value) override { return value; }
  bool GetBool(const char*, bool value) override { return value; }
  bool GetString(const char* key, char* buffer, int* length, const char*) override {
    // strcpy has no bound of its own, so the buffer size passed in is checked first. On false the
    // buffer stays untouched.
    if (std::strcmp(key, "LogPeerPublicKey") != 0 || *length < 129) return false;
    std::strcpy(buffer, kTestPublicKey);
    return true;
  }
};

TEST(AsyncLogWriterTest, PeerKeyIsASettingWithTheProjectKeyAsDefault) {
  EXPECT_EQ(std::string(VBase::LogCrypt::DefaultPeerPublicKey().c_str()), kProjectPublicKey);
  struct Case {
    bool installSetting;
    const char* privateKey;
  } cases[] = {{false, kProjectPrivateKey}, {true, kTestPrivateKey}};
  // Each case decodes with the private key that belongs to the public key the writer should have
  // picked, so a wrong choice shows as a failed decode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installSetting);
    KeySetting setting;
    VBase::ISettingsProvider* previous = nullptr;
    if (c.installSetting) previous = VBase::SettingsProvider::GetInstance()->SetProvider(&setting);
    BlockCollector collector;
    {
      // The key argument is left out, so the writer has to look it up. Without Start or Stop, the
      // line reaches the collector through the destructor at the end of this scope.
      AsyncLogWriter writer(collector.Sink(), true);
      writer.AppendLine("keyed line");
    }
    // The provider lives on the stack of this loop, so the previous one must be back before it
    // goes away. Doing this ahead of the assertions keeps a failure from leaving it installed.
    if (c.installSetting) VBase::SettingsProvider::GetInstance()->SetProvider(previous);
    DecodeResult decoded = DecodeBytes(collector.All(), c.privateKey);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    ASSERT_EQ(decoded.blocks.size(), 1u);
    EXPECT_EQ(decoded.blocks[0].marker, 0x07);
    EXPECT_EQ(decoded.blocks[0].payload, "keyed line\n");
  }
}

// Skips names that begin with a dot, which covers the entries for the folder itself and its
// parent. A folder that cannot be opened gives an empty list, so the caller's size check fails
// with a message. The order is that of readdir, not sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

TEST(AsyncLogWriterTest, BlocksLandInTheHourlyJotlogFile) {
  FixedClock clock(AtHour(10) + 60);
  const char* module = "LogBufferTest";
  VBase::VFileLogger fileWriter(module, 0, 0, 0);
  std::string expected;
  {
    AsyncLogWriter writer(&fileWriter, true, kTestPublicKey);
    ASSERT_TRUE(writer.Start());
    for (int i = 0; i < 50; ++i) {
      writer.AppendLine(("file line " + std::to_string(i)).c_str());
      expected += "file line " + std::to_string(i) + "\n";
    }
    // Half past ten when the destructor closes the last block: still the same hour, so a single
    // file is expected.
    clock.Set(AtHour(10) + 1800);
  }
  const char* cache = VBase::CPath::GetCachePath();
  ASSERT_NE(cache, nullptr);
  std::string folder = VBase::VFileLogger::LogFolderOf(cache, module).c_str();
  std::vector<std::string> files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1u) << folder;
  EXPECT_EQ(files[0], "LogBufferTest_2026010210.jotlog");
  DecodeResult decoded = DecodeFile(folder + "/" + files[0], kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  // The thread's first pass may have caught some of the lines in a block of their own.
  ASSERT_GE(decoded.blocks.size(), 1u);
  // The 50 lines come to 640 bytes with their line feeds, so blocks are expected from the thread's
  // first pass and from the destructor.
  ASSERT_LE(decoded.blocks.size(), 2u);
  for (const DecodedBlock& block : decoded.blocks) EXPECT_EQ(block.beginHour, 10);
  EXPECT_EQ(Payloads(decoded), expected);
}

}  // namespace
