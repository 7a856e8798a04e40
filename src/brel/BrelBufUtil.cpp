/*
 * Appends lines of a readable text dump to a write cursor: indentation, a label with an optional
 * element index, a value and a separator. The public writers check their pointers, open a line
 * scope, let the raw helpers write piece by piece and pass the result through finish. The raw
 * helpers undo nothing themselves and rely on that scope. A line is thus added whole or not at
 * all, and after a failure the cursor is back where the line began.
 */
#include "brel/BrelBufUtil.h"

#include <cinttypes>
#include <cstring>

namespace {

const char kIndentUnit[] = "    ";

}  // namespace

// Keeps a line whole: remembers where it began and, when a write of it fails, moves the
// cursor back there and terminates the text at that point.
class BrelLineScope {
 public:
  // Must be constructed before the line's first write, since it takes the current position as the
  // line's start. The class stands outside the unnamed namespace because BrelWriteBuf names the
  // global class as its friend.
  explicit BrelLineScope(BrelWriteBuf& buf) : buf_(buf), start_(buf.pos()) {}
  // There is no destructor to do this, so every path that has written something must return
  // through finish. The error code is passed on unchanged.
  int finish(int rc) {
    if (rc != BREL_SUCCESS) {
      buf_.pos_ = start_;
      // A line that began at the very end of the buffer has no byte left for the NUL.
      if (start_ < buf_.size_) buf_.base_[start_] = 0;
    }
    return rc;
  }

 private:
  BrelWriteBuf& buf_;
  const size_t start_;
};

namespace {

// A zero or negative count writes nothing and succeeds. The bytes go out without a NUL after them;
// the writes that follow in a line add it.
int indentRaw(BrelWriteBuf& buf, const char* text, int count) {
  const size_t len = std::strlen(text);
  for (int i = 0; i < count; ++i) {
    const int rc = buf.writeBytes(text, len);
    if (rc != BREL_SUCCESS) return rc;
  }
  return BREL_SUCCESS;
}

int labelRaw(BrelWriteBuf& buf, int level, const char* label) {
  const int rc = indentRaw(buf, kIndentUnit, level);
  if (rc != BREL_SUCCESS) return rc;
  return buf.printf("%s: ", label);
}

int elementLabelRaw(BrelWriteBuf& buf, int level, const char* label, uint32_t index) {
  const int rc = indentRaw(buf, kIndentUnit, level);
  if (rc != BREL_SUCCESS) return rc;
  return buf.printf("%s[%u]: ", label, index);
}

// Stops at the first zero or at capacity, whichever comes first, so a full array without a
// terminator can be passed. An empty text writes just the separator.
int textRaw(BrelWriteBuf& buf, char separator, const char* str, size_t capacity) {
  size_t len = strnlen(str, capacity);
  // printf takes its precision as an int; a longer text goes out in int-sized pieces.
  while (len > 0) {
    const int piece = len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
    const int rc = buf.printf("%.*s", piece, str);
    if (rc != BREL_SUCCESS) return rc;
    str += piece;
    len -= static_cast<size_t>(piece);
  }
  return buf.putChar(separator);
}

// Takes no capacity, so wstr must end with a zero unit. The units 0x41, 0 come out as " 0x0041
// 0x0000", and an empty text as " 0x0000".
int wideRaw(BrelWriteBuf& buf, char separator, const uint16_t* wstr) {
  const size_t units = BrelTypeUtil::wstrlen(wstr) + 1;  // with the terminating zero
  for (size_t i = 0; i < units; ++i) {
    const int rc = buf.printf(" 0x%04x", wstr[i]);
    if (rc != BREL_SUCCESS) return rc;
  }
  return buf.putChar(separator);
}

}  // namespace

// On success the text is not terminated at the new position, unlike with the other writers; the
// next formatted write does that.
int BrelBufUtil::writeIndent(BrelWriteBuf& buf, const char* text, int count) {
  if (text == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  return line.finish(indentRaw(buf, text, count));
}

int BrelBufUtil::writeLabel(BrelWriteBuf& buf, int level, char separator, const char* label,
                            bool withSeparator) {
  if (label == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = indentRaw(buf, kIndentUnit, level);
  if (rc == BREL_SUCCESS) {
    // With the separator the line is complete. Without it the line stays open for a value, and if
    // writing that value fails later, this label is not taken back, because its scope has ended.
    rc = withSeparator ? buf.printf("%s%c", label, separator) : buf.printf("%s: ", label);
  }
  return line.finish(rc);
}

int BrelBufUtil::writeElementLabel(BrelWriteBuf& buf, int level, char separator, const char* label,
                                   uint32_t index, bool withSeparator) {
  if (label == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = indentRaw(buf, kIndentUnit, level);
  if (rc == BREL_SUCCESS) {
    rc = withSeparator ? buf.printf("%s[%u]%c", label, index, separator)
                       : buf.printf("%s[%u]: ", label, index);
  }
  return line.finish(rc);
}

// Example at level 0 with label "a", format "%d" and value 5: "a: " moves the cursor to 3, "5" to
// 4, and putChar needs two more bytes for the separator and the NUL. So 6 bytes are enough, while
// with 5 the last step fails and the cursor returns to 0.
int BrelBufUtil::writeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                            const char* format, ...) {
  if (label == nullptr || format == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = labelRaw(buf, level, label);
  if (rc == BREL_SUCCESS) {
    va_list args;
    va_start(args, format);
    rc = buf.vprintf(format, args);
    va_end(args);
  }
  // The separator is written apart from the value, so the caller's format should not contain it.
  if (rc == BREL_SUCCESS) rc = buf.putChar(separator);
  return line.finish(rc);
}

int BrelBufUtil::writeElementField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                   uint32_t index, const char* format, ...) {
  if (label == nullptr || format == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = elementLabelRaw(buf, level, label, index);
  if (rc == BREL_SUCCESS) {
    va_list args;
    va_start(args, format);
    rc = buf.vprintf(format, args);
    va_end(args);
  }
  if (rc == BREL_SUCCESS) rc = buf.putChar(separator);
  return line.finish(rc);
}

// Prints the index range rather than the count: 3 gives "[0 : 2]:" and 0 gives "[0 : -1]:", which
// is why last is signed. No separator follows, so the caller has to end the line.
int BrelBufUtil::writeArrayHead(BrelWriteBuf& buf, int level, const char* label, uint64_t count) {
  if (label == nullptr) return BREL_ERR_NULL_PARAM;
  const int64_t last = count == 0 ? -1 : static_cast<int64_t>(count - 1);
  BrelLineScope line(buf);
  int rc = indentRaw(buf, kIndentUnit, level);
  if (rc == BREL_SUCCESS) rc = buf.printf("%s[0 : %" PRId64 "]:", label, last);
  return line.finish(rc);
}

int BrelBufUtil::writeTextField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                const char* str, size_t capacity) {
  if (label == nullptr || str == nullptr) return BREL_ERR_NULL_PARAM;
  // The scope opens before the label, so a text that does not fit takes its label and indentation
  // away with it.
  BrelLineScope line(buf);
  int rc = labelRaw(buf, level, label);
  if (rc == BREL_SUCCESS) rc = textRaw(buf, separator, str, capacity);
  return line.finish(rc);
}

int BrelBufUtil::writeElementTextField(BrelWriteBuf& buf, int level, char separator,
                                       const char* label, uint32_t index, const char* str,
                                       size_t capacity) {
  if (label == nullptr || str == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = elementLabelRaw(buf, level, label, index);
  if (rc == BREL_SUCCESS) rc = textRaw(buf, separator, str, capacity);
  return line.finish(rc);
}

int BrelBufUtil::writeWideTextField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                    const uint16_t* wstr) {
  if (label == nullptr || wstr == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = labelRaw(buf, level, label);
  if (rc == BREL_SUCCESS) rc = wideRaw(buf, separator, wstr);
  return line.finish(rc);
}

int BrelBufUtil::writeElementWideTextField(BrelWriteBuf& buf, int level, char separator,
                                           const char* label, uint32_t index,
                                           const uint16_t* wstr) {
  if (label == nullptr || wstr == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc = elementLabelRaw(buf, level, label, index);
  if (rc == BREL_SUCCESS) rc = wideRaw(buf, separator, wstr);
  return line.finish(rc);
}

namespace {

// A labelled line whose value is one of the value types' text forms.
template <typename Value>
int valueLine(BrelWriteBuf& buf, int level, char separator, const char* label,
              const uint32_t* index, Value value, int (*print)(BrelWriteBuf&, Value)) {
  // A null index selects the plain label. The pointer decides, not the number, so element 0 still
  // prints as "[0]". The print function must write at the cursor and return BREL_SUCCESS or an
  // error code; it need not undo a partial value, as finish does that.
  if (label == nullptr) return BREL_ERR_NULL_PARAM;
  BrelLineScope line(buf);
  int rc =
      index != nullptr ? elementLabelRaw(buf, level, label, *index) : labelRaw(buf, level, label);
  if (rc == BREL_SUCCESS) rc = print(buf, value);
  if (rc == BREL_SUCCESS) rc = buf.putChar(separator);
  return line.finish(rc);
}

}  // namespace

int BrelBufUtil::writeIpField(BrelWriteBuf& buf, int level, char separator, const char* label,
                              brel_ip_t ip) {
  return valueLine(buf, level, separator, label, nullptr, ip, &BrelTypeUtil::printIp);
}

int BrelBufUtil::writeTimeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                brel_time_t time) {
  return valueLine(buf, level, separator, label, nullptr, time, &BrelTypeUtil::printTime);
}

int BrelBufUtil::writeDateField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                brel_date_t date) {
  return valueLine(buf, level, separator, label, nullptr, date, &BrelTypeUtil::printDate);
}

int BrelBufUtil::writeDateTimeField(BrelWriteBuf& buf, int level, char separator, const char* label,
                                    brel_datetime_t dt) {
  return valueLine(buf, level, separator, label, nullptr, dt, &BrelTypeUtil::printDateTime);
}

// The address of the by-value parameter is enough here, because valueLine reads it before
// returning. Level 1, label "ip" and index 2 start the line with four spaces and "ip[2]: ".
int BrelBufUtil::writeElementIpField(BrelWriteBuf& buf, int level, char separator,
                                     const char* label, uint32_t index, brel_ip_t ip) {
  return valueLine(buf, level, separator, label, &index, ip, &BrelTypeUtil::printIp);
}

int BrelBufUtil::writeElementTimeField(BrelWriteBuf& buf, int level, char separator,
                                       const char* label, uint32_t index, brel_time_t time) {
  return valueLine(buf, level, separator, label, &index, time, &BrelTypeUtil::printTime);
}

int BrelBufUtil::writeElementDateField(BrelWriteBuf& buf, int level, char separator,
                                       const char* label, uint32_t index, brel_date_t date) {
  return valueLine(buf, level, separator, label, &index, date, &BrelTypeUtil::printDate);
}

// A failure drops this element's line only; elements written before it stay in the buffer, and the
// caller decides from the error code whether to go on.
int BrelBufUtil::writeElementDateTimeField(BrelWriteBuf& buf, int level, char separator,
                                           const char* label, uint32_t index, brel_datetime_t dt) {
  return valueLine(buf, level, separator, label, &index, dt, &BrelTypeUtil::printDateTime);
}
