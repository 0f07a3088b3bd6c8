// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateProcess.h - the update client shared by the converter (check only) and
// the updater (check, download, verify, apply).
//
// Its requests go through HttpTransport: the owner's idle hook runs every few
// milliseconds while a request blocks (the updater keeps its window painting
// and its cancel button answering there), and Cancel breaks a running request
// from inside that hook or from another thread. The connection is not kept
// between requests. No Qt here: the progress bar and the status label are
// optional sinks that each program connects to its own widgets.
//
// How errors leave it: every failure of a public operation leaves as an
// UpdateError, and only so; no return value and no field tells of one. A
// return value is a result: a count, a size, or false from a step that Cancel
// stopped, which is no error (nothing installed was touched, or what was has
// been put back). Once Cancel has been called, the download, verify and apply
// steps give false rather than an error; a manifest fetch or a size request
// that Cancel broke is an error like any other. The error's step tells the
// manifest's failure (the updater shows a status line and starts the
// converter) from the others (its error box); what() is the box's text.
// Exceptions thrown by the sinks and std::bad_alloc pass through as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UpdateLimits.h"

// One manifest entry.
struct FileInfo {
  std::string url;       // download address (http or https)
  std::string fileName;  // path relative to the program folder ('/' or '\' between folders)
  std::string spare;     // always empty
  std::string digest;    // MD5 as written in the manifest, compared byte for byte
  int32_t size = 0;      // size the server reported; 0 as parsed
};
using FileList = std::vector<FileInfo>;

// The step an error ended.
enum class UpdateStep {
  kManifest,  // the manifest (or its signature) could not be had, or was refused
  kCheck,     // a size request of the check, a refused path in a list made by hand
  kDownload,  // a staged file that cannot be made, no room for it, a failed download
  kVerify,    // a download that does not match its digest
  kApply,     // backup, replacement, rollback
};

// The one way errors leave the client. what() is the user's text in Chinese,
// a line end, and the technical detail in English (what failed, with the
// address or path), UTF-8; the detail is also what update.log gives.
class UpdateError : public std::runtime_error {
 public:
  UpdateError(UpdateStep step, const std::string& userText, const std::string& detail)
      : std::runtime_error(userText + "\n" + detail),
        step_(step),
        userText_(userText),
        detail_(detail) {}
  UpdateStep Step() const { return step_; }
  const std::string& UserText() const { return userText_; }
  const std::string& Detail() const { return detail_; }

 private:
  UpdateStep step_;
  std::string userText_;
  std::string detail_;
};

// What an UpdateProcess may drive; each may be absent.
class ProgressBarSink {
 public:
  virtual ~ProgressBarSink() = default;
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
};
class StatusLabelSink {
 public:
  virtual ~StatusLabelSink() = default;
  virtual void SetCaption(const std::string& text) = 0;  // UTF-8
};

struct UpdateOptions {
  // Folder the release is installed in; empty means GetAppDir().
  std::string appDir;
  // Ed25519 public key (64 hex characters) the manifest must be signed with;
  // empty takes unsigned manifests. The programs pass QUORVID_UPDATE_PUBLIC_KEY.
  std::string publicKeyHex;
  // Called every few milliseconds while a request blocks, on the calling thread.
  std::function<void()> idle;
  // A CA bundle to trust instead of the system's (tests with their own
  // certificate authority); empty in the programs.
  std::string caFile;
  // The minimum rate and the ceiling of small requests (UpdateLimits.h says
  // why); tests shorten them. A window of 0 turns the minimum rate off.
  long minRateBytes = kMinRateBytes;
  long minRateWindowMs = kMinRateWindowMs;
  long ceilingMs = kRequestCeilingMs;
};

class UpdateProcess {
 public:
  UpdateProcess(std::string listUrl, ProgressBarSink* progressBar, StatusLabelSink* statusLabel,
                UpdateOptions options = {});
  ~UpdateProcess();
  UpdateProcess(const UpdateProcess&) = delete;
  UpdateProcess& operator=(const UpdateProcess&) = delete;

  // Shows "正在取消...", sets cancelled and breaks a running request; no
  // request is sent after it. Safe to call from another thread when no status
  // label is attached (the converter cancels its start-up check that way when
  // it closes).
  bool Cancel();

  // Fetches, checks and parses the manifest; the number of entries. A
  // manifest that cannot be had or is refused (cancelled, unreachable, bad
  // signature, replayed, expired, not a manifest) is an error of
  // UpdateStep::kManifest; each refusal but a cancel is written to update.log.
  int GetFileList(FileList& list, const std::string& url);
  // Content length of a HEAD answer, -1 when it carries none.
  int GetFileSize(const std::string& url);

  // Fills fileList with the entries whose installed file differs; their
  // number, 0 also when Cancel was seen between entries.
  int CheckUpdate();
  int CheckFileList(FileList& toFill, const FileList& manifest);

  // Verify, download what is missing, verify, apply: true once every file
  // of fileList is in place, false when Cancel stopped it. A failure is
  // also written to update.log.
  bool DoUpdate();
  // True when every file was downloaded, false when Cancel stopped it.
  bool DownloadFiles(FileList& list);
  bool DownloadFile(const std::string& url, const std::string& stagedPath);
  // True when every staged file matches its digest; a mismatch is a result
  // here, the caller decides.
  bool VerifyFiles(FileList& list);
  // True once applied, false when Cancel stopped it (what it replaced is put back).
  bool ApplyFiles(FileList& list);

  void ClientWorkBegin(int64_t announced);
  void ClientWork(int64_t received);
  void ClientWorkEnd();

  std::atomic<bool> cancelled{false};
  std::string listUrl;
  int32_t curFileSize = 0;
  int32_t doneBytes = 0;
  ProgressBarSink* progressBar = nullptr;
  StatusLabelSink* statusLabel = nullptr;
  FileList fileList;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
