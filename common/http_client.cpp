/*
 * Runs blocking GET, HEAD and form POST requests through one libcurl easy handle per client. Each
 * public method fills a Transfer with where the body goes and its size cap. Perform then points
 * the header, body and progress callbacks at that Transfer, runs the request and turns the outcome
 * into an HttpError or a subtype. The handle and its cookies persist across calls, so every option
 * that varies between requests is set anew each time.
 */
#include "http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ascii_case.h"
#include "curl_handle.h"
#include "file_error.h"
#include "platform/c_file.h"

namespace vorlek {
namespace {

// State the three callbacks share for one request: the body goes to a string, a file or nowhere
// (HEAD), and cap 0 means no limit. The flags tell Perform which cause aborted the transfer.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    std::string* body = nullptr;
    std::FILE* file = nullptr;
    uint64_t cap = 0;
    uint64_t received = 0;
    bool overCap = false;
    bool writeFailed = false;
    std::string reason;  // reason phrase of the last status line
};

// Called once per header line; only status lines are kept, each overwriting reason, so after
// redirects the last status line's phrase is the one reported.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 404 Not Found\r\n"
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        t->reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
        while (!t->reason.empty() && (t->reason.back() == '\r' || t->reason.back() == '\n'))
            t->reason.pop_back();
    }
    return size * n;
}

// A nonzero return makes libcurl abort; the cancelled flag lets Perform report HttpCancelled
// instead of a generic abort.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) t->cancelled = true;
    return t->cancelled ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    t->received += len;
    // Counted here because CURLOPT_MAXFILESIZE lets a body without a length through.
    if (t->cap && t->received > t->cap) {
        t->overCap = true;
        // With cap 100 and chunks of 60 bytes, the second chunk makes received 120, is dropped
        // whole and aborts the transfer.
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->body) t->body->append(data, len);
    // A short fwrite aborts the transfer and is reported as a disk write failure rather than as
    // libcurl's write error.
    if (t->file && std::fwrite(data, 1, len, t->file) != len) {
        t->writeFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

}  // namespace

// With the default 16 MiB cap, 16777216 * 1000 / 65536 = 256000 ms, plus max(15000, 30000) gives
// 286000 ms. The min with 2^40 keeps the cast to long in range for huge caps.
long DocumentTimeLimitMs(const HttpOptions& o) {
    if (o.maxBodyBytes == 0) return 0;
    const uint64_t body = o.maxBodyBytes * 1000 / kSlowestDocumentBytesPerSecond;
    return std::max(o.connectTimeoutMs, o.stallTimeoutMs) +
           static_cast<long>(std::min<uint64_t>(body, uint64_t{1} << 40));
}

struct HttpClient::Handle {
    CurlEasy curl;
    CurlList headers;
};

HttpClient::HttpClient(HttpOptions options) : options_(options), h_(std::make_unique<Handle>()) {
    h_->curl = NewCurlEasy();
    if (!h_->curl) throw HttpError("cannot create an HTTP client", 0);
    // The cookie engine keeps cookies across this client's requests.
    curl_easy_setopt(h_->curl.get(), CURLOPT_COOKIEFILE, "");
    if (options_.documentClientHeaders) {
        AppendCurlList(h_->headers, "Accept: text/html, */*");
        AppendCurlList(h_->headers, "Content-Type: text/html");
    }
}

HttpClient::~HttpClient() = default;

namespace {

enum class Method { Get, Head, Post };

const char* MethodName(Method m) {
    return m == Method::Get ? "GET" : m == Method::Head ? "HEAD" : "POST";
}

// Returns only on a 2xx answer; every failure throws, with status 0 except for a non-2xx answer.
// Cancel, size cap and disk write are checked first, because libcurl reports each of them only as
// an aborted transfer.
void Perform(CURL* c, curl_slist* baseHeaders, const HttpOptions& o, Method method,
             const std::string& url, Transfer& t, const std::string* postBody) {
    if (!IsWebAddress(url))
        throw HttpError(std::string(MethodName(method)) + " " + url +
                            " failed: only http and https addresses are allowed",
                        0);
    // No curl_easy_reset: it would drop the cookie engine (and leak its file list) between
    // requests; every option that differs between methods is set below instead.
    SetUpCurlRequest(c, url,
                     {.followRedirects = o.followRedirects,
                      .maxRedirects = o.maxRedirects,
                      .connectTimeoutMs = o.connectTimeoutMs,
                      .stallSeconds = (o.stallTimeoutMs + 999) / 1000});
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    t.cancel = o.cancel;
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // A file written to disk may be as large as it is; what is read into memory is a document.
    const long limitMs = t.file ? 0 : DocumentTimeLimitMs(o);
    // Setting 0 explicitly clears a limit left on the handle by an earlier document request.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limitMs);
    CurlList headers;
    // The base headers are copied into a list for this request, so POST can drop their
    // Content-Type; substr(0, 13) compares just the 13 characters of "Content-Type:".
    for (const curl_slist* h = baseHeaders; h; h = h->next)
        if (!(method == Method::Post &&
              SameIgnoringAsciiCase(std::string_view(h->data).substr(0, 13), "Content-Type:")))
            AppendCurlList(headers, h->data);
    // HTTPGET first resets the method, clearing NOBODY or POST left by an earlier call, before
    // HEAD or POST set their own.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (method == Method::Head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (method == Method::Post) {
        AppendCurlList(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(c);
    // Detaches the list for this request before it is freed at the end of this scope, so the
    // handle keeps no dangling pointer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    std::string prefix = std::string(MethodName(method)) + " " + url + " failed: ";
    if (t.cancelled) throw HttpCancelled(prefix + "cancelled", 0);
    if (t.overCap)
        throw HttpTooLarge(prefix + "the answer is larger than " + std::to_string(t.cap) + " bytes",
                           0);
    if (t.writeFailed) throw HttpError(prefix + "cannot write the answer to disk", 0);
    if (rc == CURLE_TOO_MANY_REDIRECTS) throw HttpError(prefix + "too many redirects", 0);
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    // A time-out counts as the overall limit only when that limit was set and the measured time
    // reached it; otherwise it was the stall or connect limit.
    if (rc == CURLE_OPERATION_TIMEDOUT && limitMs > 0 && elapsedMs >= limitMs)
        throw HttpError(prefix + "the answer took longer than " + std::to_string(limitMs / 1000) +
                            " s in all (time-out)",
                        0);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw HttpError(prefix + "the server stopped answering (time-out)", 0);
    if (rc != CURLE_OK) throw HttpError(prefix + curl_easy_strerror(rc), 0);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // With followRedirects off, a 3xx answer also fails here.
    if (status < 200 || status > 299)
        throw HttpError(prefix + std::to_string(status) + (t.reason.empty() ? "" : " " + t.reason),
                        status);
}

}  // namespace

std::string HttpClient::Get(const std::string& url) {
    std::string body;
    Transfer t;
    t.body = &body;
    t.cap = options_.maxBodyBytes;
    Perform(h_->curl.get(), h_->headers.get(), options_, Method::Get, url, t, nullptr);
    return body;
}

// The file is opened before any network traffic. cap stays 0, so a file has no size cap and,
// through limitMs, no overall time limit.
void HttpClient::GetToFile(const std::string& url, const std::filesystem::path& path) {
    std::FILE* f = platform::OpenCFile(path, "wb");
    if (!f)
        throw HttpError(
            "GET " + url + " failed: " + CannotMessage("create", path, std::strerror(errno)), 0);
    Transfer t;
    t.file = f;
    // Any failure, cancel included, closes and removes the partial file before rethrowing.
    try {
        Perform(h_->curl.get(), h_->headers.get(), options_, Method::Get, url, t, nullptr);
    } catch (...) {
        std::fclose(f);
        std::filesystem::remove(path);
        throw;
    }
    if (std::fclose(f) != 0) {
        std::filesystem::remove(path);
        throw HttpError("GET " + url + " failed: " + CannotMessage("write", path, {}), 0);
    }
}

// cap is left at 0, yet limitMs still comes from the options because no file is set; libcurl
// reports -1 when the answer declares no length.
int64_t HttpClient::Head(const std::string& url) {
    Transfer t;
    Perform(h_->curl.get(), h_->headers.get(), options_, Method::Head, url, t, nullptr);
    curl_off_t len = -1;
    curl_easy_getinfo(h_->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    return len;
}

std::string HttpClient::PostForm(const std::string& url, const std::string& body) {
    std::string reply;
    Transfer t;
    t.body = &reply;
    t.cap = options_.maxBodyBytes;
    Perform(h_->curl.get(), h_->headers.get(), options_, Method::Post, url, t, &body);
    return reply;
}

}  // namespace vorlek
