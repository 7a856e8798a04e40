#include "base/container/VelmarBuffer.h"

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace VBase {

namespace {

// A string list reads at least this many elements of its count, whatever the input holds.
constexpr int kMinElementsHonoured = 1024;
// The writer's first block.
constexpr int kWriterBlock = 512;

}  // namespace

// ---- records ----

_tagVelmarBufferBase::_tagVelmarBufferBase() : VObject(kVObjectRecord) {}

_tagVelmarBufferBase::_tagVelmarBufferBase(const _tagVelmarBufferBase& other) : VObject(other) {}

_tagVelmarBufferBase& _tagVelmarBufferBase::operator=(const _tagVelmarBufferBase& other) {
  VObject::operator=(other);
  return *this;
}

_tagVelmarBufferBase::~_tagVelmarBufferBase() = default;

bool _tagVelmarBufferBase::Encode(VString& out) const { return encode(out); }

int _tagVelmarBufferBase::Encode(char* buffer, int& length) const {
  return encode(buffer, length) ? 1 : 0;
}

bool _tagVelmarBufferBase::Decode(const char* data, int length) { return decode(data, length); }

bool _tagVelmarBufferBase::Decode(const VString& in) { return decode(in); }

bool _tagVelmarBufferBase::encode(char* buffer, int& length) const {
  if (buffer == nullptr) return false;
  VString bytes;
  encode(bytes);
  const int n = bytes.GetLength();
  // The buffer must be strictly larger than the encoding.
  if (n >= length) return false;
  if (n > 0) std::memcpy(buffer, bytes.data(), n);
  length = n;
  return true;
}

bool _tagVelmarBufferBase::encode(VString& out) const {
  CVelmarBufferWriter writer;
  BeforeEncode(writer);
  WriteTo(writer);
  writer.TakeString(out);
  return true;
}

bool _tagVelmarBufferBase::decode(const VString& in) {
  CVelmarBufferReader reader(in);
  BeforeDecode(reader);
  ReadFrom(reader);
  return true;
}

bool _tagVelmarBufferBase::decode(const char* data, int length) {
  if (data == nullptr) return false;
  CVelmarBufferReader reader(data, length);
  BeforeDecode(reader);
  ReadFrom(reader);
  return true;
}

void _tagVelmarBufferBase::BeforeEncode(CVelmarBufferWriter&) const {}

void _tagVelmarBufferBase::BeforeDecode(CVelmarBufferReader&) {}

// ---- writer ----
//
// Field        bytes
// bool         1: 1 or 0
// byte         1
// int, uint    4, big-endian (two's complement)
// long long    8, big-endian (two's complement)
// string       count n (4, big-endian), then the n bytes
// array        count (4), then each element by its kind
// dictionary   count (4), then key, value, key, value ... by their kinds
// record       its fields, no count or length

// One block up front that holds a typical record whole, instead of a chain of doublings.
CVelmarBufferWriter::CVelmarBufferWriter() : m_data(VString::ReservedBlock{kWriterBlock}) {}

void CVelmarBufferWriter::TakeString(VString& out) { out.m_buffer.Swap(m_data.m_buffer); }

template <int N>
void CVelmarBufferWriter::WriteFixed(const unsigned char (&bytes)[N]) {
  VData& d = m_data.m_buffer;
  // Strictly less: the zero byte after the content must still fit.
  if (d.m_data != nullptr && N < d.m_capacity - d.m_size) {
    std::memcpy(d.m_data + d.m_size, bytes, N);
    d.m_size += N;
  } else {
    d.Append(bytes, N);
  }
}

CVelmarBufferWriter::~CVelmarBufferWriter() = default;

void CVelmarBufferWriter::WriteBytes(const unsigned char* bytes, int len) {
  if (bytes == nullptr || len <= 0) return;
  VData& d = m_data.m_buffer;
  // Without growth even bytes of the writer's own string lie wholly before the end they are
  // copied to: a plain copy in place.
  if (d.m_data != nullptr && len < d.m_capacity - d.m_size) {
    std::memcpy(d.m_data + d.m_size, bytes, static_cast<size_t>(len));
    d.m_size += len;
  } else {
    d.Append(bytes, len);
  }
}

void CVelmarBufferWriter::Write(bool value) {
  const unsigned char b[1] = {static_cast<unsigned char>(value ? 1 : 0)};
  WriteFixed(b);
}

void CVelmarBufferWriter::Write(unsigned char value) {
  const unsigned char b[1] = {value};
  WriteFixed(b);
}

void CVelmarBufferWriter::Write(int value) { Write(static_cast<unsigned int>(value)); }

void CVelmarBufferWriter::Write(unsigned int value) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  WriteFixed(b);
}

void CVelmarBufferWriter::Write(long long value) {
  const unsigned long long v = static_cast<unsigned long long>(value);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  WriteFixed(b);
}

void CVelmarBufferWriter::Write(const VString& value) {
  Write(value.GetLength());
  WriteBytes(reinterpret_cast<const unsigned char*>(value.data()), value.GetLength());
}

void CVelmarBufferWriter::Write(const VArray& value) {
  Write(value.Count());
  for (int i = 0; i < value.Count(); ++i) Write(value.ObjectAtIndex(i));
}

void CVelmarBufferWriter::Write(const VDictionary& value) {
  Write(value.Count());
  for (int i = 0; i < value.Count(); ++i) {
    const VObject* key = value.KeyAt(i);
    Write(key);
    Write(static_cast<const VObject*>(value.ObjectForKey(key)));
  }
}

void CVelmarBufferWriter::Write(const VObject* value) {
  if (value == nullptr) return;
  switch (value->GetKind()) {
    case kVObjectRecord:
      // A VStringBuilder has kind 0 too but is no record: it writes nothing.
      WriteRecord(dynamic_cast<const _tagVelmarBufferBase*>(value));
      break;
    case kVObjectString:
      // Nearly every element is a plain string: its exact type is checked first, which costs
      // far less than the cast that also finds types derived from it.
      if (typeid(*value) == typeid(VString)) {
        Write(*static_cast<const VString*>(value));
      } else if (const VString* s = dynamic_cast<const VString*>(value)) {
        Write(*s);
      }
      break;
    case kVObjectNumber:
      if (const VNumber* n = dynamic_cast<const VNumber*>(value)) {
        switch (n->GetType()) {
          case VNumber::TypeBool:
            Write(n->BoolValue());
            break;
          case VNumber::TypeByte:
            Write(n->ByteValue());
            break;
          case VNumber::TypeInt:
            Write(n->IntValue());
            break;
          case VNumber::TypeLongLong:
            Write(n->LongLongValue());
            break;
          default:  // float, double and null numbers have no wire form
            break;
        }
      }
      break;
    case kVObjectArray:
      if (const VArray* a = dynamic_cast<const VArray*>(value)) Write(*a);
      break;
    case kVObjectDictionary:
      if (const VDictionary* d = dynamic_cast<const VDictionary*>(value)) Write(*d);
      break;
    default:  // byte buffers have no wire form
      break;
  }
}

void CVelmarBufferWriter::Write(const _tagVelmarBufferBase& record) {
  record.BeforeEncode(*this);
  record.WriteTo(*this);
}

void CVelmarBufferWriter::Write(const _tagVelmarBufferBase* record) { WriteRecord(record); }

void CVelmarBufferWriter::WriteRecord(const _tagVelmarBufferBase* record) {
  if (record != nullptr) Write(*record);
}

// ---- reader ----

CVelmarBufferReader::CVelmarBufferReader(const char* data, int length)
    : m_position(0),
      m_data(data != nullptr && length > 0 ? data : ""),
      m_length(data != nullptr && length > 0 ? length : 0) {}

CVelmarBufferReader::CVelmarBufferReader(const VString& data)
    : m_position(0),
      m_data(data.data() != nullptr ? data.data() : ""),
      m_length(data.GetLength()) {}

CVelmarBufferReader::~CVelmarBufferReader() = default;

int CVelmarBufferReader::GetLeftSize() const {
  const int left = m_length - m_position;
  return left < 0 ? 0 : left;
}

void CVelmarBufferReader::DetachFrom(const void* block, int size) {
  if (!m_copy.empty() || m_length == 0 || block == nullptr || size <= 0) return;
  // std::less gives a total order over unrelated pointers.
  std::less<const char*> less;
  const char* begin = static_cast<const char*>(block);
  const char* end = begin + size;
  if (less(m_data, end) && less(begin, m_data + m_length)) {
    m_copy.assign(m_data, m_length);
    m_data = m_copy.data();
  }
}

void CVelmarBufferReader::DetachFromContainer(bool targetEmpty) {
  // Emptying a container frees every element it owns, and any of them may hold the input.
  if (targetEmpty || !m_copy.empty() || m_length == 0) return;
  m_copy.assign(m_data, m_length);
  m_data = m_copy.data();
}

template <int kWidth>
bool CVelmarBufferReader::ReadBigEndian(unsigned long long& value) {
  if (m_position >= m_length) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data) + m_position;
  const int available = m_length - m_position;
  unsigned long long v = 0;
  if (available >= kWidth) {
    for (int i = 0; i < kWidth; ++i) v = (v << 8) | p[i];
    value = v;
    m_position += kWidth;
    return true;
  }
  // Bytes missing at the end of the input read as zero.
  for (int i = 0; i < kWidth; ++i) v = (v << 8) | (i < available ? p[i] : 0);
  value = v;
  m_position = m_length;
  return true;
}

void CVelmarBufferReader::ReadStringView(const char** bytes, int* len) {
  *bytes = nullptr;
  *len = 0;
  unsigned long long v;
  if (!ReadBigEndian<4>(v)) return;
  const int n = static_cast<int>(static_cast<unsigned int>(v));
  if (IsEnd() || n < 1 || n > m_length - m_position) return;
  *bytes = m_data + m_position;
  *len = n;
  m_position += n;
}

void CVelmarBufferReader::Read(bool& value) {
  unsigned long long v;
  if (ReadBigEndian<1>(v)) value = v != 0;
}

void CVelmarBufferReader::Read(int& value) {
  unsigned long long v;
  if (ReadBigEndian<4>(v)) value = static_cast<int>(static_cast<unsigned int>(v));
}

void CVelmarBufferReader::Read(unsigned int& value) {
  unsigned long long v;
  if (ReadBigEndian<4>(v)) value = static_cast<unsigned int>(v);
}

void CVelmarBufferReader::Read(long long& value) {
  unsigned long long v;
  if (ReadBigEndian<8>(v)) value = static_cast<long long>(v);
}

void CVelmarBufferReader::Read(VString& value) {
  DetachFrom(value.m_buffer.Data(), value.m_buffer.Capacity());
  const char* bytes;
  int n;
  ReadStringView(&bytes, &n);
  if (n == 0) {
    value.Clear();
  } else {
    // Over the string's own block where it is large enough.
    value.assign(bytes, n);
  }
}

void CVelmarBufferReader::Read(_tagVelmarBufferBase& record) {
  record.BeforeDecode(*this);
  record.ReadFrom(*this);
}

void CVelmarBufferReader::Read(_tagVelmarBufferBase* record) {
  if (record != nullptr) Read(*record);
}

void CVelmarBufferReader::Read(VDictionary& value) {
  int count = 0;
  Read(count);
  if (IsEnd()) return;
  DetachFromContainer(value.Count() == 0);
  value.RemoveAll();
  // Every key here is a string read below, and strings match by their text up to the first
  // zero byte (VString::IsEqual). An index on that text finds a repeated key at once, where a
  // scan of the stored pairs would make a long hostile list quadratic.
  std::unordered_map<std::string, int> positions;
  for (int i = 0; i < count; ++i) {
    // Read straight into the objects the dictionary keeps.
    const bool pastEnd = IsEnd();
    const char* bytes;
    int n;
    ReadStringView(&bytes, &n);
    VString* key = new VString(bytes, n);
    ReadStringView(&bytes, &n);
    VString* item = new VString(bytes, n);
    auto inserted = positions.emplace(key->c_str(), value.Count());
    const int index = inserted.second ? -1 : inserted.first->second;
    item->SetOwned(true);
    value.StoreAt(index, key, item);
    // Every pair past the end is an empty key with an empty value: they all land in one
    // pair, so the rest of an oversized count changes nothing.
    if (pastEnd) break;
  }
}

void CVelmarBufferReader::Read(VArray& value) {
  int count = 0;
  Read(count);
  if (IsEnd()) return;
  DetachFromContainer(value.Count() == 0);
  value.RemoveAll();
  // Elements past the end come out as empty strings, but no more elements are made than the
  // input has bytes left, or a small fixed number when that is more: a count the input could
  // never hold is cut there, while a short list's missing elements are all accounted for.
  const int cap = GetLeftSize() > kMinElementsHonoured ? GetLeftSize() : kMinElementsHonoured;
  const int limit = count < cap ? count : cap;
  // Room for the elements at once, bounded by what the input can hold (4 bytes each).
  const int room = GetLeftSize() / 4 + 1;
  if (limit > 0) value.m_items.reserve(static_cast<size_t>(limit < room ? limit : room));
  for (int i = 0; i < limit; ++i) {
    // Made straight from the input, as the element the array keeps.
    const char* bytes;
    int n;
    ReadStringView(&bytes, &n);
    value.Add(new VString(bytes, n), true);
  }
}

}  // namespace VBase
