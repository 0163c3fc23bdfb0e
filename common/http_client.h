// Blocking HTTP requests on libcurl for server documents, size probes and form posts.
// One client per thread; each call is one request.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "web_address.h"

namespace vorlek {

/// A failed request; what() names the address and the cause (status and reason, or the
/// transport error). status() is the HTTP status, 0 for a transport failure.
class HttpError : public std::runtime_error {
  public:
    HttpError(const std::string& msg, long status) : std::runtime_error(msg), status_(status) {}
    long status() const { return status_; }

  private:
    long status_;
};

/// A body read into memory that went past HttpOptions::maxBodyBytes.
class HttpTooLarge : public HttpError {
  public:
    using HttpError::HttpError;
};

/// A request ended because HttpOptions::cancel was set.
class HttpCancelled : public HttpError {
  public:
    using HttpError::HttpError;
};

struct HttpOptions {
    bool followRedirects = false;
    long maxRedirects = 15;
    long connectTimeoutMs = 15000;
    /// A transfer that moves no byte for this long fails.
    long stallTimeoutMs = 30000;
    /// Bodies read into memory larger than this fail; 0 for no limit. A request whose body is
    /// read into memory (and a HEAD) also fails once it has run longer than
    /// DocumentTimeLimitMs: a server that trickles a byte now and then keeps the stall rule
    /// quiet, and would hold the caller for as long as it likes.
    uint64_t maxBodyBytes = 16u << 20;
    /// Checked about once a second and whenever data arrives: once set (by another thread, or
    /// a signal handler), the request ends with HttpCancelled. Not owned; null for none.
    const std::atomic<bool>* cancel = nullptr;
    /// The request settings the catalogue client sends with every request.
    bool documentClientHeaders = false;
};

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// GET into memory; throws HttpError on anything but a 2xx answer.
    std::string Get(const std::string& url);
    /// GET into a file, created or emptied; on failure the file is removed.
    void GetToFile(const std::string& url, const std::filesystem::path& path);
    /// HEAD; the length the answer declares, -1 when it declares none.
    int64_t Head(const std::string& url);
    /// POST of an application/x-www-form-urlencoded body; returns the reply body.
    std::string PostForm(const std::string& url, const std::string& body);

  private:
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> h_;
};

/// The slowest a document is expected to come, on average: the overall limit of a request
/// allows its size cap at this rate.
inline constexpr uint64_t kSlowestDocumentBytesPerSecond = 64u << 10;

/// The longest a request under `options` may take in all: the longer of its connect and
/// stall times, plus its size cap at kSlowestDocumentBytesPerSecond; 0 (none) without a cap.
[[nodiscard]] long DocumentTimeLimitMs(const HttpOptions& options);

}  // namespace vorlek
