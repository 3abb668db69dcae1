#include "core/error.h"

#include <gtest/gtest.h>

namespace novat {
namespace {

TEST(Error, EachKindDisplaysItsTextBeforeTheDetail) {
  const std::pair<Error, const char*> cases[] = {
      {Error::invalid_private_key("x"), "Invalid private key: x"},
      {Error::invalid_public_key("x"), "Invalid public key: x"},
      {Error::invalid_signature("x"), "Invalid signature: x"},
      {Error::serialization("x"), "Serialization error: x"},
      {Error::integrity_check("CEG outbox io: boom"), "Integrity check error: CEG outbox io: boom"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(error.cause(), nullptr) << text;
  }
}

TEST(Error, FormatInMakesOneMessageAndAddsNoLink) {
  const Error error = format_in("write CEG outbox", Error::integrity_check("x"));
  EXPECT_EQ(error.message(), "write CEG outbox: Integrity check error: x");
  EXPECT_EQ(error.cause(), nullptr);
}

TEST(Error, FormatInKeepsTheInnerErrorsCauses) {
  const Error inner = wrap("read key at k", Error("No such file or directory (os error 2)"));
  const Error error = format_in("pipeline", inner);
  EXPECT_EQ(error.chain(), (std::vector<std::string>{"pipeline: read key at k", "No such file or directory (os error 2)"}));
}

TEST(Error, WrapPutsTheEarlierErrorUnderTheNewMessage) {
  const Error error = wrap("outer", wrap("middle", Error("inner")));
  EXPECT_EQ(error.chain(), (std::vector<std::string>{"outer", "middle", "inner"}));
}

}  // namespace
}  // namespace novat
