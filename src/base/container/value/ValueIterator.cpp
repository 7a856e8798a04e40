/*
 * Walks the entries of an array or object value and hands out their values and keys, through a
 * read-only and a writable iterator built on one base. The base owns a position object and does
 * the reading and moving on the table position stored there; the derived classes narrow return
 * types and add the postfix steps. Access first asks the position object whether it stands on an
 * entry, so an empty or past-the-end iterator yields a fallback instead of touching the table. The
 * position points to the table without owning it, so the table has to outlive any use of the
 * iterator.
 */
#include "base/container/value/ValueIterator.h"

#include "base/container/value/Value.h"
#include "base/container/value/ValueTable.h"

namespace VBase {

ValueIteratorBase::ValueIteratorBase() : m_impl(new ValueIteratorBaseImpl) {}

// A null impl is replaced by an empty position object, which lets the other methods use m_impl
// without a null check.
ValueIteratorBase::ValueIteratorBase(ValueIteratorBaseImpl* impl)
    : m_impl(impl != nullptr ? impl : new ValueIteratorBaseImpl) {}

ValueIteratorBase::ValueIteratorBase(const ValueIteratorBase& other)
    : m_impl(other.m_impl->Clone()) {}

ValueIteratorBase& ValueIteratorBase::operator=(const ValueIteratorBase& other) {
  if (this != &other) {
    // Cloning comes before the delete, so this iterator keeps its old position if the allocation
    // throws. Clone is virtual and preserves the concrete type of other's position object.
    ValueIteratorBaseImpl* copy = other.m_impl->Clone();
    delete m_impl;
    m_impl = copy;
  }
  return *this;
}

ValueIteratorBase::~ValueIteratorBase() { delete m_impl; }

bool ValueIteratorBase::operator==(const ValueIteratorBase& other) const {
  const ValueIteratorBaseImpl& a = *m_impl;
  const ValueIteratorBaseImpl& b = *other.m_impl;
  if (!a.HasPosition() || !b.HasPosition()) return a.HasPosition() == b.HasPosition();
  // The tables are compared first because iterators of different maps must not be compared with
  // each other.
  return a.m_table == b.m_table && a.m_position == b.m_position;
}

bool ValueIteratorBase::operator!=(const ValueIteratorBase& other) const {
  return !(*this == other);
}

int ValueIteratorBase::DistanceTo(const ValueIteratorBase& other) const {
  const ValueIteratorBaseImpl& a = *m_impl;
  const ValueIteratorBaseImpl& b = *other.m_impl;
  if (!a.HasPosition() || !b.HasPosition() || a.m_table != b.m_table) return 0;
  // Walk forward from this place; when the end comes first, other lies before this one.
  // Either walk stops at the table's end, so a stray pair never runs off the table.
  const auto end = a.m_table->entries.end();
  // In a table of three entries, going from the first to the third returns 2 here. The other way
  // round, this walk reaches the end without a match and the second one returns -2. The match is
  // tested before the end, so a past-the-end position can be the target too.
  int count = 0;
  for (auto it = a.m_position;; ++it, ++count) {
    if (it == b.m_position) return count;
    if (it == end) break;
  }
  count = 0;
  for (auto it = b.m_position;; ++it, ++count) {
    if (it == a.m_position) return -count;
    if (it == end) break;
  }
  return 0;
}

ValueIteratorBase& ValueIteratorBase::operator--() {
  // Decrementing a map's begin iterator is undefined. A past-the-end position passes this test and
  // moves to the last entry, except in an empty table, where begin and end are the same.
  if (m_impl->HasPosition() && m_impl->m_position != m_impl->m_table->entries.begin()) {
    --m_impl->m_position;
  }
  return *this;
}

ValueIteratorBase& ValueIteratorBase::operator++() {
  if (m_impl->AtEntry()) ++m_impl->m_position;
  return *this;
}

const Value& ValueIteratorBase::operator*() const {
  return m_impl->AtEntry() ? m_impl->m_position->second : Value::Null;
}

Value ValueIteratorBase::GetKey() const {
  if (!m_impl->AtEntry()) return Value();
  const ValueKey& key = m_impl->m_position->first;
  return key.IsName() ? Value(key.Name()) : Value(key.Index());
}

int ValueIteratorBase::GetIndex() const {
  if (!m_impl->AtEntry()) return 0;
  const ValueKey& key = m_impl->m_position->first;
  return key.IsName() ? -1 : key.Index();
}

const char* ValueIteratorBase::GetMemberName() const {
  if (!m_impl->AtEntry()) return nullptr;
  const ValueKey& key = m_impl->m_position->first;
  // The name points into the key held by the table, so it is valid only while that entry exists.
  return key.IsName() ? key.Name() : "";
}

ValueIteratorBase* ValueIteratorBase::Clone() const { return new ValueIteratorBase(*this); }

// ValueConstIterator

ValueConstIterator::ValueConstIterator() : ValueIteratorBase(new ValueConstIteratorImpl) {}

ValueConstIterator::ValueConstIterator(ValueIteratorBaseImpl* impl) : ValueIteratorBase(impl) {}

// The defaulted copy still duplicates the position, because the base copy constructor clones it.
ValueConstIterator::ValueConstIterator(const ValueConstIterator& other) = default;

ValueConstIterator& ValueConstIterator::operator=(const ValueConstIterator& other) = default;

ValueConstIterator::~ValueConstIterator() = default;

ValueConstIterator& ValueConstIterator::operator--() {
  ValueIteratorBase::operator--();
  return *this;
}

ValueConstIterator& ValueConstIterator::operator++() {
  ValueIteratorBase::operator++();
  return *this;
}

ValueConstIterator ValueConstIterator::operator--(int) {
  ValueConstIterator before(*this);
  --*this;
  return before;
}

// The copy has its own position object, so advancing this iterator leaves it behind. That costs a
// heap allocation which the prefix form avoids.
ValueConstIterator ValueConstIterator::operator++(int) {
  ValueConstIterator before(*this);
  ++*this;
  return before;
}

const Value& ValueConstIterator::operator*() const { return ValueIteratorBase::operator*(); }

ValueConstIterator* ValueConstIterator::Clone() const { return new ValueConstIterator(*this); }

// ValueIterator

ValueIterator::ValueIterator() : ValueIteratorBase(new ValueIteratorImpl) {}

ValueIterator::ValueIterator(ValueIteratorBaseImpl* impl) : ValueIteratorBase(impl) {}

ValueIterator::ValueIterator(const ValueIterator& other) = default;

ValueIterator& ValueIterator::operator=(const ValueIterator& other) = default;

ValueIterator::~ValueIterator() = default;

ValueIterator& ValueIterator::operator--() {
  ValueIteratorBase::operator--();
  return *this;
}

ValueIterator& ValueIterator::operator++() {
  ValueIteratorBase::operator++();
  return *this;
}

ValueIterator ValueIterator::operator--(int) {
  ValueIterator before(*this);
  --*this;
  return before;
}

ValueIterator ValueIterator::operator++(int) {
  ValueIterator before(*this);
  ++*this;
  return before;
}

// The reference leads into the table itself, so assigning through it changes the stored entry.
Value& ValueIterator::operator*() const {
  return m_impl->AtEntry() ? m_impl->m_position->second : ScratchNullValue();
}

ValueIterator* ValueIterator::Clone() const { return new ValueIterator(*this); }

}  // namespace VBase
