// SPDX-License-Identifier: GPL-3.0-or-later
// HttpTransport.cpp - requests over curl-multi, redirects followed here so
// that each target is checked, bodies capped, slow servers timed out.
#include "HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <mutex>

#include "FolderTree.h"
#include "Manifest.h"

namespace {

const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
const char kAcceptHeader[] = "Accept: text/html, */*";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string SchemeOf(const std::string& url) {
  std::string s = url.substr(0, url.find("://"));
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

}  // namespace

struct HttpTransport::Impl {
  HttpSettings settings;
  const std::atomic<bool>& cancelled;
  MultiHandle multi;

  Impl(HttpSettings s, const std::atomic<bool>& c) : settings(std::move(s)), cancelled(c) {}

  // One hop's answer as it arrives.
  struct HopState {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    Impl* impl = nullptr;
    bool decided = false;  // whether this answer's body is delivered or dropped
    bool deliver = false;
    bool overflow = false;
    bool tooSlow = false;
    std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
    int64_t windowStartBytes = 0;
    bool workBegun = false;
    int64_t received = 0;
    long timeoutMs = 0;  // the time this hop was given under the ceiling; 0: none
    // An exception from the body events must not unwind through libcurl's C
    // frames; it is carried past them and thrown again once the transfer
    // has ended.
    std::exception_ptr eventError;
  };

  static size_t OnWrite(char* data, size_t, size_t size, void* user) {
    auto* hop = static_cast<HopState*>(user);
    if (!hop->decided) {
      long code = 0;
      curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
      hop->deliver = !IsRedirectStatus(code);
      hop->decided = true;
    }
    if (!hop->deliver) return size;  // the body of a redirect is not the file
    try {
      return Deliver(hop, data, size);
    } catch (...) {
      hop->eventError = std::current_exception();
      return 0;
    }
  }

  static size_t Deliver(HopState* hop, char* data, size_t size) {
    const HttpRequest& r = *hop->request;
    BeginWork(*hop);
    if (r.body) {
      if (r.body->size() + size > r.bodyLimit) {
        hop->overflow = true;
        return 0;
      }
      r.body->append(data, size);
    } else if (r.fd >= 0) {
      if (r.fileLimit >= 0 && hop->received + static_cast<int64_t>(size) > r.fileLimit) {
        hop->overflow = true;
        return 0;
      }
      if (!WriteAll(r.fd, data, size)) return 0;
    }
    hop->received += static_cast<int64_t>(size);
    if (r.events) r.events->Received(hop->received);
    return size;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<HopState*>(user);
    if (hop->impl->cancelled.load()) return 1;
    return hop->impl->BelowMinimumRate(*hop) ? 1 : 0;
  }

  // Counted in whole windows from the start of the request: each window
  // must bring its share of bytes, whatever the server did before.
  bool BelowMinimumRate(HopState& hop) const {
    if (hop.request->head || settings.minRateWindowMs <= 0) return false;
    auto now = std::chrono::steady_clock::now();
    auto window = std::chrono::milliseconds(settings.minRateWindowMs);
    if (now - hop.windowStart < window) return false;
    const int64_t wanted =
        static_cast<int64_t>(settings.minRateBytes) * settings.minRateWindowMs / 1000;
    if (hop.received - hop.windowStartBytes < wanted) {
      hop.tooSlow = true;
      return true;
    }
    hop.windowStart = now;
    hop.windowStartBytes = hop.received;
    return false;
  }

  static void BeginWork(HopState& hop) {
    if (hop.workBegun || !hop.request->events) return;
    hop.workBegun = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    hop.request->events->Begin(announced < 0 ? 0 : announced);
  }

  void SetUp(CURL* h, const std::string& url, const HttpRequest& r, HopState& hop, char* errbuf,
             curl_slist* headers, std::chrono::steady_clock::time_point deadline) const {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to check each target
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.noDataTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    if (r.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // An answer that announces more than the cap is refused before its body.
    if (r.fd >= 0 && r.fileLimit >= 0)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.fileLimit));
    if (r.bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      hop.timeoutMs = static_cast<long>(std::max<int64_t>(left, 1));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, hop.timeoutMs);
    }
  }

  // The text and kind of a hop that ended with rc.
  void Failed(CURLcode rc, CURL* h, const std::string& url, const HttpRequest& r,
              const HopState& hop, const char* errbuf, long code, HttpResult& out) const {
    if (cancelled.load()) {
      out.failure = HttpFailure::kCancelled;
      out.error = "The request was cancelled: " + url;
    } else if (r.fd >= 0 && (hop.overflow || rc == CURLE_FILESIZE_EXCEEDED)) {
      out.failure = HttpFailure::kTooLarge;
      out.error = "The file is larger than the " + std::to_string(r.fileLimit) +
                  " bytes listed for it: " + url;
    } else if (hop.overflow) {
      out.failure = HttpFailure::kTooLarge;
      out.error = "The answer is too large: " + url;
    } else if (hop.tooSlow) {
      out.failure = HttpFailure::kBelowMinimumRate;
      out.error = "Timed out: fewer than " + std::to_string(settings.minRateBytes) +
                  " bytes a second over " + std::to_string(settings.minRateWindowMs) +
                  " ms: " + url;
    } else if (rc == CURLE_HTTP_RETURNED_ERROR) {
      out.failure = HttpFailure::kHttpStatus;
      out.error = "HTTP " + std::to_string(code) + ": " + url;
    } else {
      out.error = std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)) + ": " + url;
      out.failure = HttpFailure::kOther;
      if (rc == CURLE_WRITE_ERROR) {
        out.failure = HttpFailure::kWriteFailed;
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        // All three time-outs give the same code: the hop had used the time
        // the ceiling left it (by libcurl's own clock, whole milliseconds),
        // or it never got as far as sending its request, or it stalled.
        curl_off_t total = 0, pretransfer = 0;
        curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (hop.timeoutMs > 0 && total / 1000 >= hop.timeoutMs - 1)
          out.failure = HttpFailure::kOverCeiling;
        else if (pretransfer <= 0)
          out.failure = HttpFailure::kConnectTimedOut;
        else
          out.failure = HttpFailure::kNoData;
      }
    }
  }

  HttpResult Perform(const std::string& startUrl, const HttpRequest& r) {
    HttpResult out;
    std::string url = startUrl;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.ceilingMs);
    bool workBegun = false;
    auto fail = [&out](HttpFailure kind, std::string text) {
      out.failure = kind;
      out.error = std::move(text);
    };
    for (int hopCount = 0;; hopCount++) {
      if (cancelled.load()) {
        fail(HttpFailure::kCancelled, "The request was cancelled: " + url);
        break;
      }
      if (!IsHttpAddress(url)) {
        fail(HttpFailure::kNotHttp, "Only http and https addresses are accepted: " + url);
        break;
      }
      if (hopCount > kMaxRedirects) {
        fail(HttpFailure::kTooManyRedirects, "Too many redirects: " + startUrl);
        break;
      }
      EasyHandle easy(curl_easy_init());
      if (!easy) {
        fail(HttpFailure::kOther, "Cannot start an HTTP request");
        break;
      }
      CURL* h = easy.get();
      HopState hop;
      hop.request = &r;
      hop.easy = h;
      hop.impl = this;
      char errbuf[CURL_ERROR_SIZE] = {0};
      std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, kAcceptHeader));
      SetUp(h, url, r, hop, errbuf, headers.get(), deadline);

      CURLcode rc = RunOnMulti(h);
      if (hop.eventError) {
        if (hop.workBegun && r.events) r.events->End();
        std::rethrow_exception(hop.eventError);
      }
      workBegun = workBegun || hop.workBegun;
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      out.status = code;
      if (rc != CURLE_OK) {
        Failed(rc, h, url, r, hop, errbuf, code, out);
        break;
      }
      char* next = nullptr;
      if (IsRedirectStatus(code) &&
          curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        std::string target = next;
        if (SchemeOf(url) == "https" && SchemeOf(target) != "https") {
          fail(HttpFailure::kInsecureRedirect, "A redirect from https to " + target + " was refused");
          break;
        }
        url = target;
        continue;
      }
      BeginWork(hop);  // an empty body still begins and ends its work
      workBegun = workBegun || hop.workBegun;
      curl_off_t length = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      out.contentLength = length;
      out.ok = true;
      break;
    }
    if (workBegun && r.events) r.events->End();
    return out;
  }

  // Drives one easy handle to its end, running the idle hook between polls.
  CURLcode RunOnMulti(CURL* h) {
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    struct Remover {
      CURLM* m;
      CURL* h;
      ~Remover() { curl_multi_remove_handle(m, h); }
    } remover{multi.get(), h};
    const int pollMs =
        static_cast<int>((settings.idle ? kIdleEvery : kPollWithoutIdle).count());
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
      int left = 0;
      bool done = false;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) return result;
      if (cancelled.load()) return CURLE_ABORTED_BY_CALLBACK;
      curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
      if (settings.idle) settings.idle();
      if (cancelled.load()) return CURLE_ABORTED_BY_CALLBACK;
    }
  }
};

HttpTransport::HttpTransport(HttpSettings settings, const std::atomic<bool>& cancelled)
    : impl_(std::make_unique<Impl>(std::move(settings), cancelled)) {
  GlobalInit();
  impl_->multi.reset(curl_multi_init());
}

HttpTransport::~HttpTransport() = default;

HttpResult HttpTransport::Perform(const std::string& url, const HttpRequest& request) {
  return impl_->Perform(url, request);
}

void HttpTransport::Wake() {
  if (impl_->multi) curl_multi_wakeup(impl_->multi.get());
}
