// LocalHttpServer.h - a real HTTP server on 127.0.0.1 inside the test
// process, for every suite that talks HTTP: files put into it (GET and HEAD
// with a length), routes a test adds, redirects and slow answers; everything
// else is a 404. It records every request.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct Hit {
  std::string method;
  std::string path;
  std::string userAgent;
  std::string accept;
};

class LocalHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LocalHttpServer() : LocalHttpServer(std::make_unique<httplib::Server>(), "http") {}
  // An https server is an httplib::SSLServer with its certificate.
  LocalHttpServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Handler route;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hits_.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                         req.get_header_value("Accept")});
        auto r = routes_.find(req.path);
        if (r != routes_.end()) {
          route = r->second;
        } else {
          auto f = files_.find(req.path);
          if (f == files_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
          }
          res.set_content(f->second, "application/octet-stream");
          return;
        }
      }
      route(req, res);
    };
    server_->Get(".*", handler);
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalHttpServer() { Stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Closes the port; answers that wait should check Stopping() and end.
  void Stop() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool Stopping() const { return stopping_; }

  std::string Base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return Base() + path; }

  void Put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = body;
  }
  void Route(const std::string& path, Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(h);
  }
  // Answers path with a redirect to location.
  void Redirect(const std::string& path, const std::string& location, int status = 302) {
    Route(path, [location, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(location, status);
    });
  }
  // A body sent in pieces of `piece` bytes every `gap`, without a length.
  void Slow(const std::string& path, std::string body, size_t piece,
            std::chrono::milliseconds gap) {
    Route(path, [this, body, piece, gap](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [this, body, piece, gap](size_t offset, httplib::DataSink& sink) {
            if (stopping_) return false;
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            for (auto slept = std::chrono::milliseconds(0); slept < gap;
                 slept += std::chrono::milliseconds(10)) {
              if (stopping_) return false;
              std::this_thread::sleep_for(std::min(gap - slept, std::chrono::milliseconds(10)));
            }
            size_t n = std::min(piece, body.size() - offset);
            return sink.write(body.data() + offset, n);
          });
    });
  }

  std::vector<Hit> Hits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
  }
  int Count(const std::string& method, const std::string& path = "") {
    int n = 0;
    for (const Hit& h : Hits())
      if (h.method == method && (path.empty() || h.path == path)) n++;
    return n;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Handler> routes_;
  std::vector<Hit> hits_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};
