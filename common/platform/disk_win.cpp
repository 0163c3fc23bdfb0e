/*
 * Free space on Windows: the figure taken is what the calling user may use, which quotas can make
 * smaller than the disk's free space.
 */
#include <windows.h>

#include "disk.h"

namespace vorlek::platform {
namespace {

class WindowsDisk : public Disk {
  public:
    std::optional<uint64_t> FreeBytes(const std::filesystem::path& folder) override {
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
        return available.QuadPart;
    }
};

}  // namespace

Disk& SystemDisk() {
    static WindowsDisk disk;
    return disk;
}

}  // namespace vorlek::platform
