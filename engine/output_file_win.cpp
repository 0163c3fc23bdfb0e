// The engine's file calls on Windows. The handle lives in a C runtime descriptor
// (_open_osfhandle) because the class keeps an int; closing the descriptor closes the handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "output_file.h"
#include "platform/utf16_win.h"

namespace vorlek::engine {
namespace {

// The engine reports errno values; the Win32 code's text goes into the message.
int ErrnoOf(DWORD err) {
    switch (err) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        default:
            return EIO;
    }
}

[[noreturn]] void Fail(const char* what, const std::filesystem::path& p, DWORD err) {
    throw OutputFileError(
        std::string("cannot ") + what + " " + p.string() + ": " + platform::Win32ErrorText(err),
        ErrnoOf(err));
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) : path_(path) {
    const char* what = mode == Mode::Create ? "create" : "open";
    // Others may read the partial image, as on Linux; nobody else may write it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           mode == Mode::Create ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail(what, path, GetLastError());
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(h);
        Fail(what, path, ERROR_TOO_MANY_OPEN_FILES);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) _close(fd_);
}

void OutputFile::WriteAt(int64_t offset, const char* data, size_t len) {
    while (len > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        DWORD piece = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(HandleOf(fd_), data, piece, &written, &at))
            Fail("write", path_, GetLastError());
        if (written == 0) Fail("write", path_, ERROR_DISK_FULL);
        data += written;
        len -= written;
        offset += written;
    }
}

void OutputFile::Preallocate(int64_t length) {
    if (length <= 0 || Size() >= length) return;
    // Reserving the clusters first makes a full disk fail here, before any part runs.
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = length;
    if (!SetFileInformationByHandle(HandleOf(fd_), FileAllocationInfo, &reserve, sizeof reserve)) {
        DWORD err = GetLastError();
        if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_FILE_TOO_LARGE)
            Fail("reserve space for", path_, err);
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end, sizeof end))
        Fail("extend", path_, GetLastError());
}

void OutputFile::Sync() {
    if (!FlushFileBuffers(HandleOf(fd_))) Fail("flush", path_, GetLastError());
}

int64_t OutputFile::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(fd_), &size)) return -1;
    return size.QuadPart;
}

}  // namespace vorlek::engine
