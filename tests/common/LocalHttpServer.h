// SPDX-License-Identifier: GPL-3.0-or-later
// LocalHttpServer.h - a real HTTP server on 127.0.0.1 inside the test
// process, for every suite that talks HTTP: files put into it (GET and HEAD
// with a length), routes a test adds, redirects and slow answers; everything
// else is a 404. It records every request.
//
// Its life rule: nothing the server's threads read dies before the server has
// stopped and joined them. A client may give up on an answer by design (a
// download longer than listed, a cancel, a time-out) while the server is still
// writing it; the test then ends and frees its locals, and a route that read
// them would read freed memory. So:
//  - A route owns what it reads. Route() takes the route's data by value and
//    a plain function (a lambda without captures), never a closure, so a
//    handler that captures a test's local does not compile. State a test
//    wants to share with a route is handed over as a std::shared_ptr.
//  - What a route was given lives until the server has joined its threads,
//    even after its path gets another route, so a content provider set in a
//    handler may read the route's data by reference (never the handler's own
//    locals: they die when the handler returns, before the body is sent).
//  - An answer that waits does so with Pause(), which ends once the server
//    stops, so that stopping never waits on a sleeping answer.
//  - A fixture or helper that holds a server declares it as its last member,
//    so that the server stops and joins before the other members die.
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
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

struct Hit {
  std::string method;
  std::string path;
  std::string userAgent;
  std::string accept;
};

class LocalHttpServer {
 public:
  // A route's answer: a plain function given the route's own data.
  template <class Data>
  using Answer = void (*)(const Data& data, const httplib::Request& req, httplib::Response& res);
  using PlainAnswer = void (*)(const httplib::Request& req, httplib::Response& res);

  LocalHttpServer() : LocalHttpServer(std::make_unique<httplib::Server>(), "http") {}
  // An https server is an httplib::SSLServer with its certificate.
  LocalHttpServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The answer and its content provider run on this worker thread.
      answering_ = &stopping_;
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

  // Closes the port and joins every thread that answers (the listening loop
  // ends only after its workers have).
  void Stop() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // For an answer, on the server's thread: whether its server is stopping.
  static bool Stopping() { return answering_ && answering_->load(); }
  // For an answer: waits `time`, or less when its server stops; true when the
  // whole time passed.
  static bool Pause(std::chrono::milliseconds time) {
    for (auto slept = std::chrono::milliseconds(0); slept < time;
         slept += std::chrono::milliseconds(10)) {
      if (Stopping()) return false;
      std::this_thread::sleep_for(std::min(time - slept, std::chrono::milliseconds(10)));
    }
    return !Stopping();
  }

  std::string Base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return Base() + path; }

  void Put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = body;
  }

  // Answers path with `answer`, given its own copy of `data`.
  template <class Data>
  void Route(const std::string& path, Data data, std::type_identity_t<Answer<Data>> answer) {
    static_assert(!std::is_pointer_v<Data> && !std::is_same_v<Data, std::string_view>,
                  "a route owns its data: hand over a copy or a shared_ptr, not a view of it");
    auto owned = std::make_shared<const Data>(std::move(data));
    Install(path, [owned, answer](const httplib::Request& req, httplib::Response& res) {
      answer(*owned, req, res);
    });
  }
  void Route(const std::string& path, PlainAnswer answer) {
    Install(path,
            [answer](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }

  // Answers path with a redirect to location.
  void Redirect(const std::string& path, const std::string& location, int status = 302) {
    struct To {
      std::string location;
      int status;
    };
    Route(path, To{location, status},
          [](const To& to, const httplib::Request&, httplib::Response& res) {
            res.set_redirect(to.location, to.status);
          });
  }

  // A body sent in pieces of `piece` bytes every `gap`, without a length.
  void Slow(const std::string& path, std::string body, size_t piece,
            std::chrono::milliseconds gap) {
    struct Drip {
      std::string body;
      size_t piece;
      std::chrono::milliseconds gap;
    };
    Route(path, Drip{std::move(body), piece, gap},
          [](const Drip& d, const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [&d](size_t offset, httplib::DataSink& sink) {
                  if (offset >= d.body.size()) {
                    sink.done();
                    return true;
                  }
                  if (!Pause(d.gap)) return false;
                  return sink.write(d.body.data() + offset,
                                    std::min(d.piece, d.body.size() - offset));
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
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  void Install(const std::string& path, Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    Handler& slot = routes_[path];
    // An answer of the route replaced may still be sending what it owns.
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::move(h);
  }

  inline static thread_local const std::atomic<bool>* answering_ = nullptr;

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Handler> routes_;
  std::vector<Handler> replaced_;
  std::vector<Hit> hits_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};
