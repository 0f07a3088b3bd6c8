// Utils.h - path helpers and file digests shared by the converter and the updater.
#pragma once

#include <optional>
#include <string>

// Folder of the running program (from /proc/self/exe), without a trailing '/'.
// A program at the root gives "".
std::string GetAppDir();

// True when the path names an existing folder.
bool IsDirectory(const std::string& path);

// The MD5 digest of the file's bytes as 32 lower-case hex characters, or
// nothing when the file cannot be opened or read (a folder, missing, denied,
// a read that fails midway).
std::optional<std::string> Md5File(const std::string& path);
// The same for a file already open for reading, from its current offset.
std::optional<std::string> Md5Fd(int fd);
