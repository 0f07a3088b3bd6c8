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
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TolvixProfiles.h"

namespace {

constexpr char kMagic[] = "quorvid-queue";
constexpr int kVersion = 1;
// Thousands of tasks take a few hundred KiB; anything far beyond is no queue.
constexpr off_t kMaxBytes = 16 << 20;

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
        !GetReservation(o, t.reservation))
      return false;
    read.push_back(std::move(t));
  }
  tasks = std::move(read);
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

TaskQueueFile::TaskQueueFile(const std::string& folder)
    : folder_(folder), path_(folder + "/queue.json") {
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
  if (lockFd_ >= 0) ::close(lockFd_);
}

TaskQueueFile::ReadResult TaskQueueFile::Read(std::vector<QueuedTask>& tasks) {
  tasks.clear();
  // Non-blocking and without following a link: a FIFO or a link planted under
  // the name can neither stall the start nor point the window elsewhere.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return ReadResult::kAbsent;
  bool good = false;
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes) {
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
  // Kept for a look, out of the way of the next write.
  if (Owner()) std::rename(path_.c_str(), (path_ + ".bad").c_str());
  return ReadResult::kSetAside;
}

bool TaskQueueFile::Write(const std::vector<QueuedTask>& tasks) {
  if (!Owner()) return false;
  QJsonArray list;
  for (const QueuedTask& t : tasks) {
    QJsonObject o;
    PutPath(o, "source", t.srcFile);
    PutPath(o, "destination", t.destFile);
    o.insert("type", t.formatType);
    o.insert("width", t.width);
    o.insert("height", t.height);
    o.insert("bitRate", t.bitRate);
    o.insert("options", t.options);
    PutReservation(o, t.reservation);
    list.append(o);
  }
  QJsonObject top;
  top.insert("format", kMagic);
  top.insert("version", kVersion);
  top.insert("tasks", list);
  const QByteArray data = QJsonDocument(top).toJson(QJsonDocument::Indented);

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
  return true;
}
