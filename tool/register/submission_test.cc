#include "tool/register/submission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <fmt/format.h>

#include "tool/register/http_post.h"

namespace novat::registry {
namespace {

TEST(RegistryClient, StatusTextUsesTheStandardReasonPhrases) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(201), "201 Created");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(409), "409 Conflict");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(RegistryClient, ResponseMembersOfAnotherTypeMeanNoParsedResponse) {
  const auto full = parse_registry_response(
      R"({"success":true,"build_id":"b","error":"e","message":"m","extra":[1,{"x":null}]})");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->success);
  EXPECT_EQ(full->build_id, "b");
  EXPECT_EQ(full->error, "e");
  EXPECT_EQ(full->message, "m");

  const auto empty = parse_registry_response(" {} ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->success);
  EXPECT_EQ(empty->message, "");

  for (std::string_view body : {"", "not json", "<html></html>", "[]", R"("x")", R"({"success":"false"})",
                                R"({"message":5})", R"({"build_id":null})", R"({"success":true} x)"}) {
    EXPECT_FALSE(parse_registry_response(body).has_value()) << body;
  }
}

TEST(RegistryClient, AnswersAreJudgedInOrder) {
  struct Case {
    long status;
    std::string body;
    std::string line;  // empty: a failure is expected
  };
  const Case cases[] = {
      {201, R"({"message":"created","build_id":"b-1"})", "      OK (201 Created): created, build_id=b-1"},
      {201, R"({"message":"","build_id":"b-1"})", "      OK (201 Created): build_id=b-1"},
      {200, R"({"message":"stored"})", "      OK (200 OK): stored"},
      {200, "", "      OK (200 OK)"},
      {200, "not json", "      OK (200 OK)"},
      {200, R"({"message":7})", "      OK (200 OK)"},
      {204, "{}", "      OK (204 No Content)"},
      {409, "anything", "      already registered (HTTP 409, treating as success)"},
      {409, R"({"success":true,"message":"no"})", "      already registered (HTTP 409, treating as success)"},
      {400, R"({"success":false,"error":"duplicate key value"})",
       "      already registered (body indicates duplicate, treating as success)"},
      {422, R"({"message":"row is a duplicate"})",
       "      already registered (body indicates duplicate, treating as success)"},
      {500, R"({"error":"","message":"duplicate"})",
       "      already registered (body indicates duplicate, treating as success)"},
      {400, R"({"success":true,"message":"duplicate"})", ""},
      {400, R"({"success":false,"error":"Duplicate key"})", ""},
      {400, R"({"success":"false","error":"duplicate"})", ""},
      {302, "", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> judged = judge_answer("/v1/builds", c.status, c.body);
    if (c.line.empty()) {
      EXPECT_FALSE(judged.has_value()) << c.status << " " << c.body;
    } else {
      ASSERT_TRUE(judged.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(*judged, c.line);
    }
  }
}

TEST(RegistryClient, RejectedAnswerCarriesLabelStatusAndWholeBody) {
  Result<std::string> judged = judge_answer("build-manifest(x86)", 500, "<html>\n<b>oops</b>\n</html>");
  ASSERT_FALSE(judged.has_value());
  EXPECT_EQ(judged.error().message(),
            "build-manifest(x86) POST failed: HTTP 500 Internal Server Error\nbody: <html>\n  | <b>oops</b>\n  | </html>");
  EXPECT_EQ(judged.error().cause(), nullptr);
}

TEST(RegistryClient, TokenEchoedByTheRegistryIsRedacted) {
  const std::string token = "s3cr3t-token-value";
  Result<std::string> failed = judge_answer("binary-manifest", 401, "bad token " + token, token);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "binary-manifest POST failed: HTTP 401 Unauthorized\nbody: bad token [redacted]");
  Result<std::string> ok = judge_answer("/v1/builds", 200, R"({"message":"hi )" + token + R"("})", token);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "      OK (200 OK): hi [redacted]");
}

TEST(RegistryClient, AnswerTextIsEscapedRedactedOnlyWhenWholeAndCutVisibly) {
  struct Case {
    long status;
    std::string body;
    std::string secret;
    std::uint64_t left_out;
    std::string shown;  // the OK line, or the error message
  };
  const Case cases[] = {
      {201, R"({"message":"ok\u001b[2J\r","build_id":"\u0007"})", "", 0,
       "      OK (201 Created): ok\\u001b[2J\\u000d, build_id=\\u0007"},
      {500, "a\x1b]0;x\x07\r\nb\tc", "", 0,
       "/v1/builds POST failed: HTTP 500 Internal Server Error\nbody: a\\u001b]0;x\\u0007\\u000d\n  | b\\u0009c"},
      // A token too short to search for leaves the text alone; a longer one
      // is redacted where it occurs whole.
      {200, R"({"message":"stored to the store"})", "t", 0, "      OK (200 OK): stored to the store"},
      {200, R"({"message":"echo 12345678 and 1234567"})", "12345678", 0, "      OK (200 OK): echo [redacted] and 1234567"},
      {401, "bad 1234567", "1234567", 0, "/v1/builds POST failed: HTTP 401 Unauthorized\nbody: bad 1234567"},
      {502, "head", "", 1000, "/v1/builds POST failed: HTTP 502 Bad Gateway\nbody: head\u2026 (1000 more bytes)"},
  };
  for (const Case& c : cases) {
    Result<std::string> judged = judge_answer("/v1/builds", c.status, c.body, c.secret, c.left_out);
    EXPECT_EQ(judged ? *judged : judged.error().message(), c.shown) << c.body;
  }
}

TEST(RegistryClient, MembersNotReadAreOnlySyntaxChecked) {
  const auto response = parse_registry_response(
      R"({"other":1e400,"lone":"\ud800","message":"stored","deep":[[{"n":-1e999}]],"build_id":"b-1"})");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->message, "stored");
  EXPECT_EQ(response->build_id, "b-1");
  // A syntax error anywhere still means no parsed response.
  for (const std::string other : {"1e", "01", "-", "1.", "+1", ".5", R"("\x")", R"("\u12")", "\"a\x01\"", "\"\xff\"",
                                  "[1,]", "nul"}) {
    EXPECT_FALSE(parse_registry_response(R"({"message":"stored","other":)" + other + "}").has_value()) << other;
  }
}

TEST(RegistryClient, TrailingSlashesAreAllRemoved) {
  EXPECT_EQ(trim_trailing_slashes("http://h:1"), "http://h:1");
  EXPECT_EQ(trim_trailing_slashes("http://h:1/"), "http://h:1");
  EXPECT_EQ(trim_trailing_slashes("http://h:1//"), "http://h:1");
  EXPECT_EQ(trim_trailing_slashes("http://h:1/api///"), "http://h:1/api");
  EXPECT_EQ(trim_trailing_slashes("/"), "");
}

// The requests below go straight to this machine, whatever proxy the
// environment running the tests names.
class DirectConnections : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }
};
const auto* const kDirectConnections = ::testing::AddGlobalTestEnvironment(new DirectConnections);

// A socket that accepts connections into its backlog but never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Answers one connection with `answer` verbatim after reading the request,
// then closes it.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() { thread_.join(); }
  int port() const { return listener_.port(); }

 private:
  void serve() {
    const int fd = ::accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || request.size() < needed) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = request.find("\r\n\r\n");
      if (needed == std::string::npos && end != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        needed = end + 4 + length;
      }
    }
    // A short or failed write shows up as the client's error, which each test checks.
    [[maybe_unused]] const ssize_t sent = ::write(fd, answer_.data(), answer_.size());
    ::close(fd);
  }

  SilentListener listener_;
  std::string answer_;
  std::thread thread_;
};

TEST(RegistryClient, AnAnswerWhoseBodyBreaksOffIsAFailureOfTheRequestNotAJudgedAnswer) {
  // The status arrives; the body promised by Content-Length never does. Even
  // a success status is then no proof that the registry kept anything.
  for (const std::string status_line : {"HTTP/1.1 500 Internal Server Error", "HTTP/1.1 201 Created"}) {
    CannedServer server(status_line + "\r\nContent-Length: 100\r\n\r\npartial");
    const Status status = post_to_registry(fmt::format("http://127.0.0.1:{}/v1/builds", server.port()), "tok", "{}",
                                           "/v1/builds", "POST /v1/builds");
    ASSERT_FALSE(status.has_value()) << status_line;
    EXPECT_EQ(status.error().message(), "POST /v1/builds");
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_NE(status.error().cause()->message().find("93 bytes remaining"), std::string::npos)
        << status.error().cause()->message();
  }
}

TEST(RegistryClient, BodyBytesThatAreNotUtf8AreShownAsReplacementCharacters) {
  CannedServer server("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 5\r\nConnection: close\r\n\r\nab\xff\xfe!");
  const Status status = post_to_registry(fmt::format("http://127.0.0.1:{}/x", server.port()), "tok", "{}",
                                         "binary-manifest", "POST /v1/verify/binary-manifest");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "binary-manifest POST failed: HTTP 502 Bad Gateway\nbody: ab\xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(RegistryClient, AnUnansweredRequestEndsAtTheLimitWithItsContext) {
  SilentListener listener;
  set_request_timeout_for_testing(std::chrono::milliseconds(300));
  const Status status = post_to_registry(fmt::format("http://127.0.0.1:{}/v1/builds", listener.port()), "tok", "{}",
                                         "/v1/builds", "POST /v1/builds");
  set_request_timeout_for_testing(std::chrono::seconds(30));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "POST /v1/builds");
  ASSERT_NE(status.error().cause(), nullptr);
  EXPECT_NE(status.error().cause()->message().find("timed out"), std::string::npos) << status.error().cause()->message();
}

TEST(RegistryClient, UnusableRequestsFailWithTheRequestContext) {
  struct Case {
    std::string url;
    std::string token;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:1/v1/builds", "tok"},  // scheme outside http and https
      {"/v1/builds", "tok"},                   // no host
      {"http://127.0.0.1:1/v1/builds", "tok"},   // nothing listens on port 1
      {"http://127.0.0.1:1/v1/builds", "to\r\nx-injected: 1"},  // not a header value
      {"127.0.0.1:1/v1/builds", "tok"},                   // no scheme
      {"localhost:1/v1/builds", "tok"},                   // no scheme, a host that looks like one
      {"http://127.0.0.1:1/?x/v1/builds", "tok"},         // a query
  };
  for (const Case& c : cases) {
    const Status status =
        post_to_registry(c.url, c.token, "{}", "binary-manifest", "POST /v1/verify/binary-manifest");
    ASSERT_FALSE(status.has_value()) << c.url;
    EXPECT_EQ(status.error().message(), "POST /v1/verify/binary-manifest");
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_FALSE(status.error().cause()->message().empty());
    EXPECT_EQ(status.error().cause()->message().find(c.token), std::string::npos);
  }
}

}  // namespace
}  // namespace novat::registry
