#pragma once

#include "base/container/VData.h"
#include "base/container/VObject.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

// Builds text by appending. It keeps kind 0 but is no record: the record writer tells the two
// apart by run-time type.
class VORNA_API VStringBuilder : public VObject {
 public:
  VStringBuilder();
  explicit VStringBuilder(const char* text);
  explicit VStringBuilder(const VString& s);
  explicit VStringBuilder(const VString* s);
  explicit VStringBuilder(const VStringBuilder* other);
  // Copies the root fields and the buffer; a copy of an empty builder holds no block.
  VStringBuilder(const VStringBuilder& other);
  ~VStringBuilder() override;

  VObject* Clone() const override;
  bool IsEqual(const VObject* other) const override;

  void Append(const char* text);
  void Append(const VString& s);
  void Append(const VString* s);
  void Clear();

  VStringBuilder& operator=(const VString& s);
  VStringBuilder& operator=(const char* text);
  VStringBuilder& operator=(const VStringBuilder& other);
  VStringBuilder& operator+=(const VString& s);
  VStringBuilder& operator+=(const char* text);

  // The text built so far; null only for a builder without a block.
  const char* ToString() const;

 private:
  // Makes sure needed bytes are free; false when the capacity cannot be represented.
  bool Reserve(long long needed);

  VData m_buffer;
};

}  // namespace VBase
