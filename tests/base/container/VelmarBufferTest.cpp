// Wire bytes of the record serialiser, pinned by vectors computed independently with
// python3 struct.pack('>...'), and its lenient decoding of short and hostile input.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/container/VArray.h"
#include "base/container/VData.h"
#include "base/container/VDictionary.h"
#include "base/container/VNumber.h"
#include "base/container/VString.h"
#include "base/container/VStringBuilder.h"
#include "base/container/VelmarBuffer.h"

using namespace VBase;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const VString& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  return p == nullptr ? Bytes() : Bytes(p, p + s.GetLength());
}

VString FromBytes(const Bytes& b) {
  return VString(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

struct InnerRecord : _tagVelmarBufferBase {
  long long llId = 0;
  VString szTag;
  bool bOn = false;

  VObject* Clone() const override { return new InnerRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(llId);
    w.Write(szTag);
    w.Write(bOn);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(llId);
    r.Read(szTag);
    r.Read(bOn);
  }
};

struct OuterRecord : _tagVelmarBufferBase {
  int iCode = 0;
  InnerRecord stInner;
  VString szName;

  VObject* Clone() const override { return new OuterRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iCode);
    w.Write(stInner);
    w.Write(szName);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iCode);
    r.Read(stInner);
    r.Read(szName);
  }
};

// Every kind of field with non-zero defaults, to see which fields a short input leaves alone.
struct FullRecord : _tagVelmarBufferBase {
  int iA = 11;
  VString szB = "dflt";
  long long llC = 22;
  bool bD = true;
  VArray names;
  VDictionary dict;
  int iE = 33;

  FullRecord() {
    names.Add("keep");
    dict.Set("k0", "v0");
  }
  VObject* Clone() const override { return new FullRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iA);
    w.Write(szB);
    w.Write(llC);
    w.Write(bD);
    w.Write(names);
    w.Write(dict);
    w.Write(iE);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iA);
    r.Read(szB);
    r.Read(llC);
    r.Read(bD);
    r.Read(names);
    r.Read(dict);
    r.Read(iE);
  }
};

struct IntStringIntRecord : _tagVelmarBufferBase {
  int iFirst = -1;
  VString szMiddle = "x";
  int iLast = -1;
  VObject* Clone() const override { return new IntStringIntRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iFirst);
    w.Write(szMiddle);
    w.Write(iLast);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iFirst);
    r.Read(szMiddle);
    r.Read(iLast);
  }
};

struct ArrayRecord : _tagVelmarBufferBase {
  VArray list;
  VObject* Clone() const override { return new ArrayRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(list); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(list); }
};

struct DictRecord : _tagVelmarBufferBase {
  VDictionary map;
  VObject* Clone() const override { return new DictRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(map); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(map); }
};

// A family whose members share a header written by the hooks ahead of their own fields.
struct NodeBase : _tagVelmarBufferBase {
  int iNodeType = 0;
  void BeforeEncode(CVelmarBufferWriter& w) const override { w.Write(iNodeType); }
  void BeforeDecode(CVelmarBufferReader& r) override { r.Read(iNodeType); }
};

struct LeafNode : NodeBase {
  VString szLeaf;
  VObject* Clone() const override { return new LeafNode(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(szLeaf); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(szLeaf); }
};

struct BranchNode : NodeBase {
  LeafNode stLeaf;
  VObject* Clone() const override { return new BranchNode(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(stLeaf); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(stLeaf); }
};

}  // namespace

// ---- golden vectors ----

TEST(VelmarWire, FixedWidthFields) {
  CVelmarBufferWriter w;
  w.Write(7);
  w.Write(-2);
  w.Write(0xDEADBEEFu);
  w.Write(INT_MIN);
  w.Write(0x0102030405060708LL);
  w.Write(-3LL);
  w.Write(LLONG_MIN);
  w.Write(true);
  w.Write(false);
  w.Write(static_cast<unsigned char>(0xAB));
  // struct.pack('>iiIi', 7, -2, 0xDEADBEEF, -2**31) + pack('>qqq', 0x0102030405060708, -3,
  // -2**63) + pack('>??B', True, False, 0xAB)
  const Bytes golden = {0x00, 0x00, 0x00, 0x07, 0xff, 0xff, 0xff, 0xfe, 0xde, 0xad, 0xbe,
                        0xef, 0x80, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                        0x07, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfd, 0x80,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xab};
  EXPECT_EQ(ToBytes(w.GetString()), golden);

  int i1 = 0, i2 = 0, i4 = 0;
  unsigned int u3 = 0;
  long long l1 = 0, l2 = 0, l3 = 0;
  bool b1 = false, b2 = true;
  CVelmarBufferReader r(w.GetString());
  r.Read(i1);
  r.Read(i2);
  r.Read(u3);
  r.Read(i4);
  r.Read(l1);
  r.Read(l2);
  r.Read(l3);
  r.Read(b1);
  r.Read(b2);
  EXPECT_EQ(i1, 7);
  EXPECT_EQ(i2, -2);
  EXPECT_EQ(u3, 0xDEADBEEFu);
  EXPECT_EQ(i4, INT_MIN);
  EXPECT_EQ(l1, 0x0102030405060708LL);
  EXPECT_EQ(l2, -3);
  EXPECT_EQ(l3, LLONG_MIN);
  EXPECT_TRUE(b1);
  EXPECT_FALSE(b2);
  EXPECT_EQ(r.GetPosition(), 42);
}

TEST(VelmarWire, IntThenStringMatchesTheDocumentedExample) {
  IntStringIntRecord rec;
  CVelmarBufferWriter w;
  w.Write(7);
  w.Write(VString("ab"));
  EXPECT_EQ(ToBytes(w.GetString()), (Bytes{0, 0, 0, 7, 0, 0, 0, 2, 0x61, 0x62}));
}

TEST(VelmarWire, StringsTravelWholeIncludingZeroBytes) {
  const VString withZero("a\0b", 3);
  InnerRecord in;
  in.szTag = withZero;
  VString out;
  ASSERT_TRUE(in.Encode(out));
  // pack('>q', 0) + pack('>I', 3) + b'a\x00b' + pack('>?', False)
  EXPECT_EQ(ToBytes(out), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x61, 0x00, 0x62, 0x00}));
  InnerRecord back;
  back.Decode(out);
  EXPECT_EQ(back.szTag.GetLength(), 3);
  EXPECT_EQ(ToBytes(back.szTag), (Bytes{0x61, 0x00, 0x62}));

  CVelmarBufferWriter w;
  w.Write(VString(""));
  EXPECT_EQ(ToBytes(w.GetString()), (Bytes{0, 0, 0, 0}));
}

TEST(VelmarWire, StringArray) {
  ArrayRecord rec;
  rec.list.Add("ab");
  rec.list.Add("");
  rec.list.Add("xyz");
  VString out;
  rec.Encode(out);
  // pack('>I', 3) + each string as pack('>I', len) + bytes
  const Bytes golden = {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x78, 0x79, 0x7a};
  EXPECT_EQ(ToBytes(out), golden);

  ArrayRecord back;
  back.Decode(out);
  ASSERT_EQ(back.list.Count(), 3);
  EXPECT_STREQ(back.list.CStringAtIndex(0), "ab");
  EXPECT_STREQ(back.list.CStringAtIndex(1), "");
  EXPECT_STREQ(back.list.CStringAtIndex(2), "xyz");
  EXPECT_TRUE(back.list.ObjectAtIndex(0)->IsOwned());
}

TEST(VelmarWire, NestedRecordsHaveNoCountOrLength) {
  OuterRecord rec;
  rec.iCode = 7;
  rec.stInner.llId = 9;
  rec.stInner.szTag = "in";
  rec.stInner.bOn = true;
  rec.szName = "ab";
  VString out;
  rec.Encode(out);
  // pack('>i', 7) + pack('>q', 9) + pack('>I', 2) + b'in' + pack('>?', True) + pack('>I', 2)
  // + b'ab'
  const Bytes golden = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x69, 0x6e,
                        0x01, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62};
  EXPECT_EQ(ToBytes(out), golden);

  OuterRecord back;
  EXPECT_TRUE(back.Decode(out));
  EXPECT_EQ(back.iCode, 7);
  EXPECT_EQ(back.stInner.llId, 9);
  EXPECT_STREQ(back.stInner.szTag.c_str(), "in");
  EXPECT_TRUE(back.stInner.bOn);
  EXPECT_STREQ(back.szName.c_str(), "ab");
}

TEST(VelmarWire, DictionaryInInsertionOrderEachByItsKind) {
  VDictionary d;
  d.Set("zeta", "1");
  d.Set("alpha", "2");
  d.Set(VNumber(5), VNumber(true));
  d.Set("zeta", "3");  // replaces the value, keeps the first place
  d.Set("n", VNumber(-1LL));
  d.Set("f", VNumber(1.5));  // a double has no wire form: the key is written alone
  CVelmarBufferWriter w;
  w.Write(d);
  // pack('>I', 5) + S(b'zeta') + S(b'3') + S(b'alpha') + S(b'2') + pack('>i', 5) +
  // pack('>?', True) + S(b'n') + pack('>q', -1) + S(b'f'), S(x) = pack('>I', len(x)) + x
  const Bytes golden = {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x7a, 0x65, 0x74,
                        0x61, 0x00, 0x00, 0x00, 0x01, 0x33, 0x00, 0x00, 0x00, 0x05, 0x61,
                        0x6c, 0x70, 0x68, 0x61, 0x00, 0x00, 0x00, 0x01, 0x32, 0x00, 0x00,
                        0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x6e, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x66};
  EXPECT_EQ(ToBytes(w.GetString()), golden);
}

TEST(VelmarWire, ArrayElementsByKindAndWhatHasNoWireForm) {
  InnerRecord inner;
  inner.llId = 9;
  inner.szTag = "in";
  inner.bOn = true;
  VArray sub;
  sub.Add("q");
  VDictionary dict;
  dict.Set("k", "v");
  VStringBuilder builder("not a record");

  VArray a;
  a.Add("a");
  a.Add(VNumber(static_cast<unsigned char>(200)));
  a.Add(VNumber(2.5));                                            // no bytes
  a.Add(VData(reinterpret_cast<const unsigned char*>("zz"), 2));  // no bytes
  a.Add(sub);
  a.Add(dict);
  a.Add(inner);
  a.Add(&builder, false);  // kind 0 but no record: no bytes
  a.Add(VNumber(0.25f));   // no bytes
  a.Add(VNumber());        // no bytes
  CVelmarBufferWriter w;
  w.Write(a);
  // pack('>I', 10) + S(b'a') + pack('>B', 200) + pack('>I', 1) + S(b'q') + pack('>I', 1) +
  // S(b'k') + S(b'v') + pack('>q', 9) + S(b'in') + pack('>?', True)
  const Bytes golden = {0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x61, 0xc8, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x71, 0x00, 0x00, 0x00, 0x01, 0x00,
                        0x00, 0x00, 0x01, 0x6b, 0x00, 0x00, 0x00, 0x01, 0x76, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x69, 0x6e, 0x01};
  EXPECT_EQ(ToBytes(w.GetString()), golden);
  EXPECT_EQ(a.Count(), 10);  // the count still counts what wrote nothing
}

TEST(VelmarWire, NullElementsAndRecordsWriteNothing) {
  CVelmarBufferWriter w;
  w.Write(static_cast<const VObject*>(nullptr));
  w.Write(static_cast<const _tagVelmarBufferBase*>(nullptr));
  w.WriteRecord(nullptr);
  EXPECT_EQ(w.GetString().GetLength(), 0);
}

TEST(VelmarWire, HooksRunForTopAndNestedRecords) {
  BranchNode node;
  node.iNodeType = 2;
  node.stLeaf.iNodeType = 1;
  node.stLeaf.szLeaf = "L";
  VString out;
  node.Encode(out);
  // pack('>i', 2) + pack('>i', 1) + S(b'L')
  EXPECT_EQ(ToBytes(out), (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0x4c}));
  BranchNode back;
  back.Decode(out);
  EXPECT_EQ(back.iNodeType, 2);
  EXPECT_EQ(back.stLeaf.iNodeType, 1);
  EXPECT_STREQ(back.stLeaf.szLeaf.c_str(), "L");
}

TEST(VelmarWire, EncodeIntoBufferNeedsOneByteMoreThanTheEncoding) {
  OuterRecord rec;
  rec.iCode = 7;
  rec.szName = "ab";
  VString expected;
  rec.Encode(expected);
  const int n = expected.GetLength();
  ASSERT_EQ(n, 4 + 8 + 4 + 1 + 4 + 2);

  std::vector<char> buffer(64, '#');
  int length = n;
  EXPECT_EQ(rec.Encode(buffer.data(), length), 0);
  EXPECT_EQ(length, n);
  EXPECT_EQ(buffer[0], '#');

  length = n + 1;
  EXPECT_EQ(rec.Encode(buffer.data(), length), 1);
  EXPECT_EQ(length, n);
  EXPECT_EQ(std::string(buffer.data(), n), std::string(expected.data(), n));
  EXPECT_EQ(buffer[n], '#');

  length = 100;
  EXPECT_EQ(rec.Encode(nullptr, length), 0);
  EXPECT_EQ(length, 100);
}

TEST(VelmarWire, EncodeReplacesThePreviousContent) {
  OuterRecord rec;
  VString out("old content");
  rec.Encode(out);
  EXPECT_EQ(out.GetLength(), 4 + 8 + 4 + 1 + 4);
}

// ---- lenient decoding ----

TEST(VelmarDecode, NullDataFailsAndEmptyInputKeepsAllButStrings) {
  FullRecord rec;
  EXPECT_FALSE(rec.Decode(nullptr, 10));
  EXPECT_STREQ(rec.szB.c_str(), "dflt");

  const char none = 0;
  EXPECT_TRUE(rec.Decode(&none, 0));
  EXPECT_EQ(rec.iA, 11);
  EXPECT_STREQ(rec.szB.c_str(), "");
  EXPECT_EQ(rec.llC, 22);
  EXPECT_TRUE(rec.bD);
  ASSERT_EQ(rec.names.Count(), 1);
  EXPECT_STREQ(rec.names.CStringAtIndex(0), "keep");
  EXPECT_EQ(rec.dict.Count(), 1);
  EXPECT_EQ(rec.iE, 33);

  FullRecord negative;
  EXPECT_TRUE(negative.Decode("abcd", -5));
  EXPECT_EQ(negative.iA, 11);
}

TEST(VelmarDecode, TruncatedPrefixesOfAFullEncoding) {
  FullRecord src;
  src.iA = 1;
  src.szB = "bb";
  src.llC = 3;
  src.bD = false;
  src.names.RemoveAll();
  src.names.Add("n1");
  src.dict.RemoveAll();
  src.dict.Set("k", "v");
  src.iE = 5;
  VString all;
  src.Encode(all);
  // iA 0..4, szB 4..10, llC 10..18, bD 18, names 19..29, dict 29..43, iE 43..47
  ASSERT_EQ(all.GetLength(), 47);

  struct Case {
    int cut;
    int iA;
    const char* szB;
    long long llC;
    bool bD;
    const char* firstName;
    const char* dictK0;  // value of "k0" (the default pair), null when replaced
    int iE;
  };
  const Case cases[] = {
      {0, 11, "", 22, true, "keep", "v0", 33},
      {2, 0, "", 22, true, "keep", "v0", 33},  // 00 00, then zeros for the missing bytes
      {4, 1, "", 22, true, "keep", "v0", 33},
      // The string claims more than remains; the 64-bit field then takes the byte 'b'.
      {9, 1, "", 0x6200000000000000LL, true, "keep", "v0", 33},
      {10, 1, "bb", 22, true, "keep", "v0", 33},
      {14, 1, "bb", 0, true, "keep", "v0", 33},  // 00 00 00 00 then zeros
      {18, 1, "bb", 3, true, "keep", "v0", 33},
      {19, 1, "bb", 3, false, "keep", "v0", 33},
      {23, 1, "bb", 3, false, "keep", "v0", 33},  // the list count ends the input
      {29, 1, "bb", 3, false, "n1", "v0", 33},
      {33, 1, "bb", 3, false, "n1", "v0", 33},  // the dictionary count ends the input
      {43, 1, "bb", 3, false, "n1", nullptr, 33},
      {47, 1, "bb", 3, false, "n1", nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    FullRecord rec;
    EXPECT_TRUE(rec.Decode(all.data(), c.cut));
    EXPECT_EQ(rec.iA, c.iA);
    EXPECT_STREQ(rec.szB.c_str(), c.szB);
    EXPECT_EQ(rec.llC, c.llC);
    EXPECT_EQ(rec.bD, c.bD);
    EXPECT_STREQ(rec.names.CStringAtIndex(0), c.firstName);
    if (c.dictK0 == nullptr) {
      EXPECT_EQ(rec.dict.ObjectForKey("k0"), nullptr);
      EXPECT_STREQ(rec.dict.CStringForKey("k"), "v");
    } else {
      EXPECT_STREQ(rec.dict.CStringForKey("k0"), c.dictK0);
    }
    EXPECT_EQ(rec.iE, c.iE);
  }
}

TEST(VelmarDecode, ShortFixedWidthReadTakesWhatRemainsThenZerosAndEndsTheInput) {
  IntStringIntRecord rec;
  const Bytes input = {0x00, 0x00, 0x01};
  rec.Decode(FromBytes(input));
  EXPECT_EQ(rec.iFirst, 0x100);
  EXPECT_STREQ(rec.szMiddle.c_str(), "");
  EXPECT_EQ(rec.iLast, -1);

  CVelmarBufferReader r(reinterpret_cast<const char*>(input.data()), 3);
  long long v = 0;
  r.Read(v);
  EXPECT_EQ(v, 0x0000010000000000LL);
  EXPECT_TRUE(r.IsEnd());
  int after = 42;
  r.Read(after);
  EXPECT_EQ(after, 42);
}

TEST(VelmarDecode, OverlongStringIsEmptyAndTheNextFieldFollowsItsCount) {
  // pack('>iIi', 5, 100, 9)
  const Bytes input = {0, 0, 0, 5, 0, 0, 0, 100, 0, 0, 0, 9};
  IntStringIntRecord rec;
  EXPECT_TRUE(rec.Decode(FromBytes(input)));
  EXPECT_EQ(rec.iFirst, 5);
  EXPECT_STREQ(rec.szMiddle.c_str(), "");
  EXPECT_EQ(rec.iLast, 9);

  // A negative count is no string either: pack('>iii', 5, -1, 9)
  const Bytes negative = {0, 0, 0, 5, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 9};
  IntStringIntRecord rec2;
  rec2.Decode(FromBytes(negative));
  EXPECT_STREQ(rec2.szMiddle.c_str(), "");
  EXPECT_EQ(rec2.iLast, 9);
}

TEST(VelmarDecode, CollectionCounts) {
  ArrayRecord arr;
  arr.list.Add("old");
  // A count of 0 followed by more input empties the list.
  arr.Decode(FromBytes({0, 0, 0, 0, 0xAA}));
  EXPECT_EQ(arr.list.Count(), 0);

  // A count larger than the strings present is filled up with empty strings:
  // pack('>II', 3, 1) + b'a'
  arr.Decode(FromBytes({0, 0, 0, 3, 0, 0, 0, 1, 0x61}));
  ASSERT_EQ(arr.list.Count(), 3);
  EXPECT_STREQ(arr.list.CStringAtIndex(0), "a");
  EXPECT_STREQ(arr.list.CStringAtIndex(1), "");
  EXPECT_STREQ(arr.list.CStringAtIndex(2), "");

  // Pairs beyond the end are empty keys with empty values, all in one pair:
  // pack('>I', 4) + S(b'k') + S(b'v')
  DictRecord dict;
  dict.map.Set("old", "x");
  dict.Decode(FromBytes({0, 0, 0, 4, 0, 0, 0, 1, 0x6b, 0, 0, 0, 1, 0x76}));
  ASSERT_EQ(dict.map.Count(), 2);
  EXPECT_STREQ(dict.map.CStringKeyAt(0), "k");
  EXPECT_STREQ(dict.map.CStringForKey("k"), "v");
  EXPECT_STREQ(dict.map.CStringKeyAt(1), "");
  EXPECT_STREQ(dict.map.CStringForKey(""), "");
  EXPECT_EQ(dict.map.ObjectForKey("old"), nullptr);

  // A key read again replaces the earlier value.
  // pack('>I', 2) + S(b'k') + S(b'1') + S(b'k') + S(b'2')
  dict.Decode(FromBytes(
      {0, 0, 0, 2, 0, 0, 0, 1, 0x6b, 0, 0, 0, 1, 0x31, 0, 0, 0, 1, 0x6b, 0, 0, 0, 1, 0x32}));
  ASSERT_EQ(dict.map.Count(), 1);
  EXPECT_STREQ(dict.map.CStringForKey("k"), "2");
}

TEST(VelmarDecode, HostileCountsFinishAtOnceWithBoundedMemory) {
  // A 4-byte input claiming 0x7FFFFFFF strings: the count ends the input.
  const Bytes claim = {0x7f, 0xff, 0xff, 0xff};
  ArrayRecord arr;
  arr.list.Add("keep");
  arr.Decode(FromBytes(claim));
  ASSERT_EQ(arr.list.Count(), 1);
  EXPECT_STREQ(arr.list.CStringAtIndex(0), "keep");

  // With 64 bytes behind the claim, the list stays within the reader's small fixed bound.
  Bytes longer = claim;
  longer.resize(4 + 64, 0x01);
  arr.Decode(FromBytes(longer));
  EXPECT_GT(arr.list.Count(), 0);
  EXPECT_LE(arr.list.Count(), 1024);

  DictRecord dict;
  dict.Decode(FromBytes(longer));
  EXPECT_LE(dict.map.Count(), 64);

  // A negative count reads nothing but still empties the collection.
  Bytes negative = {0x80, 0x00, 0x00, 0x00, 0x00};
  arr.Decode(FromBytes(negative));
  EXPECT_EQ(arr.list.Count(), 0);
}

TEST(VelmarDecode, RecordCopyKeepsTheRootFields) {
  OuterRecord a;
  a.SetOwned(true);
  OuterRecord b(a);
  EXPECT_EQ(b.GetKind(), kVObjectRecord);
  EXPECT_TRUE(b.IsOwned());
  OuterRecord c;
  c = a;
  EXPECT_TRUE(c.IsOwned());
  // Records compare by identity only.
  EXPECT_TRUE(a.IsEqual(&a));
  EXPECT_FALSE(a.IsEqual(&b));
}

// The reader works over the caller's bytes in place: an exactly sized block with no
// terminator (ASan reports any byte read past it), and the decoded strings are the record's
// own, unaffected when the block is overwritten afterwards.
TEST(VelmarDecode, ReaderOverInputItDoesNotOwn) {
  const unsigned char wire[] = {
      0x00, 0x00, 0x00, 0x07,  // iFirst = 7
      0x00, 0x00, 0x00, 0x02,  // szMiddle: count 2
      0x61, 0x62,              //   "ab"
      0x00, 0x00, 0x01, 0x02,  // iLast = 258
  };
  std::unique_ptr<char[]> block(new char[sizeof wire]);
  std::memcpy(block.get(), wire, sizeof wire);
  IntStringIntRecord rec;
  ASSERT_TRUE(rec.Decode(block.get(), static_cast<int>(sizeof wire)));
  std::memset(block.get(), 0x7F, sizeof wire);
  block.reset();
  EXPECT_EQ(rec.iFirst, 7);
  EXPECT_STREQ(rec.szMiddle.c_str(), "ab");
  EXPECT_EQ(rec.szMiddle.GetLength(), 2);
  EXPECT_EQ(rec.iLast, 258);

  // A reader made from a string reads the same way, and a short last field still ends it.
  const VString in(reinterpret_cast<const char*>(wire), 12);
  CVelmarBufferReader r(in);
  int first = 0;
  VString middle;
  int last = -1;
  r.Read(first);
  r.Read(middle);
  r.Read(last);
  EXPECT_EQ(first, 7);
  EXPECT_STREQ(middle.c_str(), "ab");
  EXPECT_EQ(last, 0x00000000);
  EXPECT_TRUE(r.IsEnd());
}

// Decoding a record from one of its own strings, or an array from one of its own elements:
// the target is overwritten or freed while the input is still being read, and the result is
// still that of the bytes given.
TEST(VelmarDecode, InputHeldByTheTargetBeingDecoded) {
  IntStringIntRecord source;
  source.iFirst = 1;
  source.szMiddle = "a middle string longer than the first block of a string, 64 bytes";
  source.iLast = 2;
  VString encoding;
  source.Encode(encoding);

  for (bool fromPointer : {false, true}) {
    SCOPED_TRACE(fromPointer ? "pointer and length" : "string");
    IntStringIntRecord rec;
    rec.szMiddle = encoding;
    if (fromPointer) {
      ASSERT_TRUE(rec.Decode(rec.szMiddle.data(), rec.szMiddle.GetLength()));
    } else {
      ASSERT_TRUE(rec.Decode(rec.szMiddle));
    }
    EXPECT_EQ(rec.iFirst, 1);
    EXPECT_STREQ(rec.szMiddle.c_str(), source.szMiddle.c_str());
    EXPECT_EQ(rec.iLast, 2);
  }

  ArrayRecord list;
  list.list.Add("first element");
  list.list.Add("second");
  VString listEncoding;
  list.Encode(listEncoding);
  ArrayRecord rec;
  rec.list.Add(listEncoding);
  ASSERT_TRUE(rec.Decode(rec.list.VStringAtIndex(0)));
  ASSERT_EQ(rec.list.Count(), 2);
  EXPECT_STREQ(rec.list.CStringAtIndex(0), "first element");
  EXPECT_STREQ(rec.list.CStringAtIndex(1), "second");

  DictRecord dict;
  dict.map.Set("key", VString("value"));
  VString dictEncoding;
  dict.Encode(dictEncoding);
  DictRecord drec;
  drec.map.Set("holder", dictEncoding);
  const VObject* holder = drec.map.ObjectForKey("holder");
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(drec.Decode(*static_cast<const VString*>(holder)));
  ASSERT_EQ(drec.map.Count(), 1);
  const VObject* value = drec.map.ObjectForKey("key");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<const VString*>(value)->c_str(), "value");
}
