#include "part_request.h"

#include <cerrno>

#include "curl_handle.h"

namespace vorlek::engine {
namespace {

// The socket is made here so that running out of descriptors is known for certain: libcurl
// reports it as a failed connect, and by the time the part is looked at another connection
// may have freed a descriptor.
curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* a) {
    const curl_socket_t fd = socket(a->family, a->socktype, a->protocol);
    if (fd == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE))
        static_cast<Part*>(clientp)->outOfDescriptors = true;
    return fd;
}

int SetReceiveBuffer(void* clientp, curl_socket_t fd, curlsocktype) {
    const int size = static_cast<const RequestSettings*>(clientp)->receiveBuffer;
    if (size > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    return CURL_SOCKOPT_OK;
}

}  // namespace

void OpenRequest(CURLM* multi, Part& p, RangeAsk ask, const RequestSettings& s) {
    p.ask = ask;
    p.head = AnswerHead();
    p.judged.reset();
    p.bodyBytes = 0;
    p.refusal.clear();
    p.progressed = p.cut = false;
    p.sample.clear();
    p.outOfDescriptors = false;
    p.curlError[0] = '\0';
    p.askedAt = p.firstByteAt = p.lastByteAt = Clock::now();
    p.gap = 0;
    p.gaps = 0;
    p.askedPos = p.Pos();

    CurlEasy owned = NewCurlEasy();
    CURL* e = owned.get();
    SetUpCurlRequest(e, p.url,
                     {.followRedirects = true,
                      .maxRedirects = 15,
                      .connectTimeoutMs = s.connectTimeoutMs,
                      .stallSeconds = s.stallBackstopSeconds});
    // One connection per part (HTTP/1.1, set above), never waiting to share one.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, s.onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &p);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, s.onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &p);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &p);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, p.curlError);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &p);
    if (s.receiveBuffer > 0) {
        curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, SetReceiveBuffer);
        curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &s);
    }
    if (ask.first >= 0) {
        const std::string range =
            std::to_string(ask.first) + "-" + (ask.last >= 0 ? std::to_string(ask.last) : "");
        curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    }
    // A changed file answers 200 to If-Range instead of splicing its bytes into ours.
    if (!p.ifRange.empty())
        p.headers = curl_slist_append(p.headers, ("If-Range: " + p.ifRange).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, p.headers);
    // From here the request belongs to the part until CloseRequest takes it off `multi`.
    p.easy = owned.release();
    curl_multi_add_handle(multi, e);
}

void CloseRequest(CURLM* multi, Part& p) {
    if (!p.easy) return;
    curl_multi_remove_handle(multi, p.easy);
    curl_easy_cleanup(p.easy);
    p.easy = nullptr;
    p.held = false;
    curl_slist_free_all(p.headers);
    p.headers = nullptr;
}

std::string CurlText(const Part& p, CURLcode rc) {
    return p.curlError[0] ? std::string(p.curlError) : std::string(curl_easy_strerror(rc));
}

}  // namespace vorlek::engine
