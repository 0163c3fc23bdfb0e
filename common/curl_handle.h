// libcurl handles as this program sets them up: owned, after one process-wide initialisation,
// with the options every request shares whichever part of the program sends it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vorlek {

struct CurlEasyCleanup {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct CurlListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
/// An easy handle. One that is on a multi handle must be removed from it before it is freed.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
/// A list of request header lines.
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

/// libcurl's process-wide set-up, done once whoever asks first; call before any curl_*_init.
void CurlGlobalInit();

/// A new easy handle after CurlGlobalInit; null when libcurl cannot make one.
[[nodiscard]] CurlEasy NewCurlEasy();

/// Adds `line` to the end of `list`; on a failure to allocate, the list stays as it was.
void AppendCurlList(CurlList& list, const std::string& line);

/// What requests differ in among the options they share.
struct CurlRequestBasics {
    bool followRedirects = true;
    long maxRedirects = 15;
    long connectTimeoutMs = 15000;
    /// A connection that moves no byte for this long is given up (at least one second).
    long stallSeconds = 30;
};

/// Points `e` at `url` with the options every request of this program has: http and https
/// only, redirects included; HTTP/1.1; no signals (requests run on worker threads); the
/// time-outs of `basics`; the system proxy for `url`; the program's user agent. Call before
/// each request on a reused handle.
void SetUpCurlRequest(CURL* e, const std::string& url, const CurlRequestBasics& basics);

}  // namespace vorlek
