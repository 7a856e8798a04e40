// The exception classes: type codes and the text each returns without a message.
#include <gtest/gtest.h>

#include <string>

#include "rpc/TException.h"
#include "rpc/protocol/TProtocolException.h"
#include "rpc/transport/TTransportException.h"

namespace {

using tolvo::rpc::TApplicationException;
using tolvo::rpc::TException;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::transport::TTransportException;

// One row of the tables below: a type code and the exact text that what() must return for it. The
// codes are written as plain numbers, so renumbering a constant in the classes makes a row fail.
struct TextCase {
  int type;
  const char* text;
};

TEST(RpcExceptionTest, ApplicationTypeTexts) {
  // Codes 0 to 15 have texts of their own. The last two rows lie just outside the range on both
  // sides, 16 above and -1 below, and must give the fallback text.
  const TextCase cases[] = {
      {0, "TApplicationException: Unknown application exception"},
      {1, "TApplicationException: Unknown method"},
      {2, "TApplicationException: Invalid message type"},
      {3, "TApplicationException: Wrong method name"},
      {4, "TApplicationException: Bad sequence identifier"},
      {5, "TApplicationException: Missing result"},
      {6, "TApplicationException: Internal error"},
      {7, "TApplicationException: Protocol error"},
      {8, "TApplicationException: Invalid transform"},
      {9, "TApplicationException: Invalid protocol"},
      {10, "TApplicationException: Unsupported client type"},
      {11, "TApplicationException: Request time out"},
      {12, "TApplicationException: Unknown service"},
      {13, "TApplicationException: transport exception"},
      {14, "TApplicationException: protocol exception"},
      {15, "TApplicationException: access denied"},
      {16, "TApplicationException: (Invalid exception type)"},
      {-1, "TApplicationException: (Invalid exception type)"},
  };
  for (const TextCase& c : cases) {
    // No message is supplied, so what() has to choose its text by type. The code itself is kept
    // unchanged even when it is out of range.
    TApplicationException e(c.type, "");
    EXPECT_EQ(c.type, e.getType());
    EXPECT_STREQ(c.text, e.what()) << c.type;
  }
}

TEST(RpcExceptionTest, ProtocolTypeTexts) {
  // Code 6 is a real constant, as the check after the loop shows, yet it shares the fallback text
  // with the unknown code 8. A handler that must recognise a depth error therefore has to look at
  // getType() and not at the text.
  const TextCase cases[] = {
      {0, "TProtocolException: Unknown protocol exception"},
      {1, "TProtocolException: Invalid data"},
      {2, "TProtocolException: Negative size"},
      {3, "TProtocolException: Exceeded size limit"},
      {4, "TProtocolException: Invalid version"},
      {5, "TProtocolException: Not implemented"},
      {6, "TProtocolException: (Invalid exception type)"},
      {7, "TProtocolException: Group protocol is empty"},
      {8, "TProtocolException: (Invalid exception type)"},
  };
  for (const TextCase& c : cases) {
    TProtocolException e(c.type);
    EXPECT_EQ(c.type, e.getType());
    EXPECT_STREQ(c.text, e.what()) << c.type;
  }
  EXPECT_EQ(6, TProtocolException::DEPTH_LIMIT);
}

TEST(RpcExceptionTest, TransportTypeTexts) {
  // Codes 0 to 9 have their own texts and 10 is the first one past the end.
  const TextCase cases[] = {
      {0, "TTransportException: Unknown transport exception"},
      {1, "TTransportException: Transport not open"},
      {2, "TTransportException: Timed out"},
      {3, "TTransportException: End of file"},
      {4, "TTransportException: Interrupted"},
      {5, "TTransportException: Invalid arguments"},
      {6, "TTransportException: Corrupted Data"},
      {7, "TTransportException: Internal error"},
      {8, "TTransportException: Buff not enough"},
      {9, "TTransportException: Send failed"},
      {10, "TTransportException: (Invalid exception type)"},
  };
  for (const TextCase& c : cases) {
    TTransportException e(c.type, "");
    EXPECT_EQ(c.type, e.getType());
    EXPECT_STREQ(c.text, e.what()) << c.type;
  }
}

TEST(RpcExceptionTest, MessageWinsOverTypeText) {
  EXPECT_STREQ("Default TException.", TException().what());
  EXPECT_STREQ("boom", TException("boom").what());

  // A default-made exception has type 0 and so takes the "unknown" text of that type.
  TApplicationException app;
  EXPECT_EQ(0, app.getType());
  EXPECT_STREQ("TApplicationException: Unknown application exception", app.what());
  TApplicationException named(12, "no such service");
  EXPECT_STREQ("no such service", named.what());
  // The copy must carry both the type and the message; losing the message would bring back the
  // text for type 12, "Unknown service".
  TApplicationException copy(named);
  EXPECT_EQ(12, copy.getType());
  EXPECT_STREQ("no such service", copy.what());

  // With a message and no code, the type is 0, so such an exception can be told apart by its text
  // but not by its type.
  TTransportException fromMessage("just text");
  EXPECT_EQ(0, fromMessage.getType());
  EXPECT_STREQ("just text", fromMessage.what());

  TProtocolException withMessage(TProtocolException::BAD_VERSION, "Bad version identifier");
  EXPECT_STREQ("Bad version identifier", withMessage.what());

  // Every class is caught as the common root.
  try {
    // Caught by reference, the object keeps its real class, and what() still returns the message
    // given to the derived constructor.
    throw TTransportException(TTransportException::SEND_FAILED, "x");
  } catch (const TException& e) {
    EXPECT_STREQ("x", e.what());
  }
}

}  // namespace
