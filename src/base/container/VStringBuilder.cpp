/*
 * Collects text in one VData block, enlarging it ahead of need so that repeated appends seldom
 * have to grow it. Appending first asks Reserve for room and then copies the bytes to the end;
 * when Reserve refuses, the text is dropped silently and the builder stays as it was. C texts that
 * may point into the builder's own block are set aside before that block is replaced.
 */
#include "base/container/VStringBuilder.h"

#include <cstring>
#include <limits>
#include <string>

namespace VBase {

namespace {

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

}  // namespace

VStringBuilder::VStringBuilder() : VObject(kVObjectRecord) {}

VStringBuilder::VStringBuilder(const char* text) : VObject(kVObjectRecord) {
  if (text != nullptr) Append(text);
}

VStringBuilder::VStringBuilder(const VString& s) : VObject(kVObjectRecord) { Append(s); }

VStringBuilder::VStringBuilder(const VString* s) : VObject(kVObjectRecord) {
  if (s != nullptr) Append(*s);
}

VStringBuilder::VStringBuilder(const VStringBuilder* other) : VObject(kVObjectRecord) {
  if (other != nullptr && other->ToString() != nullptr) Append(other->ToString());
}

VStringBuilder::VStringBuilder(const VStringBuilder& other)
    : VObject(other), m_buffer(other.m_buffer) {}

VStringBuilder::~VStringBuilder() = default;

// Uses the pointer constructor, which appends the text anew: the clone starts not owned and ends
// at the first zero byte, whereas the copy constructor takes over the owned flag and the whole
// buffer.
VObject* VStringBuilder::Clone() const { return new VStringBuilder(this); }

bool VStringBuilder::IsEqual(const VObject* other) const {
  const VStringBuilder* b = dynamic_cast<const VStringBuilder*>(other);
  if (b == nullptr) return false;
  const char* mine = ToString();
  const char* theirs = b->ToString();
  // Two builders without a block are equal, but one without a block differs from one holding an
  // empty text.
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  return std::strcmp(mine, theirs) == 0;
}

bool VStringBuilder::Reserve(long long needed) {
  if (m_buffer.LeftSize() >= needed) return true;
  // Doubles the total, not just the request: 100 bytes needed with 30 in use ask for 260. The long
  // long arithmetic keeps the sum from overflowing before it is compared with the int limit.
  const long long wanted = 2 * (needed + m_buffer.Size());
  if (wanted > std::numeric_limits<int>::max()) {
    // Too large to double: the plain append below grows as far as it can, or refuses.
    return needed + m_buffer.Size() <= std::numeric_limits<int>::max();
  }
  m_buffer.SetCapacity(static_cast<int>(wanted));
  return true;
}

void VStringBuilder::Append(const char* text) {
  if (text == nullptr) return;
  const size_t n = std::strlen(text);
  // The length plus one for the zero byte must still fit an int; a longer text is ignored.
  if (n >= static_cast<size_t>(std::numeric_limits<int>::max())) return;
  // A text taken from our own block would not survive the reservation.
  std::string aside;
  const unsigned char* block = m_buffer.Data();
  if (block != nullptr && Bytes(text) >= block && Bytes(text) < block + m_buffer.Capacity()) {
    aside.assign(text, n);
    text = aside.c_str();
  }
  if (!Reserve(static_cast<long long>(n) + 1)) return;
  m_buffer.Append(Bytes(text), static_cast<int>(n));
}

// Goes by length, so zero bytes inside s are stored too, though readers of ToString as a C string
// stop at the first.
void VStringBuilder::Append(const VString& s) {
  if (!Reserve(s.GetLength())) return;
  m_buffer.Append(Bytes(s.data()), s.GetLength());
}

void VStringBuilder::Append(const VString* s) {
  if (s != nullptr) Append(*s);
}

void VStringBuilder::Clear() { m_buffer.Clear(); }

VStringBuilder& VStringBuilder::operator=(const VString& s) {
  Clear();
  Append(s);
  return *this;
}

VStringBuilder& VStringBuilder::operator=(const char* text) {
  // Clearing frees the block, so a text taken from it is saved first.
  std::string aside(text != nullptr ? text : "");
  Clear();
  if (text != nullptr) Append(aside.c_str());
  return *this;
}

// Replaces only the text; the root's kind and owned flag stay as they were.
VStringBuilder& VStringBuilder::operator=(const VStringBuilder& other) {
  if (&other == this) return *this;  // clearing first would lose our own text
  Clear();
  m_buffer = other.m_buffer;
  return *this;
}

VStringBuilder& VStringBuilder::operator+=(const VString& s) {
  Append(s);
  return *this;
}

VStringBuilder& VStringBuilder::operator+=(const char* text) {
  Append(text);
  return *this;
}

// Points into the live block, so a later append, assignment or Clear can leave the pointer
// dangling.
const char* VStringBuilder::ToString() const {
  return reinterpret_cast<const char*>(m_buffer.Data());
}

}  // namespace VBase
