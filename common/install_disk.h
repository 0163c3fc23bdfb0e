// The file steps an update's journal takes, behind an interface: the system's own, and in tests
// a disk that forgets at a power cut whatever was not synced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlek {

/// Failures throw FileError naming the file and the cause.
class InstallDisk {
  public:
    virtual ~InstallDisk() = default;
    [[nodiscard]] virtual bool Exists(const std::filesystem::path& file) = 0;
    /// The file's bytes; nullopt when it does not exist; throws when it is larger than `max`.
    virtual std::optional<std::string> Read(const std::filesystem::path& file, size_t max) = 0;
    /// Creates or truncates `file` and writes `bytes`; nothing is synced.
    virtual void Write(const std::filesystem::path& file, std::string_view bytes) = 0;
    /// Makes the file's content durable.
    virtual void SyncFile(const std::filesystem::path& file) = 0;
    /// Renames `from` to `to`, replacing a file there in one step. A running program file that
    /// cannot be replaced (Windows) is first renamed aside (replaced_files.h).
    virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    /// Removes the file; one that is not there is no error. A running program file that cannot
    /// be removed (Windows) is renamed aside, for a later start to remove.
    virtual void Remove(const std::filesystem::path& file) = 0;
    /// Makes the names in `folder` (created, renamed, removed) durable.
    virtual void SyncFolder(const std::filesystem::path& folder) = 0;
};

/// The system's file steps.
InstallDisk& SystemInstallDisk();

}  // namespace vorlek
