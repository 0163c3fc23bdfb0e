#include "image_check.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "digest.h"
#include "paths.h"
#include "platform/c_file.h"

namespace vorlek::app {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string Hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

}  // namespace

ImageCheck::ImageCheck(std::filesystem::path image, std::string expectedSha256)
    : image_(std::move(image)), expected_(std::move(expectedSha256)) {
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
    std::unique_ptr<std::FILE, FileCloser> f(ec ? nullptr : platform::OpenCFile(image_, "rb"));
    if (!f)
        return finish(Outcome::Unreadable, "cannot open " + Utf8Of(image_) + ": " +
                                               (ec ? ec.message() : std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return finish(Outcome::Unreadable, "cannot start a SHA-256 digest");
    std::vector<unsigned char> buf(1 << 20);
    uintmax_t done = 0;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) {
        if (cancel_.load()) return finish(Outcome::Cancelled);
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
        done += n;
        percent_.store(size ? static_cast<int>(std::min<uintmax_t>(done, size) * 100 / size) : 100,
                       std::memory_order_relaxed);
    }
    if (std::ferror(f.get())) return finish(Outcome::Unreadable, "cannot read " + Utf8Of(image_));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    percent_.store(100, std::memory_order_relaxed);
    finish(SameDigest(Hex(digest, len), expected_) ? Outcome::Match : Outcome::Mismatch);
}

}  // namespace vorlek::app
