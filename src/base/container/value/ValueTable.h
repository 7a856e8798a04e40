#pragma once

// The entry table behind array and object values and the iterators' position objects. Not
// part of the exported surface: the exported classes only hold pointers to these.

#include <map>
#include <string>

#include "base/container/value/Value.h"

namespace VBase {

// An entry's key: an index (arrays) or an owned copy of a member name (objects). Index keys
// sort by number and name keys byte by byte; a table never mixes the two, but the order is
// total anyway (indices first).
class ValueKey {
 public:
  explicit ValueKey(int index) : m_index(index), m_isName(false) {}
  explicit ValueKey(const char* name) : m_index(-1), m_name(name), m_isName(true) {}

  bool IsName() const { return m_isName; }
  int Index() const { return m_index; }
  const char* Name() const { return m_name.c_str(); }

  bool operator<(const ValueKey& other) const {
    if (m_isName != other.m_isName) return !m_isName;
    if (!m_isName) return m_index < other.m_index;
    // std::string compares like memcmp: byte by byte, as unsigned values.
    return m_name.compare(other.m_name) < 0;
  }
  bool operator==(const ValueKey& other) const {
    return m_isName == other.m_isName && m_index == other.m_index && m_name == other.m_name;
  }

 private:
  int m_index;
  std::string m_name;
  bool m_isName;
};

struct ValueTable {
  using Entries = std::map<ValueKey, Value>;
  Entries entries;
};

// A place in one entry table, or no place at all (m_table null).
class ValueIteratorBaseImpl {
 public:
  ValueIteratorBaseImpl() : m_table(nullptr) {}
  ValueIteratorBaseImpl(ValueTable* table, ValueTable::Entries::iterator position)
      : m_table(table), m_position(position) {}
  virtual ~ValueIteratorBaseImpl() = default;

  virtual ValueIteratorBaseImpl* Clone() const { return new ValueIteratorBaseImpl(*this); }

  bool HasPosition() const { return m_table != nullptr; }
  // True when the place is an entry (not past the last one).
  bool AtEntry() const { return m_table != nullptr && m_position != m_table->entries.end(); }

  ValueTable* m_table;
  ValueTable::Entries::iterator m_position;
};

class ValueConstIteratorImpl : public ValueIteratorBaseImpl {
 public:
  using ValueIteratorBaseImpl::ValueIteratorBaseImpl;
  ValueConstIteratorImpl* Clone() const override { return new ValueConstIteratorImpl(*this); }
};

class ValueIteratorImpl : public ValueIteratorBaseImpl {
 public:
  using ValueIteratorBaseImpl::ValueIteratorBaseImpl;
  ValueIteratorImpl* Clone() const override { return new ValueIteratorImpl(*this); }
};

// A string value holding a copy of text as it is, also when it reads as a number (where
// Value(const char*) would give the number): for list parts that must stay texts. A null text
// gives a string value without text.
Value MakeStringValue(const char* text);

// A null value owned by the calling thread, handed out where a writable reference is owed but
// no entry exists (an index on a value that cannot hold entries, an iterator without a place).
// It is reset on every use, so writes to it are dropped.
Value& ScratchNullValue();

}  // namespace VBase
