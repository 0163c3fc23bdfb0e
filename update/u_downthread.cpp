#include "u_downthread.h"

#include <filesystem>

#include "atomic_file.h"
#include "decimal.h"
#include "digest.h"
#include "http_client.h"
#include "paths.h"

namespace vorlek::update {
namespace {

// Without a published size a file is still held in memory; this caps what a broken or
// hostile server can make the updater hold.
constexpr uint64_t kMaxFileBytes = 1ull << 30;

}  // namespace

TDownThread::TDownThread(const StringList& urls, const StringList& downDirs,
                         const StringList& fileNames, const StringList& sha256s,
                         const StringList& sizes)
    : FUrls(urls), FDownDirs(downDirs), FFileNames(fileNames), sha256s_(sha256s), sizes_(sizes) {}

void TDownThread::Execute() {
    const size_t n = FUrls.size();
    if (n == 0) return;  // parks with FBusy still set
    // The worker's own client: redirects are failures, and a stalled server fails the entry.
    HttpClient client(HttpOptions{.followRedirects = false,
                                  .stallTimeoutMs = stallSeconds * 1000,
                                  .maxBodyBytes = kMaxFileBytes});
    for (size_t i = 0; i < n; ++i) {
        progress_.Store(static_cast<int32_t>(i), 1);
        try {
            std::string body = client.Get(FUrls[i]);
            if (i < sizes_.size() && !sizes_[i].empty()) {
                uint64_t expected = 0;
                if (!TryParseDecimal(sizes_[i], expected) || expected != body.size())
                    throw std::runtime_error(FUrls[i] + ": size " + std::to_string(body.size()) +
                                             " does not match the published " + sizes_[i]);
            }
            if (i < sha256s_.size() && !sha256s_[i].empty() &&
                !SameDigest(Sha256Hex(body), sha256s_[i]))
                throw std::runtime_error(FUrls[i] + ": SHA-256 does not match the published value");
            std::filesystem::path dir = NativePath(FDownDirs[i]);
            std::error_code ec;
            // Only the last level is made; its parent must exist.
            if (!std::filesystem::is_directory(dir, ec) &&
                !std::filesystem::create_directory(dir, ec))
                throw FileError("create folder", dir, ec.message());
            if (FFileNames[i].empty())
                throw std::runtime_error(FUrls[i] + ": the address names no file");
            WriteFileAtomically(dir / PathFromUtf8(FFileNames[i]), body);
        } catch (const std::exception& e) {
            Fail(e.what());
            return;  // parks at this entry with FBusy still set
        }
    }
    progress_.Store(static_cast<int32_t>(n - 1), 0);
}

}  // namespace vorlek::update
