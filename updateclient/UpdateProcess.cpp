// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateProcess.cpp - the update client: manifest, check, download, verify,
// apply with backup and rollback.
#include "UpdateProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "FolderTree.h"
#include "Install.h"
#include "Manifest.h"
#include "Signature.h"
#include "UniqueFd.h"
#include "UpdateLimits.h"
#include "UpdateLog.h"
#include "ProgramFolder.h"
#include "Utils.h"

namespace {

const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
const char kAcceptHeader[] = "Accept: text/html, */*";
std::string UtcText(int64_t seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm t{};
  gmtime_r(&when, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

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

// Last component of a path, after the last '/'.
std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct UpdateProcess::Impl {
  UpdateOptions options;
  std::string appDir;
  MultiHandle multi;
  const std::atomic<bool>* cancelled = nullptr;  // the owner's flag
  // The version of the last manifest fetched, recorded once it is applied;
  // -1 for a manifest whose version is not vouched for by a signature.
  int64_t manifestVersion = -1;

  // What one request does with its answer.
  struct Request {
    bool head = false;
    bool bounded = false;         // under the ceiling: the manifest, its signature, sizes
    std::string* body = nullptr;  // GET into memory, at most bodyLimit bytes
    size_t bodyLimit = 0;
    int fd = -1;                      // GET into a file
    int64_t fileLimit = -1;           // at most this many bytes into the file; -1: no cap
    UpdateProcess* events = nullptr;  // the transfer handlers, when attached
    // Results.
    long status = 0;
    curl_off_t contentLength = -1;
    std::string error;
  };

  struct HopState {
    Request* request = nullptr;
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
    // An exception from a sink must not unwind through libcurl's C frames; it
    // is carried past them and thrown again once the transfer has ended.
    std::exception_ptr sinkError;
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
      hop->sinkError = std::current_exception();
      return 0;
    }
  }

  static size_t Deliver(HopState* hop, char* data, size_t size) {
    Request& r = *hop->request;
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
    if (r.events) r.events->ClientWork(hop->received);
    return size;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<HopState*>(user);
    if (hop->impl->cancelled->load()) return 1;
    return hop->impl->BelowMinimumRate(*hop) ? 1 : 0;
  }

  // Counted in whole windows from the start of the request: each window
  // must bring its share of bytes, whatever the server did before.
  bool BelowMinimumRate(HopState& hop) const {
    if (hop.request->head || options.minRateWindowMs <= 0) return false;
    auto now = std::chrono::steady_clock::now();
    auto window = std::chrono::milliseconds(options.minRateWindowMs);
    if (now - hop.windowStart < window) return false;
    const int64_t wanted =
        static_cast<int64_t>(options.minRateBytes) * options.minRateWindowMs / 1000;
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
    hop.request->events->ClientWorkBegin(announced < 0 ? 0 : announced);
  }

  // One request with its redirects, each hop on a fresh handle so that no
  // connection outlives its request. True on a final answer below 400.
  // A cancelled client sends nothing more: a cancel from another thread
  // that lands between two requests stops the next one as well.
  bool Perform(const std::string& startUrl, Request& r) {
    std::string url = startUrl;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.ceilingMs);
    bool workBegun = false;
    bool ok = false;
    for (int hopCount = 0;; hopCount++) {
      if (cancelled->load()) {
        r.error = "The request was cancelled: " + url;
        break;
      }
      if (!IsHttpAddress(url)) {
        r.error = "Only http and https addresses are accepted: " + url;
        break;
      }
      if (hopCount > kMaxRedirects) {
        r.error = "Too many redirects: " + startUrl;
        break;
      }
      EasyHandle easy(curl_easy_init());
      if (!easy) {
        r.error = "Cannot start an HTTP request";
        break;
      }
      CURL* h = easy.get();
      HopState hop;
      hop.request = &r;
      hop.easy = h;
      hop.impl = this;
      char errbuf[CURL_ERROR_SIZE] = {0};
      std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, kAcceptHeader));
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to check each target
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kNoDataTimeoutSeconds);
      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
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
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
      }

      CURLcode rc = RunOnMulti(h);
      if (hop.sinkError) {
        if (hop.workBegun && r.events) r.events->ClientWorkEnd();
        std::rethrow_exception(hop.sinkError);
      }
      workBegun = workBegun || hop.workBegun;
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      r.status = code;
      if (rc != CURLE_OK) {
        if (cancelled->load())
          r.error = "The request was cancelled: " + url;
        else if (r.fd >= 0 && (hop.overflow || rc == CURLE_FILESIZE_EXCEEDED))
          r.error = "The file is larger than the " + std::to_string(r.fileLimit) +
                    " bytes listed for it: " + url;
        else if (hop.overflow)
          r.error = "The answer is too large: " + url;
        else if (hop.tooSlow)
          r.error = "Timed out: fewer than " + std::to_string(options.minRateBytes) +
                    " bytes a second over " + std::to_string(options.minRateWindowMs) +
                    " ms: " + url;
        else if (rc == CURLE_HTTP_RETURNED_ERROR)
          r.error = "HTTP " + std::to_string(code) + ": " + url;
        else
          r.error = std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)) + ": " + url;
        break;
      }
      char* next = nullptr;
      if (IsRedirectStatus(code) &&
          curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        std::string target = next;
        if (SchemeOf(url) == "https" && SchemeOf(target) != "https") {
          r.error = "A redirect from https to " + target + " was refused";
          break;
        }
        url = target;
        continue;
      }
      BeginWork(hop);  // an empty body still begins and ends its work
      workBegun = workBegun || hop.workBegun;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.contentLength);
      ok = true;
      break;
    }
    if (workBegun && r.events) r.events->ClientWorkEnd();
    return ok;
  }

  // Drives one easy handle to its end, running the idle hook between polls.
  CURLcode RunOnMulti(CURL* h) {
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    struct Remover {
      CURLM* m;
      CURL* h;
      ~Remover() { curl_multi_remove_handle(m, h); }
    } remover{multi.get(), h};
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
      if (cancelled->load()) return CURLE_ABORTED_BY_CALLBACK;
      curl_multi_poll(multi.get(), nullptr, 0,
                      static_cast<int>((options.idle ? kIdleEvery : kPollWithoutIdle).count()),
                      nullptr);
      if (options.idle) options.idle();
      if (cancelled->load()) return CURLE_ABORTED_BY_CALLBACK;
    }
  }

  // A file's path below the program folder, '/' between folders. Lists
  // parsed from a manifest never hold a refused name; a list made by hand
  // must not reach outside the program folder either.
  static std::string Rel(const std::string& fileName) {
    if (!IsSafeRelativePath(fileName))
      throw UpdateError("更新文件的路径无效！",
                        "A path outside the program folder was refused: " + fileName);
    return NativeRelativePath(fileName);
  }

  std::optional<PlaceAt> Place(Root root, const std::string& fileName, bool create) const {
    return Locate(FolderTree(appDir), root, Rel(fileName), create);
  }

  // GETs url into the file name in dir, opened for writing, at most limit
  // bytes (-1: no cap); false, with error set, when the request fails or the
  // bytes cannot be written. A failed download's file is removed: a part of
  // a file is of no use, and it may fill the disk.
  bool Download(const std::string& url, int dir, const std::string& name, UniqueFd file,
                int64_t limit, UpdateProcess* events, std::string& error) {
    Request r;
    r.fd = file.get();
    r.fileLimit = limit;
    r.events = events;
    bool ok = Perform(url, r);
    error = r.error;
    if (!file.Close() && ok) {  // the last bytes may fail to land
      ok = false;
      error = "Cannot write \"" + name + "\": " + std::strerror(errno);
    }
    if (!ok) unlinkat(dir, name.c_str(), 0);
    return ok;
  }

  // Asked between the chunks of a hash: the window paints and takes a
  // cancel meanwhile, and a cancel stops the hash.
  KeepGoing Hashing() const {
    return [this, last = std::chrono::steady_clock::now()]() mutable {
      if (options.idle && std::chrono::steady_clock::now() - last >= kHashIdleEvery) {
        options.idle();
        last = std::chrono::steady_clock::now();
      }
      return !cancelled->load();
    };
  }

  // Why the manifest was refused, for update.log.
  void Refused(const std::string& why, const std::string& url) const {
    WriteUpdateLog(appDir, "Update information refused: " + why + ": " + url);
  }

  // Staged files whose digest did not match in the last verify.
  std::vector<std::string> mismatched;
};

UpdateProcess::UpdateProcess(std::string listUrl_, ProgressBarSink* progressBar_,
                             StatusLabelSink* statusLabel_, UpdateOptions options)
    : listUrl(std::move(listUrl_)),
      progressBar(progressBar_),
      statusLabel(statusLabel_),
      impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->options = std::move(options);
  impl_->cancelled = &cancelled;
  impl_->appDir = impl_->options.appDir.empty() ? GetAppDir() : impl_->options.appDir;
  while (impl_->appDir.size() > 1 && impl_->appDir.back() == '/') impl_->appDir.pop_back();
  impl_->multi.reset(curl_multi_init());
}

UpdateProcess::~UpdateProcess() = default;

bool UpdateProcess::Cancel() {
  if (statusLabel) statusLabel->SetCaption("正在取消...");
  cancelled = true;
  // Wakes a request that waits for the network on another thread.
  if (impl_->multi) curl_multi_wakeup(impl_->multi.get());
  return true;
}

int UpdateProcess::GetFileList(FileList& list, const std::string& url) {
  if (statusLabel) statusLabel->SetCaption("正在获取更新信息...");
  try {
    std::string body;
    Impl::Request r;
    r.body = &body;
    r.bodyLimit = kManifestMaxBytes;
    r.bounded = true;
    // A cancel is the user's choice, not a refusal: it is not logged.
    auto refuse = [&](const std::string& why) {
      if (!cancelled) impl_->Refused(why, url);
      return -1;
    };
    if (!impl_->Perform(url, r)) return refuse("unreachable (" + r.error + ")");
    if (!impl_->options.publicKeyHex.empty()) {
      std::string sig;
      Impl::Request s;
      s.body = &sig;
      s.bodyLimit = kSignatureMaxBytes;
      s.bounded = true;
      if (!impl_->Perform(url + ".sig", s))
        return refuse("its signature is unreachable (" + s.error + ")");
      if (!VerifySignatureHex(body, sig, impl_->options.publicKeyHex))
        return refuse("bad signature");
      // A genuine but old manifest (a replay that would roll the release
      // back) or one that has run out (a server frozen on it) is refused.
      ManifestStamp stamp;
      if (!ReadManifestStamp(body, stamp)) return refuse("malformed (its version line)");
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      if (stamp.present && stamp.expires < now)
        return refuse("expired at " + UtcText(stamp.expires));
      const int64_t applied = AppliedManifestVersion(FolderTree(impl_->appDir));
      if (stamp.version < applied)
        return refuse("replayed (version " + std::to_string(stamp.version) +
                      " is older than the version " + std::to_string(applied) + " applied)");
      impl_->manifestVersion = stamp.version;
    }
    // An answer that is not a manifest (an error page, say) is a failed
    // fetch, signed or not: it must not pass for "nothing to update".
    std::string why;
    if (!ParseManifest(body, list, &why)) return refuse("malformed (" + why + ")");
    return static_cast<int>(list.size());
  } catch (const std::exception& e) {
    impl_->Refused(e.what(), url);
    return -1;
  } catch (...) {
    return -1;
  }
}

int UpdateProcess::GetFileSize(const std::string& url) {
  Impl::Request r;
  r.head = true;
  r.bounded = true;
  if (!impl_->Perform(url, r)) throw UpdateError("获取更新文件大小失败！", r.error);
  if (r.contentLength < 0) return -1;
  return r.contentLength > INT32_MAX ? INT32_MAX : static_cast<int>(r.contentLength);
}

int UpdateProcess::CheckUpdate() {
  fileList.clear();
  FileList manifest;
  int count = GetFileList(manifest, listUrl);
  if (count > 0) return CheckFileList(fileList, manifest);
  return count;
}

int UpdateProcess::CheckFileList(FileList& toFill, const FileList& manifest) {
  if (statusLabel) statusLabel->SetCaption("正在核对更新信息...");
  toFill.clear();
  int64_t total = 0;
  for (const FileInfo& entry : manifest) {
    if (cancelled) {
      toFill.clear();
      break;
    }
    std::string installed = impl_->appDir + "/" + Impl::Rel(entry.fileName);
    std::string digest = Md5File(installed, impl_->Hashing()).value_or(std::string());
    // A cancel seen while hashing counts as one seen between entries.
    if (cancelled) {
      toFill.clear();
      break;
    }
    if (digest == entry.digest) continue;
    int size = GetFileSize(entry.url);
    total += size;
    FileInfo copy = entry;
    copy.size = size;
    toFill.push_back(std::move(copy));
  }
  if (progressBar) {
    if (total <= 0) {
      progressBar->SetMax(100);
      progressBar->SetPosition(100);
    } else {
      progressBar->SetMax(static_cast<int>(std::min<int64_t>(total / 1024, INT_MAX)));
      curFileSize = 0;
      doneBytes = 0;
      progressBar->SetPosition(0);
    }
  }
  return static_cast<int>(toFill.size());
}

bool UpdateProcess::DoUpdate() {
  failure.clear();
  bool ok = true;
  if (!VerifyFiles(fileList)) {
    ok = DownloadFiles(fileList);
    if (ok && !VerifyFiles(fileList)) {
      ok = false;
      // A staged file that does not match is of no use to a later run
      // either, and it may be as large as the disk allows.
      std::string names;
      for (const std::string& rel : impl_->mismatched) {
        if (auto staged = impl_->Place(Root::kStaged, rel, false))
          unlinkat(staged->dir.get(), staged->name.c_str(), 0);
        names += (names.empty() ? "\"" : ", \"") + NativeRelativePath(rel) + "\"";
      }
      if (!cancelled && failure.empty())
        failure = "更新文件校验失败！\nThe download of " + names +
                  " does not match the digest the update information lists";
    }
  }
  if (ok) ok = ApplyFiles(fileList);
  if (cancelled) failure.clear();
  if (!failure.empty())
    WriteUpdateLog(impl_->appDir, "Update failed: " + failure.substr(failure.find('\n') + 1));
  return ok;
}

bool UpdateProcess::DownloadFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在下载更新文件...");
  int number = 1;
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    std::string rel = Impl::Rel(entry.fileName);
    if (statusLabel)
      statusLabel->SetCaption("正在下载第" + std::to_string(number) + "个文件：" +
                              LastComponent(rel) + "...");
    auto staged = impl_->Place(Root::kStaged, entry.fileName, true);
    UniqueFd file = staged ? CreateFileAt(staged->dir.get(), staged->name, 0666) : UniqueFd();
    if (!file)
      throw UpdateError("无法创建更新文件！", "Cannot create file \"" + impl_->appDir + "/update/" +
                                                  rel + "\". " + std::strerror(errno));
    // The file may not grow past the size the check was told, and it must
    // fit with room to spare: checked first, so that a download never fills
    // the disk. A size the server did not give is capped by that room.
    struct statvfs fsInfo;
    const int64_t freeBytes = fstatvfs(staged->dir.get(), &fsInfo) == 0
                                  ? static_cast<int64_t>(fsInfo.f_bavail) * fsInfo.f_frsize
                                  : INT64_MAX;
    const int64_t margin = SpaceMargin(entry.size);
    if (freeBytes < std::max<int64_t>(entry.size, 0) + margin) {
      unlinkat(staged->dir.get(), staged->name.c_str(), 0);
      failure = "磁盘空间不足！\n\"" + rel + "\" needs " + std::to_string(entry.size) +
                " bytes and " + std::to_string(margin) + " to spare, but " +
                std::to_string(freeBytes) + " bytes are free in \"" + impl_->appDir + "/update\"";
      return false;
    }
    const int64_t limit = entry.size >= 0 ? entry.size : freeBytes - margin;
    std::string error;
    if (!impl_->Download(entry.url, staged->dir.get(), staged->name, std::move(file), limit, this,
                         error)) {
      failure = "下载更新文件失败！\n" + error;
      return false;
    }
    number++;
  }
  return true;
}

bool UpdateProcess::DownloadFile(const std::string& url, const std::string& stagedPath) {
  auto slash = stagedPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : stagedPath.substr(0, slash);
  std::string name = stagedPath.substr(slash + 1);
  UniqueFd dir(open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd file = dir ? CreateFileAt(dir.get(), name, 0666) : UniqueFd();
  if (!file)
    throw UpdateError("无法创建更新文件！",
                      "Cannot create file \"" + stagedPath + "\". " + std::strerror(errno));
  std::string error;
  return impl_->Download(url, dir.get(), name, std::move(file), -1, this, error);
}

bool UpdateProcess::VerifyFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在核对更新文件...");
  impl_->mismatched.clear();
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    // A link in the staging folder is never trusted: such a file counts as
    // missing and is downloaded again.
    auto staged = impl_->Place(Root::kStaged, entry.fileName, false);
    std::string digest;
    if (staged)
      digest = Md5At(staged->dir.get(), staged->name, impl_->Hashing()).value_or(std::string());
    if (cancelled) return false;
    // Go on: every staged file is hashed.
    if (digest != entry.digest) impl_->mismatched.push_back(entry.fileName);
  }
  return impl_->mismatched.empty();
}

bool UpdateProcess::ApplyFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在应用更新文件...");
  std::vector<InstallEntry> entries;
  for (const FileInfo& entry : list) entries.push_back({Impl::Rel(entry.fileName), entry.digest});
  std::string why;
  if (InstallEntries(FolderTree(impl_->appDir), entries, cancelled, impl_->manifestVersion, &why))
    return true;
  failure = "应用更新文件失败！\n" + why;
  return false;
}

void UpdateProcess::ClientWorkBegin(int64_t announced) {
  curFileSize = static_cast<int32_t>(std::min<int64_t>(announced, INT32_MAX));
}

void UpdateProcess::ClientWork(int64_t received) {
  if (progressBar)
    progressBar->SetPosition(static_cast<int>(
        std::min<int64_t>((static_cast<int64_t>(doneBytes) + received) / 1024, INT_MAX)));
}

void UpdateProcess::ClientWorkEnd() {
  doneBytes = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(doneBytes) + curFileSize, INT32_MAX));
  curFileSize = 0;
  if (progressBar) progressBar->SetPosition(doneBytes / 1024);
}
