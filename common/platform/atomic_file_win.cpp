/*
 * Windows form of the atomic write. The data goes to a new file beside the target under a name of
 * its own and is flushed to the disk. That file then replaces the target in one move. On any
 * failure the new file is deleted and FileError carries the system's error text.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "../atomic_file.h"
#include "../paths.h"
#include "utf16_win.h"

namespace vorlek {
namespace {

[[noreturn]] void Fail(const char* action, const std::filesystem::path& p, DWORD err) {
    throw FileError(action, p, std::string_view(platform::Win32ErrorText(err)));
}

// A name no other writer in this or another process picks at the same moment.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    // The counter separates two calls of one process within the same tick; the process id
    // separates processes.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return dir / PathFromUtf8(TemporaryPrefix(path) + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64()) + "-" + std::to_string(++counter));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path tmp = TemporaryName(path);
    // CREATE_NEW with no sharing fails rather than open a file that already exists under this
    // name.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("write", path, GetLastError());
    auto abandon = [&](DWORD err) {
        CloseHandle(h);
        DeleteFileW(tmp.c_str());
        Fail("write", path, err);
    };
    size_t done = 0;
    while (done < data.size()) {
        // WriteFile takes a DWORD count, so the data goes in pieces of at most 1 GiB: 3 GiB takes
        // three calls.
        DWORD piece = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, piece, &written, nullptr)) abandon(GetLastError());
        if (written == 0) abandon(ERROR_DISK_FULL);
        done += written;
    }
    if (!FlushFileBuffers(h)) abandon(GetLastError());
    CloseHandle(h);
    // Write-through: the rename is on the disk when the call returns, as the folder fsync
    // makes it on Linux.
    if (!MoveFileExW(tmp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        DeleteFileW(tmp.c_str());
        Fail("replace", path, err);
    }
}

}  // namespace vorlek
