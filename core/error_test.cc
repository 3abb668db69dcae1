#include "core/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "core/allocation_guard.h"

namespace novat {
namespace {

TEST(Error, EachKindDisplaysItsTextBeforeTheDetail) {
  const std::pair<Error, const char*> cases[] = {
      {Error::invalid_private_key("x"), "Invalid private key: x"},
      {Error::invalid_public_key("x"), "Invalid public key: x"},
      {Error::invalid_signature("x"), "Invalid signature: x"},
      {Error::serialization("x"), "Serialization error: x"},
      {Error::integrity_check("CEG outbox io: boom"), "Integrity check error: CEG outbox io: boom"},
      {Error::integrity_check("CEG outbox io", Error("boom")), "Integrity check error: CEG outbox io: boom"},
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

// The one guard: a result passes through, running out of memory becomes
// "out of memory", a library's refusal its own report; nothing else is caught.
TEST(Error, GuardedTurnsAllocationFailuresAndRefusalsIntoErrors) {
  const Result<int> fine = guarded([]() -> Result<int> { return 7; });
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(*fine, 7);
  const Status failed = guarded([]() -> Status { return fail("inner"); });
  EXPECT_EQ(failed.error().message(), "inner");

  const Result<std::string> memory = guarded([]() -> Result<std::string> { throw std::bad_alloc(); });
  EXPECT_EQ(memory.error().message(), "out of memory");
  const Status refused = guarded([]() -> Status { throw LibraryRefusal("SHA-2 digest refused by OpenSSL: x"); });
  EXPECT_EQ(refused.error().message(), "SHA-2 digest refused by OpenSSL: x");
  EXPECT_THROW((void)guarded([]() -> Status { throw std::logic_error("bug"); }), std::logic_error);
}

}  // namespace
}  // namespace novat
