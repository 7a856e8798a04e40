#pragma once

#include <cstddef>

// The qualified function name of a log call site ("VBase::Logger::Init"), cut out of the
// compiler's __PRETTY_FUNCTION__ while compiling. The pretty text carries the return type, the
// parameter list, qualifiers and template arguments, which a log line does not want; GCC's
// __FUNCTION__ lacks the namespace and the class, which it does.
//
// What is kept and what goes:
// - the return type and "static", the parameters, "const", "&", "noexcept" and the trailing
//   "[with T = ...]" (GCC) or "[T = ...]" (clang) go;
// - template arguments go: "VBase::Box<int>::Get" prints "VBase::Box::Get";
// - anonymous namespaces go: "VBase::{anonymous}::Helper" prints "VBase::Helper";
// - operators keep their symbol or type: "VBase::VString::operator==", "X::operator bool";
// - a lambda prints as "<lambda>" inside its enclosing function: "VBase::Foo::Run::<lambda>",
//   the same for GCC's "::<lambda(int)>" and clang's "::(anonymous class)::operator()".
// Text the rules do not recognise is copied as it stands rather than dropped.
namespace VBase {
namespace log_detail {

constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

constexpr bool IsOperatorSymbol(char c) {
  return c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '^' || c == '&' ||
         c == '|' || c == '~' || c == '!' || c == '=' || c == '<' || c == '>' || c == ',' ||
         c == '[' || c == ']';
}

constexpr bool StartsWith(const char* text, size_t length, size_t at, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (at + i >= length || text[at + i] != prefix[i]) return false;
  }
  return true;
}

constexpr size_t LengthOf(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The index just past the bracket that closes the one at `at` (open and close as given), or
// length when it is never closed. Brackets of the other kinds inside are not counted.
constexpr size_t SkipBalanced(const char* text, size_t length, size_t at, char open, char close) {
  int depth = 0;
  for (size_t i = at; i < length; ++i) {
    if (text[i] == open) {
      ++depth;
    } else if (text[i] == close) {
      if (--depth == 0) return i + 1;
    }
  }
  return length;
}

// The index past the qualifiers that may follow a parameter list (" const", " &", ...), so
// that a scope going on after them is found: GCC writes "Run() const::<lambda()>".
constexpr size_t SkipQualifiers(const char* text, size_t length, size_t at) {
  for (;;) {
    if (StartsWith(text, length, at, " const")) {
      at += 6;
    } else if (StartsWith(text, length, at, " volatile")) {
      at += 9;
    } else if (StartsWith(text, length, at, " noexcept")) {
      at += 9;
    } else if (StartsWith(text, length, at, " &&")) {
      at += 3;
    } else if (StartsWith(text, length, at, " &")) {
      at += 2;
    } else {
      return at;
    }
  }
}

// Writes the qualified name of `pretty` (length characters) into out, which has room for at
// least length + 1 characters, and returns the name's length. The name is never longer than
// the pretty text. When nothing of a name is found, the pretty text is copied whole.
constexpr size_t QualifyFunctionName(const char* pretty, size_t length, char* out) {
  size_t n = 0;  // characters written
  size_t i = 0;
  bool done = false;
  while (i < length && !done) {
    const char c = pretty[i];
    if (c == ' ') {
      // A trailing "[with ...]" or "[T = ...]" ends the name; any other blank at this level
      // closes the return type (or "static"), which is dropped.
      if (i + 1 < length && pretty[i + 1] == '[') break;
      n = 0;
      ++i;
    } else if (c == '*' || c == '&') {
      // Only a return type (clang writes "char *Name") reaches here.
      n = 0;
      ++i;
    } else if (c == '{' && StartsWith(pretty, length, i, "{anonymous}::")) {
      i += 13;
    } else if (c == '(' && StartsWith(pretty, length, i, "(anonymous namespace)::")) {
      i += 23;
    } else if (c == '(' && (StartsWith(pretty, length, i, "(anonymous class)") ||
                            StartsWith(pretty, length, i, "(lambda at "))) {
      // clang's closure type; its call operator that follows is the lambda itself.
      for (const char* p = "<lambda>"; *p != '\0'; ++p) out[n++] = *p;
      i = SkipBalanced(pretty, length, i, '(', ')');
      if (StartsWith(pretty, length, i, "::operator()")) i += 12;
    } else if (c == '<' && StartsWith(pretty, length, i, "<lambda")) {
      const size_t end = SkipBalanced(pretty, length, i, '<', '>');
      if (end - i >= 8) {
        for (const char* p = "<lambda>"; *p != '\0'; ++p) out[n++] = *p;
        i = end;
      } else {
        while (i < end) out[n++] = pretty[i++];  // cut short: kept as it stands
      }
    } else if (c == '<') {
      i = SkipBalanced(pretty, length, i, '<', '>');  // template arguments
    } else if (c == '(') {
      if (n == 0 || (n >= 8 && StartsWith(out, n, n - 8, "decltype"))) {
        // Part of the return type: "decltype(...)", or a function-pointer return type's
        // "(*" whose name follows.
        if (i + 1 < length && (pretty[i + 1] == '*' || pretty[i + 1] == '&')) {
          i += 2;
          while (i < length && pretty[i] == ' ') ++i;
        } else {
          i = SkipBalanced(pretty, length, i, '(', ')');
        }
        n = 0;
        continue;
      }
      // The parameter list. A scope that goes on after it ("Run(int)::<lambda()>") is a
      // local class or a lambda of that function.
      i = SkipQualifiers(pretty, length, SkipBalanced(pretty, length, i, '(', ')'));
      if (StartsWith(pretty, length, i, "::")) {
        out[n++] = ':';
        out[n++] = ':';
        i += 2;
      } else {
        done = true;
      }
    } else if (c == 'o' && StartsWith(pretty, length, i, "operator") &&
               (i == 0 || !IsNameChar(pretty[i - 1])) &&
               (i + 8 >= length || !IsNameChar(pretty[i + 8]))) {
      for (size_t k = 0; k < 8; ++k) out[n++] = pretty[i + k];
      i += 8;
      if (StartsWith(pretty, length, i, "()")) {
        out[n++] = '(';
        out[n++] = ')';
        i += 2;
      } else if (i < length && IsOperatorSymbol(pretty[i])) {
        while (i < length && IsOperatorSymbol(pretty[i])) out[n++] = pretty[i++];
      } else {
        // A conversion, new or delete, or a literal operator: the type or word up to the
        // parameter list, copied as it stands.
        int depth = 0;
        while (i < length && !(depth == 0 && pretty[i] == '(')) {
          if (pretty[i] == '<') ++depth;
          if (pretty[i] == '>' && depth > 0) --depth;
          out[n++] = pretty[i++];
        }
      }
    } else {
      out[n++] = c;
      ++i;
    }
  }
  // A scope separator left at the end (text cut short) is no part of the name.
  while (n >= 2 && out[n - 1] == ':' && out[n - 2] == ':') n -= 2;
  if (n == 0) {
    for (; n < length; ++n) out[n] = pretty[n];
  }
  out[n] = '\0';
  return n;
}

// The name of one call site, held in static storage by the logging macros.
template <size_t N>
struct QualifiedFunctionName {
  char text[N];
  constexpr explicit QualifiedFunctionName(const char (&pretty)[N]) : text{} {
    QualifyFunctionName(pretty, LengthOf(pretty), text);
  }
};

}  // namespace log_detail
}  // namespace VBase

// The qualified name of the enclosing function, worked out while compiling: each call site
// keeps one constant text, so a log call costs nothing extra at run time.
#define VLOG_FUNCTION_NAME                                                                   \
  (__extension__({                                                                           \
    static constexpr ::VBase::log_detail::QualifiedFunctionName<sizeof(__PRETTY_FUNCTION__)> \
        vlogFunctionName{__PRETTY_FUNCTION__};                                               \
    vlogFunctionName.text;                                                                   \
  }))
