/*
 * Runs an external python decoder over log block files, parses its text output into DecodedBlock
 * values, and pins the wall clock that the library reads. Bytes go from DecodeBytes through
 * WriteFile to DecodeFile, which builds a quoted shell command, drains the pipe and then parses
 * one line per block. The pinned time sits in one file-wide atomic, so FixedClock objects share
 * it, and destroying one removes the clock source for the others too.
 */
#include "LogBufferTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/system/Clock.h"

namespace logbuffer_test {

const char* const kProjectPrivateKey =
    "a6d0869f910292a6e264d676788551f5c9a25a8031e5944a9df15e0fa0448be2";
const char* const kProjectPublicKey =
    "8e6d8884d0322de20a733fa1c681ca9d1386c07a217c8a791abd6d45b959a1da"
    "72428dabf74461e27fb019c2becda90ff0c7ab82fa59a245531bcba64fdcac23";
const char* const kTestPrivateKey =
    "e92e521ac97a287c2962d0bca75b49adac888e3e2863cc8bd5c36ca9f7b32d67";
const char* const kTestPublicKey =
    "7d937cf089ba5dc5d109aba1166634858050b9a0c03205bcc05038d0decf1fc4"
    "c415c3d61e0b20c319d33bb884b49f64b71fb1644f3c0c39d260360e2adae91a";

namespace {

// Keeps __FILE__ up to its last slash, so the script is looked up beside this source file. With no
// slash, npos + 1 wraps to 0 and the prefix is empty.
std::string ScriptPath() {
  std::string here(__FILE__);
  return here.substr(0, here.rfind('/') + 1) + "decode_blocks.py";
}

// A quote inside the text closes the quoted part, adds an escaped quote and reopens it: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Two digits make one byte, so "4a6f" gives "Jo"; std::stoi throws if a pair does not start with a
// hex digit.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::atomic<int64_t> g_seconds{0};

timespec ReadFixed() {
  timespec now{};
  now.tv_sec = static_cast<time_t>(g_seconds.load());
  return now;
}

}  // namespace

DecodeResult DecodeFile(const std::string& path, const std::string& privateKey) {
  DecodeResult result;
  std::string errorsPath = path + ".stderr";
  std::string command = "/usr/bin/python3 " + Quote(ScriptPath());
  if (!privateKey.empty()) command += " --key " + Quote(privateKey);
  // The pipe carries standard output alone, so error text goes to a side file that is read back
  // after the process ends.
  command += " " + Quote(path) + " 2>" + Quote(errorsPath);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::string output;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
  int status = ::pclose(pipe);
  // A decoder killed by a signal has no exit status and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = ReadFile(errorsPath);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word;
    DecodedBlock block;
    std::string hex;
    fields >> word >> block.offset >> block.marker >> block.seq >> block.beginHour >>
        block.endHour >> block.length;
    // A missing or non-numeric field sets the fail state and drops the line. The payload is read
    // after this check so that its absence does not reject the block.
    if (word != "block" || !fields) continue;
    fields >> hex;  // absent for an empty payload
    block.payload = FromHex(hex);
    result.blocks.push_back(block);
  }
  return result;
}

DecodeResult DecodeBytes(const std::string& bytes, const std::string& privateKey) {
  static std::atomic<int> counter{0};
  std::string path = "blocks_" + std::to_string(counter++) + ".bin";
  WriteFile(path, bytes);
  return DecodeFile(path, privateKey);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FixedClock::FixedClock(int64_t seconds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The time is stored before the source is installed, so the first read through ReadFixed already
  // sees it.
  g_seconds = seconds;
  VBase::SetWallClockSource(&ReadFixed);
}

FixedClock::~FixedClock() { VBase::SetWallClockSource(nullptr); }

void FixedClock::Set(int64_t seconds) { g_seconds = seconds; }

int64_t AtHour(int hour) { return 1767312000 + int64_t(hour) * 3600; }

}  // namespace logbuffer_test
