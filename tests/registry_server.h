// Servers for end-to-end tests of `register`, all on 127.0.0.1 with ephemeral
// ports, started and stopped by the test, stopped when the object goes:
//
// - RegistryServer, a scripted registry (HTTP or HTTPS). It records every
//   request it receives (method, path, header names as sent, body) and
//   answers the i-th request with the i-th scripted answer, or with a fallback
//   answer once the script is used up.
// - Tinyproxy, a real forward proxy (the tinyproxy program) with a generated
//   configuration: plain HTTP proxying and CONNECT to one given port.
// - MisbehavingProxy, a hand-written proxy for what a real one does not do:
//   answering CONNECT with an error status, or closing a tunnel it has just
//   opened. It records the head of every request it receives.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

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

// The tinyproxy program on a free port, configured to proxy plain HTTP and to
// open CONNECT tunnels to `connect_port` only; with Basic proxy
// authentication when `user` is not empty.
class Tinyproxy {
 public:
  // Where the program is, or empty when it is not installed.
  static std::string program();

  explicit Tinyproxy(int connect_port, const std::string& user = "", const std::string& password = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or with "user:password@" when given.
  std::string url(const std::string& credentials = "") const;

 private:
  std::unique_ptr<TempDir> dir_;
  int pid_ = -1;
  int port_ = -1;
};

class MisbehavingProxy {
 public:
  // `connect_answer`: the bytes sent back to a CONNECT request (a whole
  // answer such as "HTTP/1.1 409 Conflict\r\n\r\n"), after which the
  // connection is closed; a tunnel "opened" with a 200 answer is thereby
  // closed at once. A request that is not CONNECT gets `plain_answer`.
  explicit MisbehavingProxy(std::string connect_answer,
                            std::string plain_answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  ~MisbehavingProxy();
  MisbehavingProxy(const MisbehavingProxy&) = delete;
  MisbehavingProxy& operator=(const MisbehavingProxy&) = delete;

  std::string url() const;
  // The head (request line and header lines, as sent) of every request.
  std::vector<std::string> heads() const;

 private:
  void serve();

  int listen_fd_ = -1;
  int port_ = -1;
  std::string connect_answer_;
  std::string plain_answer_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace novat::testing
