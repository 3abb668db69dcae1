#include "tests/registry_server.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace novat::testing {

struct RegistryServer::Impl {
  std::unique_ptr<httplib::Server> server;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::vector<ScriptedAnswer> script;
  ScriptedAnswer fallback{200, R"({"success":true})"};

  // Every method and path reaches handle(), after the body has been read.
  void route() {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{.method = req.method, .path = req.path, .headers = {}, .body = req.body};
    for (const auto& [name, value] : req.headers) {
      // The server adds these itself; they were not sent by the client.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(name, value);
    }
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mutex);
      const std::size_t index = requests.size();
      answer = index < script.size() ? script[index] : fallback;
      requests.push_back(std::move(recorded));
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
  }
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

RegistryServer::RegistryServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  port_ = -1;
  tls_ = false;
  Impl* impl = impl_.get();
  impl->route();
  port_ = impl->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test registry: cannot bind 127.0.0.1");
  thread_ = std::thread([impl] { impl->server->listen_after_bind(); });
  wait_until_running();
}

RegistryServer::RegistryServer(const Tls& tls) : impl_(std::make_unique<Impl>()), tls_(true) {
  auto server = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!server->is_valid()) throw std::runtime_error("test registry: TLS set-up failed");
  impl_->server = std::move(server);
  Impl* impl = impl_.get();
  impl->route();
  port_ = impl->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test registry: cannot bind 127.0.0.1");
  thread_ = std::thread([impl] { impl->server->listen_after_bind(); });
  wait_until_running();
}

// stop() only reaches a server whose accept loop already runs.
void RegistryServer::wait_until_running() {
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl_->server->is_running()) throw std::runtime_error("test registry: server did not start");
}

RegistryServer::~RegistryServer() {
  impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string RegistryServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void RegistryServer::script(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(answers);
}

void RegistryServer::set_fallback(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

std::vector<RecordedRequest> RegistryServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace novat::testing
