/*
 * Free space on POSIX: f_bavail counts the blocks an unprivileged user may still take, leaving out
 * reserved ones; times f_frsize it gives bytes.
 */
#include <sys/statvfs.h>

#include "disk.h"

namespace vorlek::platform {
namespace {

class PosixDisk : public Disk {
  public:
    std::optional<uint64_t> FreeBytes(const std::filesystem::path& folder) override {
        struct statvfs s {};
        if (statvfs(folder.c_str(), &s) != 0) return std::nullopt;
        return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
    }
};

}  // namespace

Disk& SystemDisk() {
    static PosixDisk disk;
    return disk;
}

}  // namespace vorlek::platform
