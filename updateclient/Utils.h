// SPDX-License-Identifier: GPL-3.0-or-later
// Utils.h - regular-file opening and file digests of the update client.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Asked between chunks while a file is hashed; false stops the hashing
// (a cancel), which then gives no digest.
using KeepGoing = std::function<bool()>;

// The MD5 digest of the file's bytes as 32 lower-case hex characters, or
// nothing when the file cannot be opened or read (a folder, a FIFO or a
// device, missing, denied, a read that fails midway) or keepGoing said stop.
std::optional<std::string> Md5File(const std::string& path, const KeepGoing& keepGoing = {});
// The same for a file already open for reading, from its current offset.
std::optional<std::string> Md5Fd(int fd, const KeepGoing& keepGoing = {});

// Opens a regular file for reading without ever waiting: a FIFO or device
// under the name would block the open (a FIFO until a writer comes) or never
// end its reads, so the open does not wait and anything but a regular file is
// refused. With noFollow a link there fails to open. The descriptor is
// blocking again when it is given back.
int OpenRegularFile(int dir, const char* name, bool noFollow);
