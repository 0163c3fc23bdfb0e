/*
 * Hashes the image on a thread started by the constructor while the window polls Percent and
 * Result. Run stores error_ before the release store of the outcome, so a reader whose acquire
 * load sees a final outcome also sees its error. The destructor cancels and joins, so the thread
 * never outlives the object.
 */
#include "image_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "digest.h"
#include "paths.h"
#include "platform/c_file.h"

namespace vorlek::app {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

ImageCheck::ImageCheck(std::filesystem::path image, std::string expectedSha256)
    : image_(std::move(image)), expected_(std::move(expectedSha256)) {
    // Members are initialised before this body runs, so Run sees image_ and expected_ already set.
    thread_ = std::thread([this] { Run(); });
}

ImageCheck::~ImageCheck() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void ImageCheck::Cancel() { cancel_.store(true); }

void ImageCheck::Run() {
    auto finish = [this](Outcome o, std::string error = {}) {
        error_ = std::move(error);
        outcome_.store(o, std::memory_order_release);
    };
    std::error_code ec;
    const auto size = std::filesystem::file_size(image_, ec);
    // When the size query fails, the file is not opened and the message carries that error instead
    // of errno.
    std::unique_ptr<std::FILE, FileCloser> f(ec ? nullptr : platform::OpenCFile(image_, "rb"));
    if (!f)
        return finish(Outcome::Unreadable, "cannot open " + Utf8Of(image_) + ": " +
                                               (ec ? ec.message() : std::strerror(errno)));
    std::optional<Sha256> digest;
    try {
        digest.emplace();
    } catch (const std::exception& e) {
        return finish(Outcome::Unreadable, e.what());
    }
    std::vector<char> buf(1 << 20);
    uintmax_t done = 0;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) {
        // Cancellation is checked after each read of up to 1 MiB, before that block is hashed.
        if (cancel_.load()) return finish(Outcome::Cancelled);
        digest->Add(buf.data(), n);
        done += n;
        // An empty file counts as 100. done is clamped to the measured size in case the file grew;
        // for example, 3 MiB read of 4 MiB gives 75.
        percent_.store(size ? static_cast<int>(std::min<uintmax_t>(done, size) * 100 / size) : 100,
                       std::memory_order_relaxed);
    }
    if (std::ferror(f.get())) return finish(Outcome::Unreadable, "cannot read " + Utf8Of(image_));
    percent_.store(100, std::memory_order_relaxed);
    finish(SameDigest(digest->Hex(), expected_) ? Outcome::Match : Outcome::Mismatch);
}

}  // namespace vorlek::app
