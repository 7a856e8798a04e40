#pragma once

#include "platform/VornaExport.h"

namespace VBase {

class Value;
class ValueIteratorBaseImpl;

// Common base of the two iterators over a value's entries. Every iterator owns a position
// object: a place in an entry table, or an empty position (the iterators of a value that is
// not an array or object). Copying an iterator clones its position object.
class VORNA_API ValueIteratorBase {
 public:
  virtual ~ValueIteratorBase();

  // Same place in the same table; two iterators without a position are equal.
  virtual bool operator==(const ValueIteratorBase& other) const;
  virtual bool operator!=(const ValueIteratorBase& other) const;
  // The number of increments that bring this iterator to other (0 when neither has a
  // position). When other lies before this iterator in the same table the count is negative;
  // iterators over different tables give 0.
  virtual int DistanceTo(const ValueIteratorBase& other) const;
  // Move to the previous or next entry. Nothing happens without a position, before the first
  // entry or past the last.
  virtual ValueIteratorBase& operator--();
  virtual ValueIteratorBase& operator++();
  // The entry's value; Value::Null without a position (or past the last entry).
  virtual const Value& operator*() const;
  // The key as a new value: an index gives an int, a member name is read like a text given
  // to Value(const char*), so a numeric name comes out as a number. Null without a position.
  virtual Value GetKey() const;
  // The index of an array entry, -1 for an object entry, 0 without a position.
  virtual int GetIndex() const;
  // The name of an object entry, "" for an array entry, null without a position.
  virtual const char* GetMemberName() const;
  // A heap copy that the caller owns.
  virtual ValueIteratorBase* Clone() const;

 protected:
  ValueIteratorBase();
  // Takes ownership of impl.
  explicit ValueIteratorBase(ValueIteratorBaseImpl* impl);
  ValueIteratorBase(const ValueIteratorBase& other);
  ValueIteratorBase& operator=(const ValueIteratorBase& other);

  ValueIteratorBaseImpl* m_impl;
};

// Iterates a value's entries without changing them.
class VORNA_API ValueConstIterator : public ValueIteratorBase {
 public:
  ValueConstIterator();
  ValueConstIterator(const ValueConstIterator& other);
  ValueConstIterator& operator=(const ValueConstIterator& other);
  ~ValueConstIterator() override;

  ValueConstIterator& operator--() override;
  ValueConstIterator& operator++() override;
  ValueConstIterator operator--(int);
  ValueConstIterator operator++(int);
  const Value& operator*() const override;
  ValueConstIterator* Clone() const override;

 private:
  friend class Value;
  explicit ValueConstIterator(ValueIteratorBaseImpl* impl);
};

// Iterates a value's entries; the entries can be changed through it.
class VORNA_API ValueIterator : public ValueIteratorBase {
 public:
  ValueIterator();
  ValueIterator(const ValueIterator& other);
  // Takes over a clone of other's position.
  ValueIterator& operator=(const ValueIterator& other);
  ~ValueIterator() override;

  ValueIterator& operator--() override;
  ValueIterator& operator++() override;
  ValueIterator operator--(int);
  ValueIterator operator++(int);
  // Without a position this is a null value of the calling thread's own, never the shared
  // Value::Null, so that writing through it cannot change what missing lookups return.
  Value& operator*() const override;
  ValueIterator* Clone() const override;

 private:
  friend class Value;
  explicit ValueIterator(ValueIteratorBaseImpl* impl);
};

}  // namespace VBase
