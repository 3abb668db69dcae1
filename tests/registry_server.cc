#include "tests/registry_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace novat::testing {

// Shared by the test thread and the server's handler threads; the mutex guards requests, script
// and fallback.
struct RegistryServer::Impl {
  std::unique_ptr<httplib::Server> server;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::vector<ScriptedAnswer> script;
  // Used for every request whose index is past the end of the script.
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
      // The index is read and the request appended under one lock, so concurrent requests each
      // claim a distinct slot. With a two-answer script, requests 0 and 1 get script[0] and
      // script[1], and request 2 gets the fallback. Recorded requests are never cleared, so a
      // script set after three requests starts at index 3.
      const std::size_t index = requests.size();
      answer = index < script.size() ? script[index] : fallback;
      requests.push_back(std::move(recorded));
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
  }
};

// Returns the value of the first header whose name matches ignoring ASCII case, or nullopt. The
// unsigned char casts keep tolower defined for bytes above 127.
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
  // Port 0 or a negative value means binding failed.
  port_ = impl->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test registry: cannot bind 127.0.0.1");
  // The lambda holds a raw Impl pointer, which stays valid because the destructor joins this
  // thread before impl_ is freed.
  thread_ = std::thread([impl] { impl->server->listen_after_bind(); });
  wait_until_running();
}

RegistryServer::RegistryServer(const Tls& tls) : impl_(std::make_unique<Impl>()), tls_(true) {
  auto server = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  // Throws before binding when the SSL server rejects the certificate or key files.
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
  // Polls up to 5000 times at 1 ms intervals, about five seconds in all, before giving up.
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl_->server->is_running()) throw std::runtime_error("test registry: server did not start");
}

RegistryServer::~RegistryServer() {
  // stop() must come first: without it, listen_after_bind never returns and join() would block
  // forever.
  impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string RegistryServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void RegistryServer::script(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole script; indices keep counting from the requests already recorded.
  impl_->script = std::move(answers);
}

void RegistryServer::set_fallback(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

std::vector<RecordedRequest> RegistryServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so callers can inspect it while handlers keep appending.
  return impl_->requests;
}

namespace {

// A TCP socket listening on 127.0.0.1 at an ephemeral port.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test proxy: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at zero, so the kernel picks a free one; getsockname reads the chosen port
  // back into addr.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Success means some process is listening on the port.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string Tinyproxy::program() {
  for (const char* candidate : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  // An empty result tells the constructor that tinyproxy is not installed.
  return {};
}

Tinyproxy::Tinyproxy(int connect_port, const std::string& user, const std::string& password)
    : dir_(std::make_unique<TempDir>()) {
  const std::string binary = program();
  if (binary.empty()) throw std::runtime_error("tinyproxy is not installed");
  // A port that was free a moment ago; another taker in between only means
  // another attempt.
  for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt) {
    int port = 0;
    ::close(listen_on_loopback(port));
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nLogLevel Error\nLogFile \"" +
                         (*dir_ / "tinyproxy.log") + "\"\nConnectPort " + std::to_string(connect_port) + "\n";
    // Proxy authentication is enabled only when a user name is given.
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    write_file(*dir_ / "tinyproxy.conf", config);

    const std::string conf = *dir_ / "tinyproxy.conf";
    std::vector<std::string> args = {binary, "-d", "-c", conf};
    std::vector<char*> argv;
    // argv points into args, so args must outlive the posix_spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error of the child all go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("tinyproxy cannot be started");
    // Up to 500 probes at 10 ms intervals, about five seconds, per attempt.
    for (int i = 0; i < 500; ++i) {
      if (accepts_connections(port)) {
        pid_ = pid;
        port_ = port;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up, the port most likely taken
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that never listened but is still alive is killed and reaped before the next attempt.
    if (port_ < 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (port_ < 0) throw std::runtime_error("tinyproxy did not start listening");
}

Tinyproxy::~Tinyproxy() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // After SIGTERM, waits up to 300 × 10 ms, about three seconds, before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string Tinyproxy::url(const std::string& credentials) const {
  return "http://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" + std::to_string(port_);
}

MisbehavingProxy::MisbehavingProxy(std::string connect_answer, std::string plain_answer)
    : connect_answer_(std::move(connect_answer)), plain_answer_(std::move(plain_answer)) {
  // The listening socket exists before the thread starts, so serve() never sees an unset
  // descriptor.
  listen_fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

MisbehavingProxy::~MisbehavingProxy() {
  // serve() checks stop_ between 20 ms polls, so join waits at most for the connection being
  // handled.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::string MisbehavingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> MisbehavingProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void MisbehavingProxy::serve() {
  while (!stop_) {
    pollfd p{.fd = listen_fd_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The head, then as much body as Content-Length announces.
    std::string request;
    std::size_t needed = std::string::npos;
    std::size_t head_end = std::string::npos;
    char buffer[4096];
    // Reads until the head plus the announced body length have arrived, or until 2 s of silence or
    // EOF.
    while (needed == std::string::npos || request.size() < needed) {
      pollfd c{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      // The head end is searched only until it is found. For example, head_end 40 with
      // "Content-Length: 5" gives needed = 40 + 4 + 5 = 49.
      if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
        std::size_t length = 0;
        std::string lower = request.substr(0, head_end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
          // 17 is the length of "\r\ncontent-length:"; strtoul skips the spaces after the colon.
          length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        }
        needed = head_end + 4 + length;
      }
    }
    // If no blank line ever arrived, head_end is npos and the whole received data is recorded.
    const std::string head = request.substr(0, head_end);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // CONNECT requests get connect_answer_ and all others get plain_answer_. The answer is written
    // once and the connection is closed with no tunnelling.
    const std::string& answer = head.starts_with("CONNECT ") ? connect_answer_ : plain_answer_;
    (void)!::write(fd, answer.data(), answer.size());
    ::close(fd);
  }
}

}  // namespace novat::testing
