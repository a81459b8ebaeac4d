#pragma once

#include "platform/file_lock.h"

#include <chrono>
#include <filesystem>

namespace quarzel {

inline constexpr std::chrono::seconds DOWNLOAD_LOCK_TIMEOUT{120};

// The download lock of a download directory: an OS lock on its "downloadlck" file. One object per
// use; nothing is created until it is acquired.
platform::FileLock download_lock(const std::filesystem::path& download_dir);

} // namespace quarzel
