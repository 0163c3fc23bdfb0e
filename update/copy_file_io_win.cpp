#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "copy_file_io.h"
#include "file_error.h"
#include "platform/utf16_win.h"
#include "replaced_files.h"

namespace vorlek::update {
namespace {

[[noreturn]] void ThrowIoError(const char* action, const std::filesystem::path& p, DWORD err) {
    throw FileError(action, p, std::string_view(platform::Win32ErrorText(err)));
}

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void CloseHandleOf(intptr_t& handle) {
    if (H(handle) != INVALID_HANDLE_VALUE) CloseHandle(H(handle));
    handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

// Share mode 0: the open fails while any other handle on the file is open, and no other open
// succeeds while ours is.
HANDLE OpenExclusive(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

ExclusiveSource::ExclusiveSource(const std::filesystem::path& path) : path_(path) {
    HANDLE h = OpenExclusive(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) ThrowIoError("open", path, GetLastError());
    handle_ = reinterpret_cast<intptr_t>(h);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        DWORD err = GetLastError();
        CloseHandleOf(handle_);
        ThrowIoError("open", path, err);
    }
    size_ = size.QuadPart;
}

ExclusiveSource::~ExclusiveSource() { CloseHandleOf(handle_); }

void ExclusiveSource::ReadExactly(char* buffer, size_t n) {
    while (n > 0) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(H(handle_), buffer, piece, &got, nullptr))
            ThrowIoError("read", path_, GetLastError());
        if (got == 0) ThrowIoError("read", path_, ERROR_HANDLE_EOF);
        buffer += got;
        n -= got;
    }
}

void ExclusiveSource::Close() { CloseHandleOf(handle_); }

ExclusiveDestination::ExclusiveDestination(const std::filesystem::path& path) : path_(path) {
    HANDLE h = OpenExclusive(path, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A running program or a loaded library may not be written, but it may be renamed: move it
    // aside and create the new file under its name. A file that is merely held open refuses
    // the rename too, and its entry fails as it should.
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if ((err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) && IsProgramFile(path)) {
        const auto aside = SetAsideName(path);
        if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
            setAside_ = aside;
            h = OpenExclusive(path, GENERIC_WRITE, CREATE_ALWAYS);
            err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        RestoreSetAside();
        ThrowIoError("create", path, err);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

ExclusiveDestination::~ExclusiveDestination() {
    if (H(handle_) == INVALID_HANDLE_VALUE) return;
    CloseHandleOf(handle_);
    RestoreSetAside();  // the copy did not reach Close
}

// The partial file is worth nothing; the original, once it is back under its name, still runs.
void ExclusiveDestination::RestoreSetAside() {
    if (setAside_.empty()) return;
    DeleteFileW(path_.c_str());
    MoveFileExW(setAside_.c_str(), path_.c_str(), 0);
    setAside_.clear();
}

void ExclusiveDestination::SetLength(int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &end, sizeof end))
        ThrowIoError("set the length of", path_, GetLastError());
}

void ExclusiveDestination::WriteExactly(const char* data, size_t n) {
    while (n > 0) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(H(handle_), data, piece, &written, nullptr))
            ThrowIoError("write", path_, GetLastError());
        if (written == 0) ThrowIoError("write", path_, ERROR_DISK_FULL);
        data += written;
        n -= written;
    }
}

void ExclusiveDestination::Sync() {
    if (!FlushFileBuffers(H(handle_))) ThrowIoError("write", path_, GetLastError());
}

void ExclusiveDestination::Close() {
    HANDLE h = H(handle_);
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) {
        const DWORD err = GetLastError();
        RestoreSetAside();
        ThrowIoError("write", path_, err);
    }
}

}  // namespace vorlek::update
