// The partial image on Windows: positioned WriteFile/ReadFile, reserved clusters, FlushFileBuffers,
// and a check that the path still names the open file. The handle is kept as the class's
// integer; INVALID_HANDLE_VALUE is the same -1 that marks "no file".
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "output_file.h"
#include "paths.h"
#include "platform/utf16_win.h"

namespace vorlek::engine {
namespace {

// Callers turn the error into the window's wording through errno values, as on POSIX; the
// system's own text goes into the message.
int ErrnoOf(DWORD err) {
    switch (err) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

[[noreturn]] void Fail(const char* what, const std::filesystem::path& p, DWORD err) {
    throw OutputFileError(
        std::string("cannot ") + what + " " + Utf8Of(p) + ": " + platform::Win32ErrorText(err),
        ErrnoOf(err));
}

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// One call moves at most this much: WriteFile and ReadFile take a 32-bit length.
constexpr size_t kMaxPiece = size_t{1} << 30;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// Windows has no signal for a write past a size limit: the write fails with an error.
void IgnoreFileSizeSignal() {}

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) : path_(path) {
    // Others may read the partial image, as on Linux; nobody else may write, move or delete it
    // while it is open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           mode == Mode::Create ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Windows answers "access denied" for a folder in the image's place; the owner is told
        // that a folder is in the way, as on POSIX, not that the drive refuses writes.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw OutputFileError("cannot create " + Utf8Of(path) + ": it is a folder", EISDIR);
        Fail(mode == Mode::Create ? "create" : "open", path, err);
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

OutputFile::~OutputFile() {
    if (HandleOf(handle_) != INVALID_HANDLE_VALUE) CloseHandle(HandleOf(handle_));
}

void OutputFile::WriteAt(int64_t offset, const char* data, size_t len) {
    while (len > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!WriteFile(HandleOf(handle_), data, static_cast<DWORD>(std::min(len, kMaxPiece)),
                       &written, &at))
            Fail("write", path_, GetLastError());
        if (written == 0) Fail("write", path_, ERROR_DISK_FULL);
        data += written;
        len -= written;
        offset += written;
    }
}

size_t OutputFile::ReadAt(int64_t offset, char* out, size_t len) const {
    size_t done = 0;
    while (done < len) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        DWORD got = 0;
        if (!ReadFile(HandleOf(handle_), out + done,
                      static_cast<DWORD>(std::min(len - done, kMaxPiece)), &got, &at)) {
            const DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            Fail("read", path_, err);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

void OutputFile::Preallocate(int64_t length) {
    if (length <= 0 || Size() >= length) return;
    // Reserving the clusters first makes a full disk fail here, before any part runs; file
    // systems that cannot reserve get a sparse size, as on POSIX.
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = length;
    if (!SetFileInformationByHandle(HandleOf(handle_), FileAllocationInfo, &reserve,
                                    sizeof reserve)) {
        const DWORD err = GetLastError();
        if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_FILE_TOO_LARGE)
            Fail("reserve space for", path_, err);
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(HandleOf(handle_), FileEndOfFileInfo, &end, sizeof end))
        Fail("extend", path_, GetLastError());
}

void OutputFile::Truncate(int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(HandleOf(handle_), FileEndOfFileInfo, &end, sizeof end))
        Fail("truncate", path_, GetLastError());
}

void OutputFile::Sync() {
    if (!FlushFileBuffers(HandleOf(handle_))) Fail("flush", path_, GetLastError());
}

int64_t OutputFile::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(handle_), &size)) return -1;
    return size.QuadPart;
}

// Handles are not a scarce per-process resource on Windows the way descriptors are on POSIX.
bool OutputFile::CanOpenAnother() const { return true; }

void OutputFile::CheckInPlace() const {
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    if (!GetFileInformationByHandle(HandleOf(handle_), &open)) Fail("check", path_, GetLastError());
    // No access asked for: this only reads what the name points at, whoever holds the file.
    HANDLE h = CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool same = false;
    if (h != INVALID_HANDLE_VALUE) {
        same = GetFileInformationByHandle(h, &named) && SameFile(open, named);
        CloseHandle(h);
    }
    if (open.nNumberOfLinks == 0 || !same)
        throw OutputFileError(
            "the file " + Utf8Of(path_) + " was removed or replaced during the download", ENOENT);
}

}  // namespace vorlek::engine
