// The packet framings against python3-cryptography: the reference script builds every
// ciphertext from the framing rules over raw AES with the same fill bytes that our key's pool
// hands out, so method 3, method 4 and the zero-IV pair must match byte for byte, and our
// decryption must take the script's ciphertexts back to the plaintext.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "marl/cipher/CipherTestSupport.h"
#include "marl/cipher/MarlCipher.h"

namespace {

using namespace cipher_test;

// Checks the library's ciphertexts and decryption against a reference script. MakeCases derives
// keys, fill and plaintexts from running seeds, Requests writes them as one text line per case,
// and the suite setup sends all lines in a single run and keeps the answers by case id, so ids
// must be unique. Encrypt and Decrypt then choose the library call from the case's kind. The CBC
// test at the end builds its own requests and makes a separate run.
struct Case {
  std::string id;
  std::string kind;  // m3, m4, pk
  int keyBits;
  Bytes key;
  // Sent to the script for m3 and m4 only; a pk request leaves it out.
  Bytes fill;
  Bytes plain;
};

std::vector<int> Lengths() {
  std::vector<int> lengths;
  // 0 to 48 passes through every remainder of the 16-byte block three times; the longer lengths
  // add values on and beside block boundaries, such as 63, 64 and 65.
  for (int n = 0; n <= 48; ++n) lengths.push_back(n);
  for (int n : {63, 64, 65, 127, 1000, 1024, 4093, 16384}) lengths.push_back(n);
  return lengths;
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  // Each key, fill and plaintext takes the next seed, so no two patterns in the table share one.
  uint32_t seed = 1;
  for (const char* kind : {"m3", "m4", "pk"}) {
    for (int n : Lengths()) {
      // Method 3 and method 4 take any AES key size; the pair is used with 128-bit keys.
      std::vector<int> sizes = {128};
      if (std::string(kind) != "pk" && (n == 5 || n == 33)) sizes = {128, 192, 256};
      for (int bits : sizes) {
        if (std::string(kind) == "pk" && n == 0) continue;  // refused, see the code table
        // An empty plaintext therefore remains only for m4.
        if (std::string(kind) == "m3" && n == 0) continue;
        Case c;
        c.kind = kind;
        c.keyBits = bits;
        // For example "m3_5_192". Kind, length and key size together are unique, because Lengths()
        // repeats no value and only the key size varies within a length.
        c.id = c.kind + "_" + std::to_string(n) + "_" + std::to_string(bits);
        c.key = Pattern(size_t(bits / 8), seed++);
        c.fill = Pattern(32, seed++);
        c.plain = Pattern(size_t(n), seed++);
        cases.push_back(c);
      }
    }
  }
  // 60 cases for m3, 61 for m4 and 56 for pk make 177: m3 and pk skip length 0, and m3 and m4 gain
  // two more key sizes at lengths 5 and 33.
  return cases;
}

std::string Requests(const std::vector<Case>& cases) {
  std::string requests;
  for (const Case& c : cases) {
    requests += c.kind + " " + c.id + " " + Hex(c.key) + " ";
    if (c.kind != "pk") requests += HexOrDash(c.fill) + " ";
    // The plaintext of m4_0_128 is empty, and plain Hex would leave that line without its last
    // field.
    requests += HexOrDash(c.plain) + "\n";
  }
  return requests;
}

int Encrypt(const Case& c, marlapi_taes_key* key, Bytes* out) {
  // The 64 spare bytes leave room for what the framing or padding adds.
  out->assign(c.plain.size() + 64, 0xEE);
  int capacity = int(out->size());
  int result = -100;
  if (c.kind == "m3") {
    result = marlapi_taes_encrypt_trailer(c.plain.data(), int(c.plain.size()), key, out->data(),
                                          &capacity);
  } else if (c.kind == "m4") {
    result = marlapi_taes_encrypt_framed(c.plain.data(), int(c.plain.size()), key, out->data(),
                                         &capacity);
  } else {
    result = marlapi_taes_cbc_encrypt_pkcs7(c.plain.data(), int(c.plain.size()), key, out->data(),
                                            &capacity);
  }
  // The capacity goes in as the buffer size and comes back as the length produced. After a failure
  // the buffer keeps its full scratch size, so callers check the result first.
  if (result == 0) out->resize(size_t(capacity));
  return result;
}

int Decrypt(const Case& c, marlapi_taes_key* key, const Bytes& in, Bytes* out) {
  // Framing and padding only add bytes, so a buffer as long as the ciphertext holds any plaintext.
  out->assign(in.size(), 0xEE);
  int capacity = int(out->size());
  int result = -100;
  if (c.kind == "m3") {
    result = marlapi_taes_decrypt_trailer(in.data(), int(in.size()), key, out->data(), &capacity);
  } else if (c.kind == "m4") {
    result = marlapi_taes_decrypt_framed(in.data(), int(in.size()), key, out->data(), &capacity);
  } else {
    result = marlapi_taes_cbc_decrypt_pkcs7(in.data(), int(in.size()), key, out->data(), &capacity);
  }
  if (result == 0) out->resize(size_t(capacity));
  return result;
}

class CipherCrossCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<Case>(MakeCases());
    // A failed script run cannot end the test here; its message is kept in error_, which the test
    // checks before it touches the answers.
    answers_ =
        new std::map<std::string, std::vector<std::string>>(RunVectors(Requests(*cases_), &error_));
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete answers_;
  }
  static std::vector<Case>* cases_;
  static std::map<std::string, std::vector<std::string>>* answers_;
  static std::string error_;
};

std::vector<Case>* CipherCrossCheck::cases_ = nullptr;
std::map<std::string, std::vector<std::string>>* CipherCrossCheck::answers_ = nullptr;
std::string CipherCrossCheck::error_;

TEST_F(CipherCrossCheck, EncryptionEqualsReferenceAndDecryptionInvertsIt) {
  ASSERT_TRUE(error_.empty()) << error_;
  // The map holds one entry per id, so a missing answer or a repeated id would show as a smaller
  // size.
  ASSERT_EQ(answers_->size(), cases_->size());
  for (const Case& c : *cases_) {
    SCOPED_TRACE(c.id);
    auto found = answers_->find(c.id);
    ASSERT_NE(found, answers_->end());
    const Bytes expected = FromHex(found->second.at(0));

    marlapi_taes_key key;
    ASSERT_EQ(marlapi_taes_setkey_bits(&key, c.key.data(), c.keyBits), 0);
    // The fill must be in place before Encrypt: the script used these same bytes, and any others
    // would change the m3 and m4 ciphertexts.
    SetFill(&key, c.fill);
    Bytes ours;
    ASSERT_EQ(Encrypt(c, &key, &ours), 0);
    EXPECT_EQ(Hex(ours), Hex(expected));

    // The predicted lengths agree with what the reference produced.
    if (c.kind == "m3") {
      EXPECT_EQ(marlapi_taes_trailer_length(int(c.plain.size())), int(expected.size()));
      EXPECT_EQ(marlapi_encrypted_length(kMarlEncTrailer, int(c.plain.size())),
                int(expected.size()));
    } else if (c.kind == "m4") {
      EXPECT_EQ(marlapi_taes_framed_length(int(c.plain.size())), int(expected.size()));
      EXPECT_EQ(marlapi_encrypted_length(kMarlEncFramed, int(c.plain.size())),
                int(expected.size()));
    }

    Bytes back;
    // The script's ciphertext is decrypted rather than our own, so an error made alike in both our
    // directions cannot cancel out.
    ASSERT_EQ(Decrypt(c, &key, expected, &back), 0);
    EXPECT_EQ(Hex(back), Hex(c.plain));
  }
}

// The plain CBC loop against the reference's CBC, in both directions, with the IV left alone.
TEST(CipherCbcCrossCheck, LoopEqualsReferenceCbcAndKeepsTheIv) {
  struct Loop {
    std::string id;
    int bits;
    Bytes key, iv, plain;
  };
  std::vector<Loop> loops;
  // MakeCases uses seeds 1 to 531, so these patterns share none with it. Each loop takes three:
  // key, IV and plaintext.
  uint32_t seed = 9000;
  for (int bits : {128, 192, 256}) {
    for (int blocks : {1, 2, 7, 64}) {
      loops.push_back({"cbc_" + std::to_string(bits) + "_" + std::to_string(blocks), bits,
                       Pattern(size_t(bits / 8), seed), Pattern(16, seed + 1),
                       Pattern(size_t(16 * blocks), seed + 2)});
      seed += 3;
    }
  }
  std::string requests;
  for (const Loop& l : loops) {
    requests += "cbc " + l.id + " " + Hex(l.key) + " " + Hex(l.iv) + " " + Hex(l.plain) + "\n";
  }
  std::string error;
  auto answers = RunVectors(requests, &error);
  ASSERT_TRUE(error.empty()) << error;
  for (const Loop& l : loops) {
    SCOPED_TRACE(l.id);
    ASSERT_EQ(answers.count(l.id), 1u);
    const Bytes expected = FromHex(answers[l.id].at(0));
    marlapi_taes_key key;
    ASSERT_EQ(marlapi_taes_setkey_bits(&key, l.key.data(), l.bits), 0);
    // The call gets a writable pointer, so a copy is passed and then compared with the original.
    Bytes iv = l.iv;
    Bytes out(l.plain.size());
    ASSERT_EQ(marlapi_taes_cbc(l.plain.data(), out.data(), int(out.size()), &key, iv.data(), 1), 0);
    EXPECT_EQ(Hex(out), Hex(expected));
    EXPECT_EQ(iv, l.iv);
    Bytes back(out.size());
    // The last argument selects the direction, 1 to encrypt and 0 to decrypt. Reusing the same IV
    // buffer works only because the encryption left it unchanged.
    ASSERT_EQ(marlapi_taes_cbc(out.data(), back.data(), int(out.size()), &key, iv.data(), 0), 0);
    EXPECT_EQ(back, l.plain);
    EXPECT_EQ(iv, l.iv);
    // A chain continued across two calls with the last ciphertext block as IV is one chain.
    if (l.plain.size() >= 32) {
      // Rounds down to whole blocks: 7 blocks are 112 bytes, 112 / 32 is 3, and the first part
      // gets 48 bytes and the second 64. A single block cannot be split and is skipped.
      const int half = int(l.plain.size() / 32) * 16;
      Bytes split(l.plain.size());
      ASSERT_EQ(marlapi_taes_cbc(l.plain.data(), split.data(), half, &key, iv.data(), 1), 0);
      // Since the call does not advance the IV, the caller has to carry the chain. With a first
      // part of 48 bytes the IV is bytes 32 to 47 of the output, its last ciphertext block.
      ASSERT_EQ(marlapi_taes_cbc(l.plain.data() + half, split.data() + half,
                                 int(l.plain.size()) - half, &key, split.data() + half - 16, 1),
                0);
      EXPECT_EQ(Hex(split), Hex(expected));
    }
  }
}

}  // namespace
