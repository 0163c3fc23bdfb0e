#include "u_copyfilethread.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "copy_file_io.h"
#include "file_error.h"
#include "paths.h"

namespace vorlek::update {

TCopyFileThread::TCopyFileThread(const StringList& downDirs, const StringList& copyDirs,
                                 const StringList& fileNames, std::string stagedSuffix)
    : FDownDirs(downDirs),
      FCopyDirs(copyDirs),
      FFileNames(fileNames),
      stagedSuffix_(std::move(stagedSuffix)) {}

void TCopyFileThread::Execute() {
    for (size_t i = 0; i < FDownDirs.size(); ++i) {
        try {
            CopyOne(i);
        } catch (const std::exception& e) {
            Fail(e.what());
            return;  // parks; FIndex and FPercent never show the last entry at 100
        }
    }
}

void TCopyFileThread::CopyOne(size_t i) {
    const std::filesystem::path src = NativePath(FDownDirs[i]) / PathFromUtf8(FFileNames[i]);
    const std::filesystem::path dir = NativePath(FCopyDirs[i]);
    const std::filesystem::path target = dir / PathFromUtf8(FFileNames[i]);
    const std::filesystem::path dst = dir / PathFromUtf8(FFileNames[i] + stagedSuffix_);
    ExclusiveSource in(src);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) && !std::filesystem::create_directory(dir, ec))
        throw FileError("create folder", dir, ec.message());
    // Creating the destination truncates it: when it is the source itself, that would destroy
    // the file, so the same file is refused first (it is held open, as on Windows).
    if (std::filesystem::equivalent(src, dst, ec) || std::filesystem::equivalent(src, target, ec))
        throw FileError("create", target, "it is the source file");
    ExclusiveDestination out(dst);
    const int64_t size = in.Size();
    out.SetLength(size);
    int64_t chunk = size / 100;
    if (chunk == 0) chunk = size;
    std::vector<char> buffer(
        static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(chunk, 1), kMaxBuffer)));
    const auto index = static_cast<int32_t>(i);
    progress_.Store(index, 0);
    int64_t remaining = size;
    while (remaining > 0) {
        int64_t count = std::min(chunk, remaining);
        for (int64_t done = 0; done < count;) {
            size_t piece = static_cast<size_t>(
                std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size())));
            in.ReadExactly(buffer.data(), piece);
            out.WriteExactly(buffer.data(), piece);
            done += static_cast<int64_t>(piece);
        }
        progress_.Store(
            index, static_cast<int32_t>(100.0 * (1.0 - static_cast<double>(remaining) / size)));
        remaining -= count;
    }
    // The journal puts the file in place only once its bytes are on the disk.
    out.Sync();
    out.Close();
    in.Close();
    progress_.Store(index, 100);
}

}  // namespace vorlek::update
