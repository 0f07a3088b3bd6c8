// SPDX-License-Identifier: GPL-3.0-or-later
// TolvixTask.h - the TaskItem fields that more than one thread touches while
// a conversion runs: its state, its progress, the worker slot and the cancel
// flag. The engine, the window's task runner and tolvix-cli read and write
// them only through these accessors, atomically, so one rule holds on every
// side. std::atomic_ref works on the plain fields, so the record keeps the
// layout that Tolvix.h fixes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tolvix.h"

namespace tolvix {
namespace shared_field {

template <typename T>
std::atomic_ref<T> Of(const T& field) {
  // A reader holds the record as const; the atomic view writes nothing.
  return std::atomic_ref<T>(const_cast<T&>(field));
}

// The fixed offsets must suit the atomic views on every build.
static_assert(offsetof(TaskItem, state) % std::atomic_ref<int32_t>::required_alignment == 0);
static_assert(offsetof(TaskItem, progress) % std::atomic_ref<double>::required_alignment == 0);
static_assert(offsetof(TaskItem, threadHandle) % std::atomic_ref<uint32_t>::required_alignment ==
              0);
static_assert(offsetof(TaskItem, cancelFlag) % std::atomic_ref<int32_t>::required_alignment == 0);

}  // namespace shared_field

inline int32_t LoadState(const TaskItem& task) { return shared_field::Of(task.state).load(); }
inline void StoreState(TaskItem& task, int32_t state) { shared_field::Of(task.state).store(state); }

inline double LoadProgress(const TaskItem& task) { return shared_field::Of(task.progress).load(); }
inline void StoreProgress(TaskItem& task, double progress) {
  shared_field::Of(task.progress).store(progress);
}

inline uint32_t LoadThreadHandle(const TaskItem& task) {
  return shared_field::Of(task.threadHandle).load();
}
inline void StoreThreadHandle(TaskItem& task, uint32_t handle) {
  shared_field::Of(task.threadHandle).store(handle);
}

// Only zero against non-zero matters.
inline bool CancelRequested(const TaskItem& task) {
  return shared_field::Of(task.cancelFlag).load() != 0;
}
inline void RequestCancel(TaskItem& task) { shared_field::Of(task.cancelFlag).store(1); }
inline void ClearCancel(TaskItem& task) { shared_field::Of(task.cancelFlag).store(0); }

// A record of the caller's own size and version with every choice at its
// default: ConvertVideoWith with it converts as ConvertVideo does.
inline TolvixOptions DefaultOptions() {
  TolvixOptions options{};
  options.structSize = sizeof options;
  options.version = TOLVIX_OPTIONS_VERSION;
  return options;
}

}  // namespace tolvix
