// SPDX-License-Identifier: GPL-3.0-or-later
// TaskQueue.cpp - reading and writing queue.json.
#include "TaskQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "TolvixProfiles.h"

namespace {

constexpr char kMagic[] = "quorvid-queue";
constexpr int kVersion = 1;
// Names a damaged file may be set aside under: queue.json.bad, .bad.2, ...
constexpr int kMaxSetAsideNumber = 9999;

// Paths are bytes. Valid UTF-8 is stored as text, anything else as base64, so
// that every path comes back exactly.
void PutPath(QJsonObject& object, const char* key, const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  const QString text = QString::fromUtf8(raw);
  if (text.toUtf8() == raw)
    object.insert(key, text);
  else
    object.insert(QString(key) + "Base64", QString::fromLatin1(raw.toBase64()));
}

bool GetPath(const QJsonObject& object, const char* key, std::string& bytes) {
  QByteArray raw;
  if (object.value(key).isString()) {
    raw = object.value(key).toString().toUtf8();
  } else {
    const QJsonValue encoded = object.value(QString(key) + "Base64");
    if (!encoded.isString()) return false;
    auto decoded = QByteArray::fromBase64Encoding(encoded.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    raw = *decoded;
  }
  if (raw.isEmpty() || raw.size() > TOLVIX_MAX_PATH || raw.contains('\0')) return false;
  bytes = raw.toStdString();
  return true;
}

bool GetInt(const QJsonObject& object, const char* key, int& value) {
  const QJsonValue v = object.value(key);
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  if (d != static_cast<double>(static_cast<int>(d))) return false;
  value = static_cast<int>(d);
  return true;
}

// "device:inode" of the task's claimed empty file; absent when it has none.
void PutReservation(QJsonObject& object, const Reservation& r) {
  if (r.inode != 0) object.insert("reservation", QString("%1:%2").arg(r.device).arg(r.inode));
}

bool GetReservation(const QJsonObject& object, Reservation& r) {
  const QJsonValue v = object.value("reservation");
  if (v.isUndefined()) return true;
  const QStringList parts = v.toString().split(':');
  if (!v.isString() || parts.size() != 2) return false;
  bool okDevice = false, okInode = false;
  r.device = parts[0].toULongLong(&okDevice);
  r.inode = parts[1].toULongLong(&okInode);
  return okDevice && okInode;
}

// A time within the clip, absent when it is 0.
bool GetSeconds(const QJsonObject& object, const char* key, double& seconds) {
  const QJsonValue v = object.value(key);
  if (v.isUndefined()) return true;
  if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < 0) return false;
  seconds = v.toDouble();
  return true;
}

bool Parse(const QByteArray& data, std::vector<QueuedTask>& tasks) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  const QJsonObject top = doc.object();
  if (top.value("format").toString() != kMagic || top.value("version").toInt() != kVersion ||
      !top.value("tasks").isArray())
    return false;
  std::vector<QueuedTask> read;
  for (const QJsonValue& item : top.value("tasks").toArray()) {
    if (!item.isObject()) return false;
    const QJsonObject o = item.toObject();
    QueuedTask t;
    if (!GetPath(o, "source", t.srcFile) || !GetPath(o, "destination", t.destFile) ||
        !GetInt(o, "type", t.formatType) || !tolvix::IsFormatType(t.formatType) ||
        !GetInt(o, "width", t.width) || !GetInt(o, "height", t.height) ||
        !GetInt(o, "bitRate", t.bitRate) || !GetInt(o, "options", t.options) ||
        !GetReservation(o, t.reservation) || !GetSeconds(o, "start", t.startSeconds) ||
        !GetSeconds(o, "end", t.endSeconds))
      return false;
    // Written only for a task with a size limit: a whole number of bytes.
    const QJsonValue maxBytes = o.value("maxBytes");
    if (!maxBytes.isUndefined()) {
      const double d = maxBytes.toDouble(-1);
      if (!maxBytes.isDouble() || d < 1 || d > 9007199254740992.0 ||
          d != static_cast<double>(static_cast<int64_t>(d)))
        return false;
      t.maxBytes = static_cast<int64_t>(d);
    }
    // Written only for a failed task; a queue without them is one of
    // waiting tasks.
    const QJsonValue failed = o.value("failed");
    const QJsonValue failure = o.value("failure");
    if ((!failed.isUndefined() && !failed.isBool()) ||
        (!failure.isUndefined() && !failure.isString()))
      return false;
    t.failed = failed.toBool();
    t.failure = failure.toString().toStdString();
    // Written only for a task that burns in subtitles.
    const QJsonValue subtitles = o.value("subtitles");
    if (!subtitles.isUndefined() && !subtitles.isBool()) return false;
    t.burnSubtitles = subtitles.toBool();
    // Written only for a task that turns its size to a portrait picture.
    const QJsonValue turn = o.value("turnSize");
    if (!turn.isUndefined() && !turn.isBool()) return false;
    t.turnSize = turn.toBool();
    read.push_back(std::move(t));
  }
  tasks = std::move(read);
  return true;
}

// One task as one line of compact JSON.
QByteArray TaskJson(const QueuedTask& t) {
  QJsonObject o;
  PutPath(o, "source", t.srcFile);
  PutPath(o, "destination", t.destFile);
  o.insert("type", t.formatType);
  o.insert("width", t.width);
  o.insert("height", t.height);
  o.insert("bitRate", t.bitRate);
  o.insert("options", t.options);
  PutReservation(o, t.reservation);
  if (t.startSeconds > 0) o.insert("start", t.startSeconds);
  if (t.endSeconds > 0) o.insert("end", t.endSeconds);
  if (t.burnSubtitles) o.insert("subtitles", true);
  if (t.turnSize) o.insert("turnSize", true);
  if (t.maxBytes > 0) o.insert("maxBytes", static_cast<qint64>(t.maxBytes));
  if (t.failed) {
    o.insert("failed", true);
    o.insert("failure", QString::fromStdString(t.failure));
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Moves the file at `from` to `to` unless something is there already.
bool MoveIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a link, which never
  // replaces either, and the old name removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool WriteAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

TaskQueueFile::TaskQueueFile(const std::string& folder, off_t maxBytes)
    : folder_(folder), path_(folder + "/queue.json"), maxBytes_(maxBytes) {
  QDir().mkpath(QString::fromLocal8Bit(folder.c_str()));
  const std::string lockPath = path_ + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  lockFd_ = fd;
}

TaskQueueFile::~TaskQueueFile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (lockFd_ >= 0) ::close(lockFd_);
}

void TaskQueueFile::WriteSoon(std::vector<QueuedTask> tasks) {
  if (!Owner()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A list not yet written is replaced: only the newest one matters.
    pending_ = std::move(tasks);
    if (!writer_.joinable()) {
      try {
        writer_ = std::thread([this] { WriterLoop(); });
      } catch (const std::system_error&) {
        // No thread to be had: written here, as it always could be.
        std::vector<QueuedTask> list = std::move(*pending_);
        pending_.reset();
        size_t written = 0;
        if (Write(list, &written) && writtenSink_) writtenSink_(written, list.size());
        return;
      }
    }
  }
  changed_.notify_all();
}

void TaskQueueFile::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !writer_.joinable() || (!pending_ && !writing_); });
}

void TaskQueueFile::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    // Stopping still writes the list handed over last.
    if (!pending_) return;
    std::vector<QueuedTask> list = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    size_t written = 0;
    const bool ok = Write(list, &written);
    if (ok && writtenSink_) writtenSink_(written, list.size());
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

TaskQueueFile::ReadResult TaskQueueFile::Read(std::vector<QueuedTask>& tasks,
                                              std::string* setAsideAs) {
  tasks.clear();
  if (setAsideAs) setAsideAs->clear();
  // Non-blocking and without following a link: a FIFO or a link planted under
  // the name can neither stall the start nor point the window elsewhere.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return ReadResult::kAbsent;
  bool good = false;
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes_) {
      QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
      ssize_t got = 0;
      while (got < st.st_size) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(st.st_size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
      }
      good = got == st.st_size && Parse(data, tasks);
    }
    ::close(fd);
  }
  if (good) return ReadResult::kRead;
  // Kept for a look, out of the way of the next write, and beside any file
  // set aside before.
  if (Owner()) {
    for (int n = 1; n <= kMaxSetAsideNumber; ++n) {
      const std::string name = n == 1 ? "queue.json.bad" : "queue.json.bad." + std::to_string(n);
      if (MoveIfFree(path_, folder_ + "/" + name)) {
        if (setAsideAs) *setAsideAs = name;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  return ReadResult::kSetAside;
}

bool TaskQueueFile::Write(const std::vector<QueuedTask>& tasks, size_t* written) {
  if (written) *written = 0;
  if (!Owner()) return false;
  // Compact, and built by hand around each task's own text, so that the
  // size is known as it grows and the file stops at the first task that
  // would carry it past what Read takes.
  QByteArray data = QByteArrayLiteral("{\"format\":\"") + kMagic +
                    QByteArrayLiteral("\",\"version\":") + QByteArray::number(kVersion) +
                    QByteArrayLiteral(",\"tasks\":[");
  const QByteArray end = QByteArrayLiteral("]}\n");
  size_t count = 0;
  for (const QueuedTask& t : tasks) {
    const QByteArray item = TaskJson(t);
    if (data.size() + (count > 0 ? 1 : 0) + item.size() + end.size() > maxBytes_) break;
    if (count > 0) data += ',';
    data += item;
    ++count;
  }
  data += end;

  std::string temp = path_ + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (written) *written = count;
  return true;
}
