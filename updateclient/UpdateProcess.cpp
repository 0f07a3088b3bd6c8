// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateProcess.cpp - the update client: manifest, check, download, verify,
// apply with backup and rollback.
#include "UpdateProcess.h"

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

#include "FolderTree.h"
#include "HttpTransport.h"
#include "Install.h"
#include "Manifest.h"
#include "ManifestPolicy.h"
#include "UniqueFd.h"
#include "UpdateLimits.h"
#include "UpdateLog.h"
#include "ProgramFolder.h"
#include "Utils.h"

namespace {

// Last component of a path, after the last '/'.
std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct UpdateProcess::Impl {
  // The transfer events of a download move the owner's progress counters.
  class Progress : public HttpBodyEvents {
   public:
    explicit Progress(UpdateProcess& owner) : owner_(owner) {}
    void Begin(int64_t announced) override { owner_.ClientWorkBegin(announced); }
    void Received(int64_t total) override { owner_.ClientWork(total); }
    void End() override { owner_.ClientWorkEnd(); }

   private:
    UpdateProcess& owner_;
  };

  Impl(UpdateProcess& owner, UpdateOptions o)
      : options(std::move(o)),
        cancelled(owner.cancelled),
        http(Http(options), owner.cancelled),
        progress(owner) {}

  static HttpSettings Http(const UpdateOptions& o) {
    HttpSettings s;
    s.idle = o.idle;
    s.caFile = o.caFile;
    s.minRateBytes = o.minRateBytes;
    s.minRateWindowMs = o.minRateWindowMs;
    s.ceilingMs = o.ceilingMs;
    return s;
  }

  UpdateOptions options;
  std::string appDir;
  const std::atomic<bool>& cancelled;  // the owner's flag
  HttpTransport http;
  Progress progress;
  // The version of the last manifest fetched, recorded once it is applied;
  // -1 for a manifest whose version is not vouched for by a signature.
  int64_t manifestVersion = -1;

  // A file's path below the program folder, '/' between folders. Lists
  // parsed from a manifest never hold a refused name; a list made by hand
  // must not reach outside the program folder either.
  static std::string Rel(UpdateStep step, const std::string& fileName) {
    if (!IsSafeRelativePath(fileName))
      throw UpdateError(step, "更新文件的路径无效！",
                        "A path outside the program folder was refused: " + fileName);
    return NativeRelativePath(fileName);
  }

  std::optional<PlaceAt> Place(UpdateStep step, Root root, const std::string& fileName,
                               bool create) const {
    return Locate(FolderTree(appDir), root, Rel(step, fileName), create);
  }

  // GETs url into the file name in dir, opened for writing, at most limit
  // bytes (-1: no cap). False when a cancel stopped it; a request that fails
  // or bytes that cannot be written throw the download's UpdateError. A
  // failed download's file is removed: a part of a file is of no use, and it
  // may fill the disk.
  bool Download(const std::string& url, int dir, const std::string& name, UniqueFd file,
                int64_t limit) {
    HttpRequest r;
    r.fd = file.get();
    r.fileLimit = limit;
    r.events = &progress;
    const HttpResult result = http.Perform(url, r);
    bool ok = result.ok;
    std::string error = result.error;
    if (!file.Close() && ok) {  // the last bytes may fail to land
      ok = false;
      error = "Cannot write \"" + name + "\": " + std::strerror(errno);
    }
    if (ok) return true;
    unlinkat(dir, name.c_str(), 0);
    if (cancelled) return false;
    throw UpdateError(UpdateStep::kDownload, "下载更新文件失败！", error);
  }

  // Asked between the chunks of a hash: the window paints and takes a
  // cancel meanwhile, and a cancel stops the hash.
  KeepGoing Hashing() const {
    return [this, last = std::chrono::steady_clock::now()]() mutable {
      if (options.idle && std::chrono::steady_clock::now() - last >= kHashIdleEvery) {
        options.idle();
        last = std::chrono::steady_clock::now();
      }
      return !cancelled.load();
    };
  }

  // Staged files whose digest did not match in the last verify.
  std::vector<std::string> mismatched;
};

UpdateProcess::UpdateProcess(std::string listUrl_, ProgressBarSink* progressBar_,
                             StatusLabelSink* statusLabel_, UpdateOptions options)
    : listUrl(std::move(listUrl_)),
      progressBar(progressBar_),
      statusLabel(statusLabel_),
      impl_(std::make_unique<Impl>(*this, std::move(options))) {
  impl_->appDir = impl_->options.appDir.empty() ? GetAppDir() : impl_->options.appDir;
  while (impl_->appDir.size() > 1 && impl_->appDir.back() == '/') impl_->appDir.pop_back();
}

UpdateProcess::~UpdateProcess() = default;

bool UpdateProcess::Cancel() {
  if (statusLabel) statusLabel->SetCaption("正在取消...");
  cancelled = true;
  // Wakes a request that waits for the network on another thread.
  impl_->http.Wake();
  return true;
}

int UpdateProcess::GetFileList(FileList& list, const std::string& url) {
  if (statusLabel) statusLabel->SetCaption("正在获取更新信息...");
  // A cancel is the user's choice, not a refusal: it is not logged.
  auto refuse = [&](const std::string& why) {
    const std::string detail = "Update information refused: " + why + ": " + url;
    if (!cancelled) WriteUpdateLog(impl_->appDir, detail);
    return UpdateError(UpdateStep::kManifest, "获取更新信息失败！", detail);
  };
  try {
    std::string body;
    HttpRequest r;
    r.body = &body;
    r.bodyLimit = kManifestMaxBytes;
    r.bounded = true;
    const HttpResult got = impl_->http.Perform(url, r);
    if (!got.ok) throw refuse("unreachable (" + got.error + ")");
    if (!impl_->options.publicKeyHex.empty()) {
      std::string sig;
      HttpRequest s;
      s.body = &sig;
      s.bodyLimit = kSignatureMaxBytes;
      s.bounded = true;
      const HttpResult gotSig = impl_->http.Perform(url + ".sig", s);
      if (!gotSig.ok) throw refuse("its signature is unreachable (" + gotSig.error + ")");
      const std::string why = SignedManifestRefusal(
          body, sig, impl_->options.publicKeyHex, static_cast<int64_t>(std::time(nullptr)),
          AppliedManifestVersion(FolderTree(impl_->appDir)), impl_->manifestVersion);
      if (!why.empty()) throw refuse(why);
    }
    // An answer that is not a manifest (an error page, say) is a failed
    // fetch, signed or not: it must not pass for "nothing to update".
    std::string why;
    if (!ParseManifest(body, list, &why)) throw refuse("malformed (" + why + ")");
    return static_cast<int>(list.size());
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception& e) {
    throw refuse(e.what());
  } catch (...) {
    throw refuse("an unknown error");
  }
}

int UpdateProcess::GetFileSize(const std::string& url) {
  HttpRequest r;
  r.head = true;
  r.bounded = true;
  const HttpResult got = impl_->http.Perform(url, r);
  if (!got.ok) throw UpdateError(UpdateStep::kCheck, "获取更新文件大小失败！", got.error);
  if (got.contentLength < 0) return -1;
  return got.contentLength > INT32_MAX ? INT32_MAX : static_cast<int>(got.contentLength);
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
    std::string installed = impl_->appDir + "/" + Impl::Rel(UpdateStep::kCheck, entry.fileName);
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
  try {
    if (!VerifyFiles(fileList)) {
      if (!DownloadFiles(fileList)) return false;
      if (!VerifyFiles(fileList)) {
        // A staged file that does not match is of no use to a later run
        // either, and it may be as large as the disk allows.
        std::string names;
        for (const std::string& rel : impl_->mismatched) {
          if (auto staged = impl_->Place(UpdateStep::kVerify, Root::kStaged, rel, false))
            unlinkat(staged->dir.get(), staged->name.c_str(), 0);
          names += (names.empty() ? "\"" : ", \"") + NativeRelativePath(rel) + "\"";
        }
        // A cancel meanwhile is told by the catch below.
        throw UpdateError(UpdateStep::kVerify, "更新文件校验失败！",
                          "The download of " + names +
                              " does not match the digest the update information lists");
      }
    }
    return ApplyFiles(fileList);
  } catch (const UpdateError& e) {
    if (cancelled) return false;
    WriteUpdateLog(impl_->appDir, "Update failed: " + e.Detail());
    throw;
  }
}

bool UpdateProcess::DownloadFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在下载更新文件...");
  int number = 1;
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    std::string rel = Impl::Rel(UpdateStep::kDownload, entry.fileName);
    if (statusLabel)
      statusLabel->SetCaption("正在下载第" + std::to_string(number) + "个文件：" +
                              LastComponent(rel) + "...");
    auto staged = impl_->Place(UpdateStep::kDownload, Root::kStaged, entry.fileName, true);
    UniqueFd file = staged ? CreateFileAt(staged->dir.get(), staged->name, 0666) : UniqueFd();
    if (!file)
      throw UpdateError(UpdateStep::kDownload, "无法创建更新文件！",
                        "Cannot create file \"" + impl_->appDir + "/update/" + rel + "\". " +
                            std::strerror(errno));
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
      throw UpdateError(UpdateStep::kDownload, "磁盘空间不足！",
                        "\"" + rel + "\" needs " + std::to_string(entry.size) + " bytes and " +
                            std::to_string(margin) + " to spare, but " +
                            std::to_string(freeBytes) + " bytes are free in \"" + impl_->appDir +
                            "/update\"");
    }
    const int64_t limit = entry.size >= 0 ? entry.size : freeBytes - margin;
    if (!impl_->Download(entry.url, staged->dir.get(), staged->name, std::move(file), limit))
      return false;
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
    throw UpdateError(UpdateStep::kDownload, "无法创建更新文件！",
                      "Cannot create file \"" + stagedPath + "\". " + std::strerror(errno));
  return impl_->Download(url, dir.get(), name, std::move(file), -1);
}

bool UpdateProcess::VerifyFiles(FileList& list) {
  if (statusLabel) statusLabel->SetCaption("正在核对更新文件...");
  impl_->mismatched.clear();
  for (const FileInfo& entry : list) {
    if (cancelled) return false;
    // A link in the staging folder is never trusted: such a file counts as
    // missing and is downloaded again.
    auto staged = impl_->Place(UpdateStep::kVerify, Root::kStaged, entry.fileName, false);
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
  for (const FileInfo& entry : list)
    entries.push_back({Impl::Rel(UpdateStep::kApply, entry.fileName), entry.digest});
  std::string why;
  if (InstallEntries(FolderTree(impl_->appDir), entries, cancelled, impl_->manifestVersion, &why))
    return true;
  if (cancelled) return false;
  throw UpdateError(UpdateStep::kApply, "应用更新文件失败！", why);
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
