#pragma once

#include <regex>
#include <string>

namespace storage_test {

// One log line taken apart by the line format
// "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3d] | %s | [%s] |%u| %s:%d|%s| %s".
struct ParsedLine {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  std::string level, module;
  unsigned long threadId = 0;
  std::string file;
  int line = 0;
  std::string function, message;
};

// False when text (without line feed) does not follow the format.
inline bool ParseLogLine(const std::string& text, ParsedLine* out) {
  // Only the head is matched by the expression; the message is everything after it, so that
  // long messages never go through the regular-expression engine.
  static const std::regex kHead(
      R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) (\d{3})\] \| ([A-Za-z]+) \| )"
      R"(\[([^\]]*)\] \|(\d+)\| ([^:|]*):(-?\d+)\|([^|]*)\| )");
  std::smatch m;
  if (!std::regex_search(text, m, kHead, std::regex_constants::match_continuous)) return false;
  out->year = std::stoi(m[1]);
  out->month = std::stoi(m[2]);
  out->day = std::stoi(m[3]);
  out->hour = std::stoi(m[4]);
  out->minute = std::stoi(m[5]);
  out->second = std::stoi(m[6]);
  out->millisecond = std::stoi(m[7]);
  out->level = m[8];
  out->module = m[9];
  out->threadId = std::stoul(m[10]);
  out->file = m[11];
  out->line = std::stoi(m[12]);
  out->function = m[13];
  out->message = text.substr(static_cast<size_t>(m.length(0)));
  return out->message.find('\n') == std::string::npos;
}

}  // namespace storage_test
