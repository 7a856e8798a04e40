#pragma once

// Reads compressed payloads back with the reference implementations in Debian's Python: LZ4
// blocks with python3-lz4 (lz4.block.decompress with the original size) and zlib streams with
// Python's zlib module (the stream format, header and checksum included, never raw deflate).
// Shared by the slim and the plain client's suites, which capture what their client sends.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/PythonScript.h"

namespace test_ref {

enum class Format { kLz4Block, kZlibStream };

struct Sample {
  Format format;
  std::string compressed;
  size_t originalSize;  // what the block must decompress to
};

inline std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One line per sample: "<format> <size> <hex>"; one answer line per sample: the hex of the
// decompressed bytes, "-" for none, or "ERR" when the reference refused the block.
constexpr char kScript[] =
    "import sys, binascii, zlib\n"
    "import lz4.block\n"
    "for line in open(sys.argv[1]):\n"
    "    kind, size, data = line.split()\n"
    "    raw = binascii.unhexlify(data)\n"
    "    try:\n"
    "        if kind == 'lz4':\n"
    "            out = lz4.block.decompress(raw, uncompressed_size=int(size))\n"
    "        else:\n"
    "            out = zlib.decompress(raw, wbits=15)\n"
    "        print(binascii.hexlify(out).decode() if out else '-')\n"
    "    except Exception:\n"
    "        print('ERR')\n";

// The decompressed bytes of every sample, by the reference; false (with *error) when Python
// could not be run. A refused sample gives the text "ERR".
inline bool Decompress(const std::vector<Sample>& samples, std::vector<std::string>* out,
                       std::string* error) {
  std::string requests;
  for (const Sample& s : samples) {
    requests += (s.format == Format::kLz4Block ? "lz4 " : "zlib ") +
                std::to_string(s.originalSize) + " " + ToHex(s.compressed) + "\n";
  }
  std::string script;
  if (!test_support::WriteTempFile(kScript, &script)) {
    *error = "cannot write the temporary files";
    return false;
  }
  std::string output;
  const bool ran = test_support::RunPythonScript(script, requests, &output, error);
  ::unlink(script.c_str());
  if (!ran) return false;
  out->clear();
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "ERR") {
      out->push_back("ERR");
    } else {
      out->push_back(line == "-" ? std::string() : FromHex(line));
    }
  }
  if (out->size() != samples.size()) {
    *error = "python3 answered " + std::to_string(out->size()) + " of " +
             std::to_string(samples.size()) + " samples";
    return false;
  }
  return true;
}

}  // namespace test_ref
