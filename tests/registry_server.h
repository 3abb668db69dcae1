// A scripted registry for end-to-end tests of `register`: an HTTP (or HTTPS)
// server on 127.0.0.1 with an ephemeral port, started and stopped by the test.
// It records every request it receives (method, path, header names as sent,
// body) and answers the i-th request with the i-th scripted answer, or with a
// fallback answer once the script is used up. Only loopback traffic; it stops
// when the object is destroyed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace novat::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  // Header names exactly as the client sent them, with their values.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the header `name` (compared without case), if sent.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
  ScriptedAnswer() = default;
  ScriptedAnswer(int status_code, std::string body_text, std::string type = "application/json")
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", url}
};

class RegistryServer {
 public:
  // TLS material for an HTTPS server: PEM files of the certificate chain and
  // its private key.
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };

  RegistryServer();                  // plain HTTP
  explicit RegistryServer(const Tls& tls);
  ~RegistryServer();
  RegistryServer(const RegistryServer&) = delete;
  RegistryServer& operator=(const RegistryServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;

  void script(std::vector<ScriptedAnswer> answers);
  void set_fallback(ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  void wait_until_running();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = -1;
  bool tls_ = false;
  std::thread thread_;
};

}  // namespace novat::testing
