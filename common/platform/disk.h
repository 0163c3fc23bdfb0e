// Free space of the file system that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlek::platform {

class Disk {
  public:
    virtual ~Disk() = default;
    /// Bytes available to this user on the file system of `folder`; none when it cannot be asked.
    [[nodiscard]] virtual std::optional<uint64_t> FreeBytes(
        const std::filesystem::path& folder) = 0;
};

Disk& SystemDisk();

}  // namespace vorlek::platform
