// Blocking HTTP requests on libcurl for server documents, size probes and form posts.
// One client per thread; each call is one request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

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

struct HttpOptions {
    bool followRedirects = false;
    long maxRedirects = 15;
    long connectTimeoutMs = 15000;
    /// A transfer that moves no byte for this long fails.
    long stallTimeoutMs = 30000;
    /// Bodies read into memory larger than this fail; 0 for no limit.
    uint64_t maxBodyBytes = 16u << 20;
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

/// True for an address whose scheme is http or https (case-insensitive).
[[nodiscard]] bool IsWebAddress(const std::string& url);

}  // namespace vorlek
