// UpdateProcess.cpp - the update client: manifest, check, download, verify,
// apply with backup and rollback.
#include "UpdateProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Manifest.h"
#include "Signature.h"
#include "UniqueFd.h"
#include "Utils.h"

namespace {

// Fetches a manifest over HTTP, lists the entries whose installed copies differ by MD5, downloads
// those into update/, checks them there and copies them over the installed files, with backups in
// bakup/. CheckUpdate must run before DoUpdate, because it fills the fileList that DoUpdate works
// on. Each request goes through Impl::Perform, which follows redirects itself and hands the answer
// to memory, to a file or, for HEAD, to a length. The cancelled flag is shared by the loops and
// the libcurl callbacks, and transfer events feed the progress bar through curFileSize and
// doneBytes.
const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
const char kAcceptHeader[] = "Accept: text/html, */*";
constexpr long kConnectTimeoutMs = 5000;
// Not a limit on the whole transfer: it is the time a transfer may stay below one byte per second
// before libcurl gives up, so a slow but steady download can run much longer.
constexpr long kReadTimeoutSeconds = 5;
// Counts redirects, not requests: the first request is hop 0, so up to 16 requests may be sent
// before the chain is refused.
constexpr int kMaxRedirects = 15;
// The manifest and its signature are read into memory; a server that sends
// more than this is not a manifest server.
constexpr size_t kManifestMaxBytes = 16 * 1024 * 1024;
constexpr size_t kSignatureMaxBytes = 4096;

// Several clients may be constructed on different threads, and call_once keeps libcurl's global
// setup from running twice or at the same time.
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

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Last component of a path, after the last '/'.
std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare name gives "." so that a temporary file can still be placed beside it; "/opt/app/x" gives
// "/opt/app".
std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void MakeFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows at the next step
}

// Recognises an ELF binary or a "#!" script. pread leaves the file offset alone, so CopyFileAtomic
// can call this and still copy from the first byte. An empty file or a failed read counts as no
// program.
bool StartsLikeProgram(int fd) {
  unsigned char head[4] = {0};
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken and repeats a
// call that a signal interrupted. On false, part of the data may already be in the file.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class ModeRule {
  kFromSource,    // backup and rollback: the copy carries the source's bits
  kKeepInstalled  // install: the installed file's bits, or new-file bits
};

// Copies src over dst so that dst is never seen half-written: the bytes go to
// a temporary file in dst's folder, which is then renamed over dst.
bool CopyFileAtomic(const std::string& src, const std::string& dst, ModeRule rule) {
  UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat srcSt;
  if (fstat(in.get(), &srcSt) != 0 || !S_ISREG(srcSt.st_mode)) return false;
  struct stat dstSt;
  bool dstExists = stat(dst.c_str(), &dstSt) == 0;
  if (dstExists && !S_ISREG(dstSt.st_mode)) return false;
  // Only the nine permission bits are carried; set-user-ID, set-group-ID and sticky bits are
  // dropped. For a new program file with 0640, the rule below takes the read bits 0440, shifts
  // them to 0110 and ends at 0750.
  mode_t mode = srcSt.st_mode & 0777;
  if (rule == ModeRule::kKeepInstalled) {
    if (dstExists)
      mode = dstSt.st_mode & 0777;
    else if (StartsLikeProgram(in.get()))
      mode |= (mode & 0444) >> 2;  // execute wherever reading is allowed
  }

  // A short name beside dst: dst's own name may already be as long as a
  // name can be.
  std::string tmp = ParentOf(dst) + "/.qtmp-XXXXXX";
  // mkostemp writes the chosen name back into tmp, which the later rename and unlink need. The
  // file must be in dst's folder because rename cannot cross file systems.
  UniqueFd out(mkostemp(tmp.data(), O_CLOEXEC));
  if (!out) return false;
  bool ok = true;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out.get(), buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // A root-run update must not leave root-owned files behind in a user's
  // program folder; for anyone else the call fails harmlessly.
  if (ok && dstExists && geteuid() == 0) (void)!fchown(out.get(), dstSt.st_uid, dstSt.st_gid);
  // mkostemp creates the file with mode 0600, so the wanted bits have to be set explicitly, and
  // before the rename, so that dst never appears with the wrong ones.
  if (ok && fchmod(out.get(), mode) != 0) ok = false;
  // The data is flushed before the rename, so that a crash cannot leave dst's name pointing at
  // content that never reached the disk.
  if (ok && fsync(out.get()) != 0) ok = false;
  // Closing is checked too, since some file systems report a write error only then. Up to the
  // rename below dst is untouched, so any failure before it just removes the temporary file.
  if (!out.Close()) ok = false;
  if (ok && rename(tmp.c_str(), dst.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

struct UpdateProcess::Impl {
  UpdateOptions options;
  std::string appDir;
  MultiHandle multi;
  // Points at the atomic inside the owning UpdateProcess, so it is valid only as long as that
  // object stays where it is.
  const std::atomic<bool>* cancelled = nullptr;  // the owner's flag

  // What one request does with its answer.
  struct Request {
    // The caller sets one of head, body or file; a request with events also drives the progress
    // handlers. Perform fills in the results, and error has a meaning only when it returned false.
    bool head = false;
    std::string* body = nullptr;  // GET into memory, at most bodyLimit bytes
    size_t bodyLimit = 0;
    FILE* file = nullptr;             // GET into a file
    UpdateProcess* events = nullptr;  // the transfer handlers, when attached
    // Results.
    long status = 0;
    curl_off_t contentLength = -1;
    std::string error;
  };

  // State of one hop, handed to both libcurl callbacks as their user pointer. It lives on
  // Perform's stack, and RunOnMulti detaches the handle before returning, so no callback can reach
  // it afterwards.
  struct HopState {
    Request* request = nullptr;
    CURL* easy = nullptr;
    Impl* impl = nullptr;
    bool decided = false;  // whether this answer's body is delivered or dropped
    bool deliver = false;
    bool overflow = false;
    bool workBegun = false;
    int64_t received = 0;
    // An exception from a sink must not unwind through libcurl's C frames; it
    // is carried past them and thrown again once the transfer has ended.
    std::exception_ptr sinkError;
  };

  // libcurl takes any return value other than the size offered as a failed write and ends the
  // transfer. Redirect bodies are therefore reported as consumed although they are dropped. The
  // status is looked up once, at the first block, when the headers are already in.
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
    // Comes before the bytes are counted, so ClientWorkBegin always precedes the first ClientWork.
    BeginWork(*hop);
    if (r.body) {
      // Checked before appending, so body never grows past bodyLimit; an answer of exactly that
      // size is still accepted. The overflow flag lets Perform tell this case from other write
      // errors.
      if (r.body->size() + size > r.bodyLimit) {
        hop->overflow = true;
        return 0;
      }
      r.body->append(data, size);
    } else if (r.file) {
      if (std::fwrite(data, 1, size, r.file) != size) return 0;
    }
    hop->received += static_cast<int64_t>(size);
    if (r.events) r.events->ClientWork(hop->received);
    return size;
  }

  // A non-zero result makes libcurl abort the transfer, so a cancel takes effect in the middle of
  // a download too.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<HopState*>(user);
    return hop->impl->cancelled->load() ? 1 : 0;
  }

  // Runs its handler at most once per hop, and does nothing for requests without events. A length
  // the server did not announce comes as -1 and is passed on as 0.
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
    // Remembers across hops whether ClientWorkBegin was called, so that the exit below the loop
    // pairs it with one ClientWorkEnd on success and on failure. Redirect hops never begin work,
    // since their bodies are dropped.
    bool workBegun = false;
    bool ok = false;
    // Each pass is one hop. The checks at the top run for redirect targets as well as for the
    // first address, and every break before ok is set leaves a message in r.error.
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
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);
      // Turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR, so an error page is never
      // delivered as the body.
      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
      // several threads.
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!options.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
      // libcurl leaves the progress callback uncalled by default; without this line OnProgress
      // would never see a cancel.
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
      if (r.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

      CURLcode rc = RunOnMulti(h);
      // The rethrow skips the common exit below the loop, so the work that was begun has to be
      // ended here.
      if (hop.sinkError) {
        if (hop.workBegun && r.events) r.events->ClientWorkEnd();
        std::rethrow_exception(hop.sinkError);
      }
      workBegun = workBegun || hop.workBegun;
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      r.status = code;
      if (rc != CURLE_OK) {
        // Order matters: a cancel shows up as an aborted callback and an overflow as a write
        // error, so the specific causes are tested before libcurl's general text.
        if (cancelled->load())
          r.error = "The request was cancelled: " + url;
        else if (hop.overflow)
          r.error = "The answer is too large: " + url;
        else if (rc == CURLE_HTTP_RETURNED_ERROR)
          r.error = "HTTP " + std::to_string(code) + ": " + url;
        else
          r.error = std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)) + ": " + url;
        break;
      }
      char* next = nullptr;
      if (IsRedirectStatus(code) &&
          curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        // The redirect string belongs to the easy handle, which is freed at the end of this pass,
        // so it is copied first. libcurl has already resolved a relative Location into a full
        // address.
        std::string target = next;
        // Moving from http up to https is allowed; once a hop has used https, later hops must stay
        // on it.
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
    // Detaches the handle on every way out, including an exception from the idle hook. It must be
    // off the multi handle before Perform frees it.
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
      // Waits for network activity, at most 20 ms with an idle hook so that the hook runs often,
      // otherwise 200 ms. Cancel's wakeup ends the wait early.
      curl_multi_poll(multi.get(), nullptr, 0, options.idle ? 20 : 200, nullptr);
      if (options.idle) options.idle();
      // Tested again because the idle hook itself may have led to Cancel.
      if (cancelled->load()) return CURLE_ABORTED_BY_CALLBACK;
    }
  }

  // The root argument picks the tree: "" for installed files, "update/" for staged ones, "bakup/"
  // for backups. It throws instead of returning an error, so callers need no check but must expect
  // UpdateError.
  std::string Place(const char* root, const std::string& fileName) const {
    // Lists parsed from a manifest never hold such names; a list made by
    // hand must not reach outside the program folder either.
    if (!IsSafeRelativePath(fileName))
      throw UpdateError("A path outside the program folder was refused: " + fileName);
    return appDir + "/" + root + NativeRelativePath(fileName);
  }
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

// Defined here because destroying impl_ needs the complete Impl type.
UpdateProcess::~UpdateProcess() = default;

bool UpdateProcess::Cancel() {
  if (statusLabel) statusLabel->SetCaption("正在取消...");
  // Set before the wakeup, so that the woken loop already finds the flag raised.
  cancelled = true;
  // Wakes a request that waits for the network on another thread.
  if (impl_->multi) curl_multi_wakeup(impl_->multi.get());
  return true;
}

// Returns the number of entries, or -1 for any failure, exceptions included. With a public key
// configured, the address plus ".sig" is fetched as well, and the signature is checked over the
// exact bytes received before anything is parsed.
int UpdateProcess::GetFileList(FileList& list, const std::string& url) {
  if (statusLabel) statusLabel->SetCaption("正在获取更新信息...");
  try {
    std::string body;
    Impl::Request r;
    r.body = &body;
    r.bodyLimit = kManifestMaxBytes;
    if (!impl_->Perform(url, r)) return -1;
    if (!impl_->options.publicKeyHex.empty()) {
      std::string sig;
      Impl::Request s;
      s.body = &sig;
      s.bodyLimit = kSignatureMaxBytes;
      if (!impl_->Perform(url + ".sig", s)) return -1;
      if (!VerifySignatureHex(body, sig, impl_->options.publicKeyHex)) return -1;
    }
    ParseManifest(body, list);
    return static_cast<int>(list.size());
  } catch (...) {
    return -1;
  }
}

// Asks with HEAD, so no body is transferred. A failed request throws, an answer without a length
// gives -1, and sizes beyond INT32_MAX are clamped to it.
int UpdateProcess::GetFileSize(const std::string& url) {
  Impl::Request r;
  r.head = true;
  if (!impl_->Perform(url, r)) throw UpdateError(r.error);
  if (r.contentLength < 0) return -1;
  return r.contentLength > INT32_MAX ? INT32_MAX : static_cast<int>(r.contentLength);
}

// A manifest that failed (-1) or is empty (0) passes its count straight through with fileList left
// empty. An UpdateError from the size requests is not caught here and reaches the caller.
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
    // A missing or unreadable file gives an empty string here, which differs from any real digest,
    // so the entry is listed for download.
    std::string digest = Md5File(impl_->Place("", entry.fileName)).value_or(std::string());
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
      // The bar counts in KiB, matching ClientWork and ClientWorkEnd: a total of 1536000 bytes
      // gives a maximum of 1500.
      progressBar->SetMax(static_cast<int>(std::min<int64_t>(total / 1024, INT_MAX)));
      curFileSize = 0;
      doneBytes = 0;
      progressBar->SetPosition(0);
    }
  }
  return static_cast<int>(toFill.size());
}

// Files left staged by an earlier run are checked first, and the download is skipped if all of
// them match. Otherwise the whole list is downloaded and checked again, so nothing is applied
// unless every staged digest matched.
bool UpdateProcess::DoUpdate() {
  if (!VerifyFiles(fileList)) {
    if (!DownloadFiles(fileList)) return false;
    if (!VerifyFiles(fileList)) return false;
  }
  return ApplyFiles(fileList);
}

bool UpdateProcess::DownloadFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在下载更新文件...");
  int number = 1;
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    std::string staged = impl_->Place("update/", entry.fileName);
    if (statusLabel)
      statusLabel->SetCaption("正在下载第" + std::to_string(number) + "个文件：" +
                              LastComponent(staged) + "...");
    MakeFolders(ParentOf(staged));
    if (!DownloadFile(entry.url, staged)) return false;
    number++;
  }
  return true;
}

bool UpdateProcess::DownloadFile(const std::string& url, const std::string& stagedPath) {
  // Opening with "wb" empties any earlier staged file, so an interrupted download starts over
  // instead of being continued.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(stagedPath.c_str(), "wb"));
  if (!file)
    throw UpdateError("Cannot create file \"" + stagedPath + "\". " + std::strerror(errno));
  Impl::Request r;
  r.file = file.get();
  r.events = this;
  bool ok = impl_->Perform(url, r);
  // release gives up ownership before fclose, so the deleter cannot close the file a second time.
  // If Perform throws, the deleter still closes it.
  if (std::fclose(file.release()) != 0) ok = false;  // the last bytes may fail to land
  return ok;
}

bool UpdateProcess::VerifyFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在核对更新文件...");
  bool same = true;
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    std::string digest = Md5File(impl_->Place("update/", entry.fileName)).value_or(std::string());
    if (digest != entry.digest) same = false;  // go on: every staged file is hashed
  }
  return same;
}

// Each entry is backed up and then replaced, one after another. On failure or cancel, the entries
// handled so far are copied back from bakup/. Staged files are removed only once every entry is in
// place, so a failed apply can be tried again without a new download; after a success the backups
// stay.
bool UpdateProcess::ApplyFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在应用更新文件...");
  size_t backedUp = 0;  // entries whose backup step ran in this apply
  bool failed = false;
  for (const FileInfo& entry : list) {
    if (cancelled) {
      failed = true;
      break;
    }
    std::string installed = impl_->Place("", entry.fileName);
    std::string staged = impl_->Place("update/", entry.fileName);
    std::string backup = impl_->Place("bakup/", entry.fileName);
    MakeFolders(ParentOf(backup));
    MakeFolders(ParentOf(installed));
    // If no new backup could be made, one left from an earlier apply is deleted; otherwise a
    // rollback would restore that outdated file.
    if (!CopyFileAtomic(installed, backup, ModeRule::kFromSource)) unlink(backup.c_str());
    // Counted before the install step, so the entry whose install fails is rolled back too: if the
    // second of three fails, backedUp is 2 and both are restored.
    backedUp++;
    if (!CopyFileAtomic(staged, installed, ModeRule::kKeepInstalled)) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    for (const FileInfo& entry : list) unlink(impl_->Place("update/", entry.fileName).c_str());
    return true;
  }
  for (size_t i = 0; i < backedUp; i++) {
    std::string installed = impl_->Place("", list[i].fileName);
    std::string backup = impl_->Place("bakup/", list[i].fileName);
    if (CopyFileAtomic(backup, installed, ModeRule::kFromSource)) unlink(backup.c_str());
  }
  return false;
}

// Stores the size of the current file for ClientWorkEnd, clamped to 32 bits; 0 stands for an
// unannounced length.
void UpdateProcess::ClientWorkBegin(int64_t announced) {
  curFileSize = static_cast<int32_t>(std::min<int64_t>(announced, INT32_MAX));
}

// received is the running total of the current file, not the latest block. With 512000 bytes done
// and 102400 received, the position is 614400 / 1024 = 600. The sum is made in 64 bits so that it
// cannot overflow.
void UpdateProcess::ClientWork(int64_t received) {
  if (progressBar)
    progressBar->SetPosition(static_cast<int>(
        std::min<int64_t>((static_cast<int64_t>(doneBytes) + received) / 1024, INT_MAX)));
}

// Moves the announced size of the finished file into doneBytes, the base for the next file's
// positions, and stops at INT32_MAX instead of wrapping around.
void UpdateProcess::ClientWorkEnd() {
  doneBytes = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(doneBytes) + curFileSize, INT32_MAX));
  curFileSize = 0;
  if (progressBar) progressBar->SetPosition(doneBytes / 1024);
}
