// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateProcess.h - the update client shared by the converter (check only) and
// the updater (check, download, verify, apply).
//
// Requests run on libcurl easy handles driven by a multi handle, so that the
// owner's idle hook runs every few milliseconds while a request blocks (the
// updater keeps its window painting and its cancel button answering there)
// and Cancel can break a running request from inside that hook. The
// connection is not kept between requests. No Qt here: the progress bar and
// the status label are optional sinks that each program connects to its own
// widgets.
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

// Errors that leave the client on purpose (a failed size request during the
// check, a staged file that cannot be created); the programs catch them.
// The message is the user's text in Chinese, a line end, and the technical
// detail (what failed, with the address or path), UTF-8.
class UpdateError : public std::runtime_error {
 public:
  UpdateError(const std::string& userText, const std::string& detail)
      : std::runtime_error(userText + "\n" + detail) {}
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

  // Fetches and parses the manifest; the number of entries, or -1.
  int GetFileList(FileList& list, const std::string& url);
  // Content length of a HEAD answer, -1 when it carries none; throws UpdateError
  // when the request fails.
  int GetFileSize(const std::string& url);

  int CheckUpdate();
  int CheckFileList(FileList& toFill, const FileList& manifest);

  bool DoUpdate();
  bool DownloadFiles(FileList& list);
  bool DownloadFile(const std::string& url, const std::string& stagedPath);
  bool VerifyFiles(FileList& list);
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
  // Why the last DoUpdate gave false, as the error box shows it: the user's
  // text in Chinese, a line end, the detail in English. Empty after a
  // success or a cancel. The reason also goes to update.log.
  std::string failure;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
