// The qualified function name that log lines carry: cut out of the compiler's pretty function
// text (both GCC's and clang's forms), and the name the logging macros give real call sites.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogLineParser.h"
#include "StorageTestSupport.h"
#include "base/storage/log/FunctionName.h"
#include "base/storage/log/Log.h"

using storage_test::DebugCapture;
using storage_test::ParsedLine;
using storage_test::ParseLogLine;

namespace {

std::string Qualify(const std::string& pretty) {
  // The buffer has room for the input and one terminator, which is the most that
  // QualifyFunctionName may write. The 'X' filling means that a zero at out[n] must have come from
  // the function and not from the vector.
  std::vector<char> out(pretty.size() + 1, 'X');
  // The returned length does not count the terminator, so an empty text has to give 0 with the
  // zero in the only byte.
  size_t n = VBase::log_detail::QualifyFunctionName(pretty.data(), pretty.size(), out.data());
  EXPECT_LE(n, pretty.size()) << pretty;
  EXPECT_EQ(out[n], '\0') << pretty;
  return std::string(out.data(), n);
}

struct NameCase {
  const char* pretty;
  const char* name;
};

TEST(FunctionNameTest, PrettyTextsOfBothCompilersGiveNamespaceClassAndFunction) {
  // Many rows come in pairs because the compilers spell the same thing differently. GCC writes
  // "void* f", "{anonymous}" and "<lambda(int)>", where clang writes "void *f", "(anonymous
  // namespace)" and "(anonymous class)::operator()". Both spellings must give one name. Template
  // arguments, parameter lists, trailing qualifiers and the bracketed list of template types are
  // dropped, so "VBase::Box<T>::Get(U) [with ...]" becomes "VBase::Box::Get". Brackets, angle
  // signs and spaces that belong to an operator's name stay, as in "operator<<" and "operator
  // bool".
  const NameCase cases[] = {
      // return types, static, qualifiers
      {"void VBase::Logger::Init()", "VBase::Logger::Init"},
      {"static void* VBase::Pool::Take(size_t)", "VBase::Pool::Take"},
      {"static void *VBase::Pool::Take(size_t)", "VBase::Pool::Take"},
      {"const char* VBase::GetCoreVersion()", "VBase::GetCoreVersion"},
      {"unsigned int VBase::CTimer::StartTimer(uint64_t, bool, VBase::TimerCallback, void*)",
       "VBase::CTimer::StartTimer"},
      {"void Z::C() const &", "Z::C"},
      {"int main()", "main"},
      {"VBase::Logger::Logger(const char*)", "VBase::Logger::Logger"},
      {"virtual VBase::Logger::~Logger()", "VBase::Logger::~Logger"},
      {"decltype (x) VBase::Deduced(int)", "VBase::Deduced"},
      {"const char* (* VBase::Handler())(int)", "VBase::Handler"},
      {"const char *(*VBase::Handler())(int)", "VBase::Handler"},
      // templates
      {"static std::map<T, U> VBase::Box<T>::Get(U) [with U = std::__cxx11::basic_string<char>; "
       "T = int]",
       "VBase::Box::Get"},
      {"static std::map<T, U> VBase::Box<int>::Get(U) [T = int, U = std::basic_string<char>]",
       "VBase::Box::Get"},
      {"T VBase::Convert(const char*) [with T = long long int]", "VBase::Convert"},
      // anonymous namespaces
      {"const char* VBase::{anonymous}::SourceFileName(const char*)", "VBase::SourceFileName"},
      {"const char *VBase::(anonymous namespace)::SourceFileName(const char *)",
       "VBase::SourceFileName"},
      // operators
      {"bool VBase::VString::operator==(const VBase::VString&) const",
       "VBase::VString::operator=="},
      {"bool VBase::{anonymous}::X::operator<(const VBase::{anonymous}::X&) const",
       "VBase::X::operator<"},
      {"VBase::X& VBase::X::operator<<(int)", "VBase::X::operator<<"},
      {"VBase::X &VBase::X::operator<<(int)", "VBase::X::operator<<"},
      {"int VBase::X::operator[](int)", "VBase::X::operator[]"},
      {"void VBase::X::operator()()", "VBase::X::operator()"},
      {"VBase::X::operator bool() const", "VBase::X::operator bool"},
      {"bool VBase::X::operator bool() const", "VBase::X::operator bool"},
      {"static void* VBase::X::operator new(size_t)", "VBase::X::operator new"},
      {"VBase::X* VBase::X::operator->()", "VBase::X::operator->"},
      // lambdas
      {"VBase::Foo::Run(int)::<lambda(int)>", "VBase::Foo::Run::<lambda>"},
      {"main()::<lambda()>", "main::<lambda>"},
      {"auto main()::(anonymous class)::operator()() const", "main::<lambda>"},
      {"VBase::Box<int>::Get<std::__cxx11::basic_string<char> >(std::__cxx11::basic_string<char>)"
       "::<lambda(auto:1)>::<lambda()>",
       "VBase::Box::Get::<lambda>::<lambda>"},
      {"auto VBase::Box<int>::Get(std::basic_string<char>)::(anonymous class)::operator()(auto) "
       "const [T = int, a:auto = int]",
       "VBase::Box::Get::<lambda>"},
      {"auto VBase::Foo::Run()::(lambda at /src/Foo.cpp:12:3)::operator()() const",
       "VBase::Foo::Run::<lambda>"},
      {"VBase::Foo::Run()::Local::Tick()", "VBase::Foo::Run::Local::Tick"},
      {"VBase::Foo::Run() const::<lambda()>", "VBase::Foo::Run::<lambda>"},
      {"VBase::Foo::Run() const &&::<lambda()>", "VBase::Foo::Run::<lambda>"},
  };
  // All rows fail at this one line, so the input text is added to show which row it was.
  for (const NameCase& c : cases) EXPECT_EQ(Qualify(c.pretty), c.name) << c.pretty;
}

TEST(FunctionNameTest, TextsWithoutARecognisableNameStayWholeAndNeverGrow) {
  // These are fragments with unbalanced brackets, an operator keyword with nothing after it, or no
  // name at all. Qualify checks the length and the terminator for each of them as well.
  const char* cases[] = {
      "",        "top level",         "(",           ")",    "<", "operator", "::", "a b c", "((((",
      "<lambda", "(anonymous class)", "x::operator", "* & *"};
  for (const char* pretty : cases) {
    std::string name = Qualify(pretty);
    // A text that is not empty must never turn into an empty name, because a log line would then
    // show no function. Only the empty input may give an empty result.
    EXPECT_FALSE(name.empty() && std::strlen(pretty) > 0) << pretty;
  }
  EXPECT_EQ(Qualify("* & *"), "* & *");
}

// Call sites of every shape, compiled by this compiler: each returns the macro's name.
namespace {
// This function sits in two nested anonymous namespaces and no named one, so its bare name is all
// that remains. The returned pointer is used after the call has ended, so the text behind the
// macro must outlive the call.
const char* InAnonymousNamespace() { return VLOG_FUNCTION_NAME; }
}  // namespace

}  // namespace

namespace vorna_name_test {

// The members hand the macro's text to the test as their result. An equality operator has to
// return bool, so it leaves the text in last instead.
struct Widget {
  const char* Member() const { return VLOG_FUNCTION_NAME; }
  static const char* Static() { return VLOG_FUNCTION_NAME; }
  bool operator==(const Widget&) const {
    last = VLOG_FUNCTION_NAME;
    return true;
  }
  const char* FromLambda() const {
    // The macro is expanded inside the lambda's own body, so it names the lambda with FromLambda
    // in front of it, and not FromLambda alone.
    auto inner = [] { return VLOG_FUNCTION_NAME; };
    return inner();
  }
  static const char* last;
};
// Null until operator== has run, so the test must compare two widgets before it looks at this.
const char* Widget::last = nullptr;

// Class and member are both templates, so the compiler's text carries arguments on two levels and
// both have to vanish from the name.
template <typename T>
struct Box {
  template <typename U>
  static const char* Get(U) {
    return VLOG_FUNCTION_NAME;
  }
};

const char* Free(int, const char*) { return VLOG_FUNCTION_NAME; }

// Goes through a logging macro instead of returning the name, so that the test sees what ends up
// in a finished line. The marker is part of the message and lets the test find that line.
void LogSomething(int marker) { VLOG_WARNING("function name marker %d", marker); }

}  // namespace vorna_name_test

namespace {

TEST(FunctionNameTest, CallSitesOfEveryShapeGetTheirQualifiedName) {
  using vorna_name_test::Box;
  using vorna_name_test::Widget;
  Widget w;
  EXPECT_STREQ(w.Member(), "vorna_name_test::Widget::Member");
  EXPECT_STREQ(Widget::Static(), "vorna_name_test::Widget::Static");
  // The comparison is made for its side effect: it stores the name that the next line checks.
  EXPECT_TRUE(w == w);
  EXPECT_STREQ(Widget::last, "vorna_name_test::Widget::operator==");
  EXPECT_STREQ(w.FromLambda(), "vorna_name_test::Widget::FromLambda::<lambda>");
  // The two calls use different types for class and member, std::string with int here and int with
  // double below, and must still give the same name.
  EXPECT_STREQ(Box<int>::Get(std::string("x")), "vorna_name_test::Box::Get");
  EXPECT_STREQ(Box<double>::Get(3), "vorna_name_test::Box::Get");
  EXPECT_STREQ(vorna_name_test::Free(1, "a"), "vorna_name_test::Free");
  EXPECT_STREQ(InAnonymousNamespace(), "InAnonymousNamespace");
}

TEST(FunctionNameTest, ALogLineOfTheMacrosCarriesTheQualifiedName) {
  // The capture has to exist before the line is logged, or there would be nothing to search.
  DebugCapture capture;
  vorna_name_test::LogSomething(4711);
  std::vector<std::string> lines = capture.Containing("function name marker 4711");
  ASSERT_EQ(lines.size(), 1u);
  ParsedLine p;
  // The captured text ends with a line feed. ParseLogLine rejects a message that contains one, so
  // the last character is cut off first.
  ASSERT_TRUE(ParseLogLine(lines[0].substr(0, lines[0].size() - 1), &p)) << lines[0];
  EXPECT_EQ(p.function, "vorna_name_test::LogSomething");
  // The line carries the bare file name without the folders in front of it.
  EXPECT_EQ(p.file, "FunctionNameTest.cpp");
}

}  // namespace
