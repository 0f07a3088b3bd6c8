// UpdateTestSupport.h - a real HTTP server on 127.0.0.1 inside the test
// process, a throw-away program folder, and sinks that record what the update
// client showed.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UpdateProcess.h"
#include "md5.h"

#include "TempDir.h"

namespace updatetest {

namespace fs = std::filesystem;

// Takes the length from size(), so binary content with zero bytes is hashed whole. Publish writes
// the result into the manifest as the digest of each file.
inline std::string Md5Of(const std::string& data) {
  Md5Context c;
  Md5Init(&c);
  Md5Update(&c, reinterpret_cast<const uint8_t*>(data.data()), static_cast<unsigned>(data.size()));
  Md5Final(&c);
  return Md5ToHex(c.digest);
}

// Makes the parent folders first, so a test can name a file several levels deep in an empty
// folder. An existing file is truncated and keeps its mode bits.
inline void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // A failed open leaves the stream in a failed state, so this one check covers opening as well as
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, so use fs::exists where missing and empty
// must be told apart.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Follows links and keeps only the permission bits. A missing file gives 0, because st starts out
// zeroed.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Deterministic content of a given size.
inline std::string Content(size_t size, char seed) {
  std::string s(size, '\0');
  // The i >> 8 term keeps the 256-byte blocks from being identical: with seed 1, byte 0 is 1, byte
  // 1 is 8 and byte 256 is 2, not 1 again.
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(seed + i * 7 + (i >> 8));
  return s;
}

struct Hit {
  std::string method;
  std::string path;
  std::string userAgent;
  std::string accept;
};

// Serves files put into it (GET and HEAD with a length) and routes that a
// test adds; everything else is a 404. Records every request.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer() : TestServer(std::make_unique<httplib::Server>(), "http") {}
  // An https server is an httplib::SSLServer with its certificate.
  TestServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    // Runs on the HTTP server's own threads while the test thread calls Put, Route or Hits, hence
    // the lock.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Handler route;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before an answer is chosen, so requests that end in a 404 are counted too.
        hits_.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                         req.get_header_value("Accept")});
        // A route wins over a file put at the same path.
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
      // Called on a copy and after the lock is released: a slow route holds up nobody else, and a
      // route may itself call Put or Count without deadlocking.
      route(req, res);
    };
    server_->Get(".*", handler);
    // One request per connection, so no idle kept-alive connection lingers when the server stops.
    server_->set_keep_alive_max_count(1);
    // Binding here, before the thread starts, means the port is known and Url is valid once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    // Set before stop() so that a Slow body still being sent gives up soon and join() does not
    // wait for its end.
    stopping_ = true;
    server_->stop();
    thread_.join();
  }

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
    // Captured by value, since the handler runs long after this call has returned.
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
            // Returning false breaks the transfer off; done() below ends it properly.
            if (stopping_) return false;
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            // The gap is slept in slices of at most 10 ms, so stopping_ is noticed quickly: a gap
            // of 25 ms becomes 10, 10 and 5. It also comes before the first piece.
            for (auto slept = std::chrono::milliseconds(0); slept < gap;
                 slept += std::chrono::milliseconds(10)) {
              if (stopping_) return false;
              std::this_thread::sleep_for(std::min(gap - slept, std::chrono::milliseconds(10)));
            }
            // The last piece may be shorter: 2500 bytes in pieces of 1024 go out as 1024, 1024 and
            // 452.
            size_t n = std::min(piece, body.size() - offset);
            return sink.write(body.data() + offset, n);
          });
    });
  }

  // Returns a copy, so the caller can walk it while requests keep arriving.
  std::vector<Hit> Hits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
  }
  // An empty path counts the method's requests to every path.
  int Count(const std::string& method, const std::string& path = "") {
    int n = 0;
    for (const Hit& h : Hits())
      if (h.method == method && (path.empty() || h.path == path)) n++;
    return n;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  // Guards files_, routes_ and hits_.
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, Handler> routes_;
  std::vector<Hit> hits_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

class RecordingBar : public ProgressBarSink {
 public:
  void SetMax(int m) override { max = m; }
  void SetPosition(int p) override {
    position = p;
    positions.push_back(p);
  }
  // -1 means the setter has not been called yet.
  int max = -1;
  int position = -1;
  std::vector<int> positions;
};

class RecordingLabel : public StatusLabelSink {
 public:
  void SetCaption(const std::string& text) override { captions.push_back(text); }
  std::vector<std::string> captions;
};

// A test with its own server and program folder.
class UpdateFixture : public ::testing::Test {
 protected:
  UpdateOptions Options() const {
    UpdateOptions o;
    o.appDir = app.path();
    return o;
  }
  std::string Installed(const std::string& rel) const { return app / rel; }
  std::string Staged(const std::string& rel) const { return app / ("update/" + rel); }
  std::string Backup(const std::string& rel) const { return app / ("bakup/" + rel); }

  // Publishes files at /files/<name> and a manifest listing them at
  // /3gp/update.txt; returns the manifest's address.
  std::string Publish(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string manifest;
    for (const auto& [name, data] : files) {
      server.Put("/files/" + name, data);
      // One line per file: address, name and digest, separated by single spaces and ended by CR
      // LF.
      manifest += server.Url("/files/" + name) + " " + name + " " + Md5Of(data) + "\r\n";
    }
    // Publishing again replaces the manifest at the same address, while files published earlier
    // stay available.
    server.Put("/3gp/update.txt", manifest);
    return server.Url("/3gp/update.txt");
  }

  // Declared before the server, so the folder is removed only after the server has stopped.
  TempDir app;
  TestServer server;
  RecordingBar bar;
  RecordingLabel label;
};

}  // namespace updatetest
