#include "curl_handle.h"

#include <algorithm>
#include <mutex>

#include "platform/system_proxy.h"

namespace vorlek {

void CurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy NewCurlEasy() {
    CurlGlobalInit();
    return CurlEasy(curl_easy_init());
}

void AppendCurlList(CurlList& list, const std::string& line) {
    // The head stays the same once there is one; on failure libcurl leaves the list alone.
    if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(head);
    }
}

void SetUpCurlRequest(CURL* e, const std::string& url, const CurlRequestBasics& b) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    platform::UseSystemProxy(e, url);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, b.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, b.maxRedirects);
    // HTTP/2 would carry every part of a download over one TCP connection, which is what the
    // parts are there to avoid; one protocol for every request keeps them alike.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, b.connectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, b.stallSeconds));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
}

}  // namespace vorlek
