// SPDX-License-Identifier: GPL-3.0-or-later
// HttpTransport.h - the update client's HTTP: one request at a time, each
// with its redirects, over libcurl easy handles driven by a multi handle.
//
// A request blocks its caller, but the owner's idle hook runs every few
// milliseconds meanwhile (the updater keeps its window painting and its
// cancel button answering there), and a cancel, from that hook or from
// another thread, breaks it at once. Every hop runs on a fresh handle with
// its connection closed after it, so no connection outlives its request.
// The limits it holds a server to are in UpdateLimits.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "UpdateLimits.h"

struct HttpSettings {
  // Called every kIdleEvery while a request blocks, on the calling thread.
  std::function<void()> idle;
  // A CA bundle to trust instead of the system's; empty trusts the system's.
  std::string caFile;
  long connectTimeoutMs = kConnectTimeoutMs;
  long noDataTimeoutSeconds = kNoDataTimeoutSeconds;
  // A window of 0 turns the minimum rate off.
  long minRateBytes = kMinRateBytes;
  long minRateWindowMs = kMinRateWindowMs;
  // For requests marked bounded.
  long ceilingMs = kRequestCeilingMs;
};

// Told about the body of the final answer as it arrives; on the caller's
// thread. Begin comes before its first byte (also for an empty body), End
// once after a Begin, however the transfer ended; a request that fails
// before any body (no connection, an error status) tells neither. An
// exception from these is carried past libcurl and leaves Perform once the
// transfer has ended.
class HttpBodyEvents {
 public:
  virtual ~HttpBodyEvents() = default;
  virtual void Begin(int64_t announced) = 0;  // the length announced, 0 when none
  virtual void Received(int64_t total) = 0;   // bytes of this body so far
  virtual void End() = 0;
};

// What one request does with its answer: a HEAD, a GET into memory, or a GET
// into an open file.
struct HttpRequest {
  bool head = false;
  bool bounded = false;         // held to the ceiling: the manifest, its signature, sizes
  std::string* body = nullptr;  // GET into memory, at most bodyLimit bytes
  size_t bodyLimit = 0;
  int fd = -1;                  // GET into this file
  int64_t fileLimit = -1;       // at most this many bytes into the file; -1: no cap
  HttpBodyEvents* events = nullptr;
};

// Why a request failed, for the callers that act on the kind; the text for
// the user and the log is HttpResult::error.
enum class HttpFailure {
  kNone,
  kCancelled,
  kNotHttp,             // an address (or a redirect's target) not http or https
  kTooManyRedirects,    // more than kMaxRedirects
  kInsecureRedirect,    // from https to anything else
  kConnectTimedOut,     // not connected within connectTimeoutMs
  kNoData,              // no byte for noDataTimeoutSeconds
  kBelowMinimumRate,    // a window that brought less than its share
  kOverCeiling,         // a bounded request past ceilingMs
  kTooLarge,            // a body past its limit
  kHttpStatus,          // a final answer of 400 or more
  kWriteFailed,         // the file could not take the bytes
  kOther                // refused connection, certificate, resolver, ...
};

struct HttpResult {
  bool ok = false;  // a final answer below 400, its body delivered whole
  HttpFailure failure = HttpFailure::kNone;
  std::string error;        // in English, ending with the address concerned; empty when ok
  long status = 0;          // of the last answer
  int64_t contentLength = -1;  // of the final answer; -1 when it gave none
};

class HttpTransport {
 public:
  // cancelled is the owner's flag; it must outlive the transport. A set flag
  // breaks the running request, and no request is sent while it is set.
  HttpTransport(HttpSettings settings, const std::atomic<bool>& cancelled);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // One request with its redirects (at most kMaxRedirects, each target
  // checked: http or https only, never from https down to anything else).
  HttpResult Perform(const std::string& url, const HttpRequest& request);

  // Wakes a request that waits for the network, so that it sees a cancel
  // set meanwhile; safe from any thread.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
