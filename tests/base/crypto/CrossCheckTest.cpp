// Cross-checks of the crypto tools against independent implementations: hashlib, base64 and
// urllib.parse of Debian's python3, python3-cryptography for secp256k1, and a TEA written in
// the helper script cross_check.py from the algorithm's definition. The script runs once for
// the whole suite and answers a request file with a table of "<name> <value>" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/Digest.h"
#include "base/crypto/Ecc.h"
#include "base/crypto/Encoding.h"
#include "base/crypto/Tea.h"
#include "support/PythonScript.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Hex(const std::string& bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Request fields are separated by spaces, so an empty byte string is sent as "-".
std::string HexOrDash(const std::string& hex) { return hex.empty() ? "-" : hex; }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A deterministic byte pattern that is neither periodic in 8 nor in 64.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x >> 11);
  }
  return out;
}

std::string ScriptPath() {
  std::string here(__FILE__);
  return here.substr(0, here.rfind('/') + 1) + "cross_check.py";
}

// --- TEA chain cases: encrypted by us before the script runs, so that it can decrypt them ---

struct ChainCase {
  std::string id;
  int mode;  // 1 single chaining, 2 double chaining
  Bytes key;
  Bytes data;
  Bytes draws;  // the rand() draws the encryption made, low 8 bits each
  Bytes ours;
};

// Encrypts under a fixed rand() seed, then replays the seed to learn the draws: header, P
// filler bytes and two salt bytes, in that order.
ChainCase MakeChainCase(int mode, int32_t n, uint32_t seed) {
  ChainCase c;
  c.id = "m" + std::to_string(mode) + "n" + std::to_string(n);
  c.mode = mode;
  c.key = Pattern(16, seed + 1000);
  c.data = Pattern(size_t(n), seed);
  c.ours.assign(size_t(VBase::TeaChainLength(n)), 0);
  int32_t outLen = -1;
  std::srand(seed);
  if (mode == 1) {
    VBase::TeaChainEncrypt(c.data.data(), n, c.key.data(), c.ours.data(), &outLen);
  } else {
    VBase::TeaChainEncrypt2(c.data.data(), n, c.key.data(), c.ours.data(), &outLen);
  }
  if (outLen != int32_t(c.ours.size())) c.ours.clear();  // reported by the test
  const int32_t pad = (8 - (n + 10) % 8) % 8;
  std::srand(seed);
  for (int32_t i = 0; i < 3 + pad; ++i) c.draws.push_back(uint8_t(std::rand() & 0xFF));
  return c;
}

std::vector<int32_t> ChainLengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (int32_t n : {63, 64, 65, 127, 255, 1000, 4093}) lengths.push_back(n);
  return lengths;
}

// --- TEA block cases ---

struct BlockCase {
  Bytes key;
  Bytes block;
};

std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  cases.push_back({Bytes(16, 0), Bytes(8, 0)});
  cases.push_back({Bytes(16, 0xFF), Bytes(8, 0xFF)});
  cases.push_back({Bytes(16, 0), Bytes(8, 0xFF)});
  cases.push_back({Bytes(16, 0xFF), Bytes(8, 0)});
  // One key bit and one block bit: a word read in the wrong order shows here.
  Bytes oneKey(16, 0);
  oneKey[15] = 1;
  Bytes oneBlock(8, 0);
  oneBlock[0] = 0x80;
  cases.push_back({oneKey, oneBlock});
  for (uint32_t i = 0; i < 64; ++i) cases.push_back({Pattern(16, 500 + i), Pattern(8, 900 + i)});
  return cases;
}

// --- ECDH private keys ---

const char kOrderHex[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

std::vector<Bytes> PrivateKeys() {
  std::vector<Bytes> keys;
  auto small = [](uint8_t last) {
    Bytes k(32, 0);
    k[31] = last;
    return k;
  };
  keys.push_back(small(1));
  keys.push_back(small(2));
  keys.push_back(small(3));
  Bytes nMinus1 = FromHex(kOrderHex);
  nMinus1[31] -= 1;
  keys.push_back(nMinus1);
  Bytes nMinus2 = FromHex(kOrderHex);
  nMinus2[31] -= 2;
  keys.push_back(nMinus2);
  Bytes top(32, 0);
  top[0] = 0x80;  // 2^255
  keys.push_back(top);
  Bytes leadingZeros = Pattern(32, 77);
  for (int i = 0; i < 9; ++i) leadingZeros[size_t(i)] = 0;
  keys.push_back(leadingZeros);
  for (uint32_t i = 0; i < 12; ++i) {
    Bytes k = Pattern(32, 300 + i);
    k[0] &= 0x7F;  // below n
    keys.push_back(k);
  }
  return keys;
}

// --- The fixed random source for the key agreement ---

// Hands out the queued bytes first; once they run out, a deterministic stream.
Bytes g_rngQueue;
uint32_t g_rngStream = 1;
int g_rngCalls = 0;

int FixedRng(uint8_t* dest, unsigned size) {
  ++g_rngCalls;
  for (unsigned i = 0; i < size; ++i) {
    if (!g_rngQueue.empty()) {
      dest[i] = g_rngQueue.front();
      g_rngQueue.erase(g_rngQueue.begin());
    } else {
      g_rngStream = g_rngStream * 1103515245u + 12345u;
      dest[i] = uint8_t(g_rngStream >> 16);
    }
  }
  return 1;
}

// --- URL decoding inputs, malformed escapes included ---

std::vector<std::string> UrlDecodeInputs() {
  std::vector<std::string> inputs = {
      "",    "%",     "%4",  "%41",  "%4g",  "%g4",       "%%41",  "%%",     "a+b",
      "+++", "%2b",   "%2B", "%2B+", "%zz1", "100%",      "100%2", "%E4%e4", "%0a%0D",
      "%00", "x%00y", "%+1", "%1+",  "%-1",  "%FF%fF%Ff", "~-_.",  "%7e",
  };
  std::string mixed;
  for (int b = 0; b < 256; ++b) {
    mixed += char(b);
    if (b % 7 == 0) mixed += '%';
  }
  inputs.push_back(mixed);
  return inputs;
}

// --- The suite: one script run, one table ---

class CrossCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    table_ = new std::map<std::string, std::string>();
    chains_ = new std::vector<ChainCase>();
    error_ = new std::string();

    std::ostringstream requests;
    requests << "digestdata " << Hex(Pattern(300, 7)) << "\n";
    requests << "bytes\n";
    std::vector<std::string> urlInputs = UrlDecodeInputs();
    for (size_t i = 0; i < urlInputs.size(); ++i) {
      requests << "urldec " << i << " " << HexOrDash(Hex(urlInputs[i])) << "\n";
    }
    std::vector<Bytes> keys = PrivateKeys();
    for (size_t i = 0; i < keys.size(); ++i)
      requests << "ecdh " << i << " " << Hex(keys[i]) << "\n";
    for (size_t i = 0; i < keys.size(); ++i) {
      size_t j = (i + 1) % keys.size();
      requests << "ecdhpair " << i << " " << j << "\n";
      requests << "ecdhpair " << j << " " << i << "\n";
    }
    requests << "ecdhsearch\n";
    std::vector<BlockCase> blocks = BlockCases();
    for (size_t i = 0; i < blocks.size(); ++i) {
      requests << "teablock " << i << " " << Hex(blocks[i].key) << " " << Hex(blocks[i].block)
               << "\n";
    }
    uint32_t seed = 4711;
    for (int mode : {1, 2}) {
      for (int32_t n : ChainLengths()) {
        chains_->push_back(MakeChainCase(mode, n, seed++));
        const ChainCase& c = chains_->back();
        requests << "teachain " << c.id << " " << c.mode << " " << Hex(c.key) << " "
                 << HexOrDash(Hex(c.data)) << " " << Hex(c.draws) << " " << HexOrDash(Hex(c.ours))
                 << "\n";
      }
    }

    std::string output;
    if (!test_support::RunPythonScript(ScriptPath(), requests.str(), &output, error_)) return;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      (*table_)[line.substr(0, space)] = line.substr(space + 1);
    }
  }

  static void TearDownTestSuite() {
    delete table_;
    delete chains_;
    delete error_;
    table_ = nullptr;
    chains_ = nullptr;
    error_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }
  void TearDown() override { VBase::EccSetRng(&VBase::EccDefaultRng); }

  // The reference value; a missing name fails the calling test.
  static std::string Ref(const std::string& name) {
    auto it = table_->find(name);
    EXPECT_NE(it, table_->end()) << "no reference value " << name;
    return it == table_->end() ? std::string("<missing>") : it->second;
  }

  static std::map<std::string, std::string>* table_;
  static std::vector<ChainCase>* chains_;
  static std::string* error_;
};

std::map<std::string, std::string>* CrossCheck::table_ = nullptr;
std::vector<ChainCase>* CrossCheck::chains_ = nullptr;
std::string* CrossCheck::error_ = nullptr;

// --- Digests ---

TEST_F(CrossCheck, Md5OfEveryLengthUpTo300) {
  const Bytes data = Pattern(300, 7);
  for (int32_t n = 0; n <= 300; ++n) {
    uint8_t digest[16];
    VBase::Md5Digest(digest, data.data(), n);
    ASSERT_EQ(Ref("md5." + std::to_string(n)), Hex(digest, 16)) << n;
  }
}

// The streaming form fed in uneven pieces that cross the 64-byte block edges.
TEST_F(CrossCheck, Md5StreamedInPiecesOfEveryLength) {
  const Bytes data = Pattern(300, 7);
  for (uint32_t piece = 1; piece <= 70; ++piece) {
    VBase::Md5Context context;
    VBase::Md5Init(&context);
    for (uint32_t off = 0; off < data.size(); off += piece) {
      uint32_t take = std::min<uint32_t>(piece, uint32_t(data.size()) - off);
      VBase::Md5Update(&context, data.data() + off, take);
    }
    uint8_t digest[16];
    VBase::Md5Final(digest, &context);
    ASSERT_EQ(Ref("md5.300"), Hex(digest, 16)) << piece;
  }
}

TEST_F(CrossCheck, Sha1OfEveryLengthUpTo300) {
  const Bytes data = Pattern(300, 7);
  for (uint64_t n = 0; n <= 300; ++n) {
    uint8_t digest[20];
    EXPECT_EQ(digest, VBase::Sha1Digest(data.data(), n, digest));
    ASSERT_EQ(Ref("sha1." + std::to_string(n)), Hex(digest, 20)) << n;
  }
}

// --- Base64 ---

TEST_F(CrossCheck, Base64OfEveryPrefixOfAllByteValues) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  for (int32_t n = 0; n <= 256; ++n) {
    std::string encoded = VBase::Base64Encode(every.data(), n);
    ASSERT_EQ(Ref("b64.prefix." + std::to_string(n)), encoded) << n;
    ASSERT_EQ(every.substr(0, size_t(n)), VBase::Base64Decode(encoded)) << n;
  }
}

// Every byte value in each position of a one-byte and a two-byte final group.
TEST_F(CrossCheck, Base64OfShortGroupsOverAllByteValues) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    const std::string two = {char(b), char(255 - b)};
    std::string encodedOne = VBase::Base64Encode(one.data(), 1);
    std::string encodedTwo = VBase::Base64Encode(two.data(), 2);
    EXPECT_EQ(Ref("b64.one." + std::to_string(b)), encodedOne) << b;
    EXPECT_EQ(Ref("b64.two." + std::to_string(b)), encodedTwo) << b;
    EXPECT_EQ(one, VBase::Base64Decode(encodedOne)) << b;
    EXPECT_EQ(two, VBase::Base64Decode(encodedTwo)) << b;
  }
}

// --- URL encoding ---

// Python's quote with an empty safe set keeps exactly letters, digits and "-_.~", the set our
// encoder copies; it differs only for the space, which the query form writes as "+".
TEST_F(CrossCheck, UrlEncodeOfEveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    const std::string encoded = VBase::UrlEncode(one);
    if (b == ' ') {
      EXPECT_EQ("%20", Ref("url.one.32"));
      EXPECT_EQ("+", encoded);
    } else {
      EXPECT_EQ(Ref("url.one." + std::to_string(b)), encoded) << b;
    }
    EXPECT_EQ(one, VBase::UrlDecode(encoded)) << b;
  }
}

// quote_plus gives the space as "+" too: the whole 256-byte string matches it outright.
TEST_F(CrossCheck, UrlEncodeOfAllBytesMatchesQuotePlus) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  const std::string encoded = VBase::UrlEncode(every);
  EXPECT_EQ(Ref("url.all"), encoded);
  EXPECT_EQ(every, VBase::UrlDecode(encoded));
}

// Lower-case escapes decode as upper-case ones do.
TEST_F(CrossCheck, UrlDecodeOfLowerCaseEscapes) {
  static const char kLower[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    std::string escape = {'%', kLower[b >> 4], kLower[b & 15]};
    EXPECT_EQ(std::string(1, char(b)), VBase::UrlDecode(escape)) << escape;
  }
}

// Malformed escapes are kept as they stand, which is also what Python's unquote does; the
// table holds Python's decoding of each input (after "+" became a space).
TEST_F(CrossCheck, UrlDecodeMatchesPythonOnMalformedEscapes) {
  std::vector<std::string> inputs = UrlDecodeInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(Ref("url.dec." + std::to_string(i)), Hex(VBase::UrlDecode(inputs[i])))
        << "input " << Hex(inputs[i]);
  }
}

// --- ECDH on secp256k1 ---

// With the fixed source queued with a private key, EccMakeKey takes exactly that key and its
// public key is python3-cryptography's d*G.
TEST_F(CrossCheck, KeyPairsFromTheFixedSourceMatchPython) {
  VBase::EccSetRng(&FixedRng);
  std::vector<Bytes> keys = PrivateKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    g_rngQueue = keys[i];
    uint8_t pub[64];
    uint8_t priv[32];
    ASSERT_EQ(1, VBase::EccMakeKey(pub, priv, VBase::EccCurveSecp256k1())) << i;
    EXPECT_TRUE(g_rngQueue.empty()) << i;
    EXPECT_EQ(Hex(keys[i]), Hex(priv, 32)) << i;
    EXPECT_EQ(Ref("ecdh.pub." + std::to_string(i)), Hex(pub, 64)) << i;
  }
}

// Draws of zero, of n and of all ones are rejected and the next draw becomes the key.
TEST_F(CrossCheck, RejectedDrawsAreSkipped) {
  VBase::EccSetRng(&FixedRng);
  const Bytes order = FromHex(kOrderHex);
  const Bytes key = PrivateKeys()[7];
  g_rngQueue = Bytes(32, 0);
  g_rngQueue.insert(g_rngQueue.end(), order.begin(), order.end());
  g_rngQueue.insert(g_rngQueue.end(), 32, 0xFF);
  g_rngQueue.insert(g_rngQueue.end(), key.begin(), key.end());
  g_rngCalls = 0;
  uint8_t pub[64];
  uint8_t priv[32];
  ASSERT_EQ(1, VBase::EccMakeKey(pub, priv, VBase::EccCurveSecp256k1()));
  EXPECT_EQ(4, g_rngCalls);
  EXPECT_EQ(Hex(key), Hex(priv, 32));
  EXPECT_EQ(Ref("ecdh.pub.7"), Hex(pub, 64));
}

// Both directions of every neighbouring pair give python's secret; the blinding draws come
// from the fixed stream and must not change the result.
TEST_F(CrossCheck, SharedSecretsMatchPython) {
  VBase::EccSetRng(&FixedRng);
  std::vector<Bytes> keys = PrivateKeys();
  std::vector<std::string> pubs;
  for (size_t i = 0; i < keys.size(); ++i) pubs.push_back(Ref("ecdh.pub." + std::to_string(i)));
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j : {(i + 1) % keys.size(), (i + keys.size() - 1) % keys.size()}) {
      g_rngQueue.clear();
      g_rngCalls = 0;
      Bytes peer = FromHex(pubs[j]);
      ASSERT_EQ(64u, peer.size());
      uint8_t secret[32];
      ASSERT_EQ(1, VBase::EccSharedSecret(peer.data(), keys[i].data(), secret,
                                          VBase::EccCurveSecp256k1()))
          << i << "," << j;
      EXPECT_EQ(1, g_rngCalls) << "one blinding draw";
      EXPECT_EQ(Ref("ecdh.secret." + std::to_string(i) + "." + std::to_string(j)), Hex(secret, 32))
          << i << "," << j;
    }
  }
}

// Coordinates and secrets that begin with a zero byte keep their full 32-byte length.
TEST_F(CrossCheck, LeadingZeroBytesKeepFullLength) {
  VBase::EccSetRng(&FixedRng);
  g_rngQueue = FromHex(Ref("ecdh.zeropub.priv"));
  uint8_t pub[64];
  uint8_t priv[32];
  ASSERT_EQ(1, VBase::EccMakeKey(pub, priv, VBase::EccCurveSecp256k1()));
  EXPECT_EQ(Ref("ecdh.zeropub.priv"), Hex(priv, 32));
  EXPECT_EQ(Ref("ecdh.zeropub.pub"), Hex(pub, 64));

  const Bytes a = FromHex(Ref("ecdh.zerosecret.a"));
  const Bytes b = FromHex(Ref("ecdh.zerosecret.b"));
  ASSERT_EQ(32u, a.size());
  ASSERT_EQ(32u, b.size());
  uint8_t pubB[64];
  ASSERT_EQ(1, VBase::EccComputePublicKey(b.data(), pubB, VBase::EccCurveSecp256k1()));
  uint8_t secret[32];
  ASSERT_EQ(1, VBase::EccSharedSecret(pubB, a.data(), secret, VBase::EccCurveSecp256k1()));
  EXPECT_EQ(0, secret[0]);
  EXPECT_EQ(Ref("ecdh.zerosecret.secret"), Hex(secret, 32));
}

// --- TEA ---

TEST_F(CrossCheck, TeaBlocksMatchTheReferenceTea) {
  std::vector<BlockCase> cases = BlockCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "teablock." + std::to_string(i);
    const uint8_t* key = cases[i].key.data();
    const uint8_t* block = cases[i].block.data();
    uint8_t out[8];
    VBase::TeaEncryptBlock(block, key, out);
    EXPECT_EQ(Ref(name + ".enc16"), Hex(out, 8)) << i;
    VBase::TeaDecryptBlock(block, key, out);
    EXPECT_EQ(Ref(name + ".dec16"), Hex(out, 8)) << i;
    VBase::TeaEncryptBlock13(block, key, out);
    EXPECT_EQ(Ref(name + ".enc13"), Hex(out, 8)) << i;
    VBase::TeaDecryptBlock13(block, key, out);
    EXPECT_EQ(Ref(name + ".dec13"), Hex(out, 8)) << i;
  }
}

// With the same rand() draws, the reference builds the same frame and ciphertext, and it
// decrypts ours back to the data.
TEST_F(CrossCheck, OurChainCiphertextsMatchAndDecryptInPython) {
  for (const ChainCase& c : *chains_) {
    ASSERT_FALSE(c.ours.empty()) << c.id << ": output length not the chain length";
    EXPECT_EQ(Ref("teachain." + c.id + ".cipher"), Hex(c.ours)) << c.id;
    EXPECT_EQ(Ref("teachain." + c.id + ".decrypted"), Hex(c.data)) << c.id;
  }
}

// Python's ciphertexts, made with random bytes of its own, decrypt here; with a capacity one
// byte short they are refused and the length is left as passed in.
TEST_F(CrossCheck, PythonChainCiphertextsDecryptHere) {
  for (const ChainCase& c : *chains_) {
    const Bytes cipher = FromHex(Ref("teachain." + c.id + ".py"));
    ASSERT_EQ(c.ours.size(), cipher.size()) << c.id;
    auto decrypt = c.mode == 1 ? &VBase::TeaChainDecrypt : &VBase::TeaChainDecrypt2;
    Bytes out(cipher.size() + 1, 0xEE);
    int32_t len = int32_t(c.data.size());
    ASSERT_TRUE(decrypt(cipher.data(), int32_t(cipher.size()), c.key.data(), out.data(), &len))
        << c.id;
    ASSERT_EQ(int32_t(c.data.size()), len) << c.id;
    EXPECT_EQ(Hex(c.data), Hex(out.data(), size_t(len))) << c.id;
    EXPECT_EQ(0xEE, out[size_t(len)]) << c.id << ": wrote past the data";

    if (!c.data.empty()) {
      int32_t shortLen = int32_t(c.data.size()) - 1;
      EXPECT_FALSE(
          decrypt(cipher.data(), int32_t(cipher.size()), c.key.data(), out.data(), &shortLen))
          << c.id;
      EXPECT_EQ(int32_t(c.data.size()) - 1, shortLen) << c.id;
    }
  }
}

// A 32-cycle TEA, a TEA over little-endian words and the other chaining all fail the zero
// check.
TEST_F(CrossCheck, OtherTeaVariantsAndChainingsDoNotDecrypt) {
  for (const ChainCase& c : *chains_) {
    auto decrypt = c.mode == 1 ? &VBase::TeaChainDecrypt : &VBase::TeaChainDecrypt2;
    auto other = c.mode == 1 ? &VBase::TeaChainDecrypt2 : &VBase::TeaChainDecrypt;
    Bytes out(c.ours.size());
    for (const char* variant : {".py32", ".pyle"}) {
      const Bytes cipher = FromHex(Ref("teachain." + c.id + variant));
      ASSERT_EQ(c.ours.size(), cipher.size()) << c.id << variant;
      int32_t len = int32_t(out.size());
      EXPECT_FALSE(decrypt(cipher.data(), int32_t(cipher.size()), c.key.data(), out.data(), &len))
          << c.id << variant;
    }
    // The chainings agree on the first block only; every frame has at least two.
    int32_t len = int32_t(out.size());
    EXPECT_FALSE(other(c.ours.data(), int32_t(c.ours.size()), c.key.data(), out.data(), &len))
        << c.id;
  }
}

}  // namespace
