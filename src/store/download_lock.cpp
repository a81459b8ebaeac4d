#include "store/download_lock.h"

namespace quarzel {

platform::FileLock download_lock(const std::filesystem::path& download_dir)
{
  return platform::FileLock(download_dir / "downloadlck");
}

} // namespace quarzel
