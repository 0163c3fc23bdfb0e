/*
 * Implements the install disk with Win32 file calls: reading whole files up to a size limit,
 * writing, flushing, renaming over and removing files. Every failure becomes a FileError carrying
 * the system's text for the error. When a rename target or a file to remove is refused because it
 * is in use, a .exe or .dll is first renamed to a name from SetAsideName, and the operation is
 * then tried again. SystemInstallDisk hands out one shared instance.
 */
#include <windows.h>

#include "../file_error.h"
#include "../install_disk.h"
#include "../replaced_files.h"
#include "utf16_win.h"

namespace vorlek {
namespace {

// Callers pass GetLastError() as the argument, so no call in between can change the code that is
// reported.
[[noreturn]] void Fail(const char* action, const std::filesystem::path& p, DWORD err) {
    throw FileError(action, p, std::string_view(platform::Win32ErrorText(err)));
}

// Closes its handle on scope exit, also when Fail throws. Write uses release() to close the handle
// itself, so that a failed close can be seen.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

  private:
    HANDLE h_;
};

// Only these two errors count as the file being held by another program, and only they lead to
// setting the file aside.
bool Refused(DWORD err) { return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION; }

// A running program or a loaded library can be renamed but neither replaced nor removed.
bool SetAside(const std::filesystem::path& file) {
    if (!IsProgramFile(file)) return false;
    return MoveFileExW(file.c_str(), SetAsideName(file).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

class WindowsInstallDisk : public InstallDisk {
  public:
    bool Exists(const std::filesystem::path& file) override {
        return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Reads 8 KiB pieces until ReadFile returns zero bytes, and fails as too large before
    // appending a piece that would pass max. With max 10000, a 12000-byte file fails on its second
    // piece (8192 + 3808 > 10000). A missing file or folder gives nullopt, not an error.
    std::optional<std::string> Read(const std::filesystem::path& file, size_t max) override {
        Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
            Fail("open", file, err);
        }
        std::string bytes;
        char buffer[8192];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr))
                Fail("read", file, GetLastError());
            if (got == 0) return bytes;
            if (bytes.size() + got > max) Fail("read", file, ERROR_FILE_TOO_LARGE);
            bytes.append(buffer, got);
        }
    }

    void Write(const std::filesystem::path& file, std::string_view bytes) override {
        // CREATE_ALWAYS truncates or creates the file, and share mode 0 keeps others from opening
        // it while it is written.
        Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) Fail("create", file, GetLastError());
        while (!bytes.empty()) {
            // WriteFile takes a DWORD count, so the data goes in pieces of at most 1 GiB. A short
            // write continues from where it stopped.
            DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(h.get(), bytes.data(), piece, &written, nullptr))
                Fail("write", file, GetLastError());
            // A write that succeeds but writes nothing would loop forever, so it is reported as a
            // full disk.
            if (written == 0) Fail("write", file, ERROR_DISK_FULL);
            bytes.remove_prefix(written);
        }
        if (!CloseHandle(h.release())) Fail("write", file, GetLastError());
    }

    void SyncFile(const std::filesystem::path& file) override {
        // FlushFileBuffers needs write access. Full sharing keeps other open handles from blocking
        // the open.
        Handle h(CreateFileW(file.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE || !FlushFileBuffers(h.get()))
            Fail("sync", file, GetLastError());
    }

    void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return;
        DWORD err = GetLastError();
        // The rename is retried once, only after a refusal and only for a program file that could
        // be set aside. The first error is the one reported.
        if (Refused(err) && SetAside(to) && MoveFileExW(from.c_str(), to.c_str(), flags)) return;
        Fail("rename", from, err);
    }

    void Remove(const std::filesystem::path& file) override {
        if (DeleteFileW(file.c_str())) return;
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return;
        // A refused program file counts as removed once it has been renamed out of the way.
        if (Refused(err) && SetAside(file)) return;
        Fail("remove", file, err);
    }

    // NTFS journals its names itself; MOVEFILE_WRITE_THROUGH returns once a rename is on disk.
    void SyncFolder(const std::filesystem::path&) override {}
};

}  // namespace

InstallDisk& SystemInstallDisk() {
    static WindowsInstallDisk disk;
    return disk;
}

}  // namespace vorlek
