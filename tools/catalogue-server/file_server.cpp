/*
 * Serves files below a root folder over HTTP on the loopback address and takes the download count
 * posted to /url/savexml.asp. Each GET is resolved by ResolveBelow and then streamed by ServeFile.
 * ServeFile opens the file once and reads the requested ranges with pread through a shared
 * descriptor, which the release callback closes. RunServer publishes the server in gServer so
 * SIGINT and SIGTERM can stop it, and an optional timer thread stops it after maxSeconds.
 * listen_after_bind returns once either of these has called stop.
 */
#include "file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>
#include <thread>

#include "counter_store.h"
#include "http_serving.h"

namespace vorlek::catalogue {
namespace {

// Atomic so the signal handler reads a whole pointer; it is null outside RunServer's serving
// window, so a signal arriving then does nothing.
std::atomic<httplib::Server*> gServer{nullptr};

void OnSignal(int) {
    if (auto* s = gServer.load()) s->stop();
}

std::string HttpDate(time_t t) {
    char buf[64];
    std::tm tm{};
    // gmtime_r renders in UTC, which matches the literal GMT in the format.
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

void ServeFile(const httplib::Request& req, httplib::Response& res,
               const std::filesystem::path& file, uint64_t rate) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The size and times come from the open descriptor, so they describe the very file being
    // served even if the path is replaced afterwards.
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        res.status = 404;
        return;
    }
    // Both the reader lambda and the release lambda hold the shared_ptr, so the descriptor stays
    // valid until the release callback closes it.
    auto shared = std::make_shared<int>(fd);
    serving::BodyOptions o;
    o.bytesPerSecond = rate;
    o.lastModified = HttpDate(st.st_mtime);
    // The ETag joins the size and the modification time in quotes; a 4096-byte file with tv_sec
    // 100 and tv_nsec 5 gives "4096-100.5".
    o.etag = std::string(1, '"');
    o.etag += std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec) + "\"";
    std::string ext = file.extension().string();
    if (ext == ".xml")
        o.contentType = "text/xml";
    else if (ext == ".jpg" || ext == ".jpeg")
        o.contentType = "image/jpeg";
    serving::AnswerBody(
        req, res, static_cast<uint64_t>(st.st_size),
        [shared](uint64_t off, size_t len, std::string& out) {
            out.resize(len);
            size_t done = 0;
            // pread may return fewer bytes than asked, so the loop continues from the last offset.
            // A return of 0 (end of file, for example after the file shrank) or an error makes the
            // callback report false.
            while (done < len) {
                ssize_t n =
                    ::pread(*shared, out.data() + done, len - done, static_cast<off_t>(off + done));
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        },
        o, [shared] { ::close(*shared); });
}

}  // namespace

std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& root,
                                                  const std::string& path) {
    // Backslashes and embedded NULs are refused outright rather than interpreted.
    if (path.empty() || path[0] != '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return std::nullopt;
    // Normalising collapses "a/./b" and "a/x/../b". Any ".." that survives would climb above the
    // root: "/../etc" keeps its ".." and is refused.
    std::filesystem::path rel = std::filesystem::path(path.substr(1)).lexically_normal();
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    // Canonicalising both sides resolves symbolic links, so a link inside the root that points
    // outside yields a relative path starting with "..". canonical also fails when the target does
    // not exist.
    auto canonRoot = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    auto target = std::filesystem::canonical(canonRoot / rel, ec);
    if (ec) return std::nullopt;
    auto r = target.lexically_relative(canonRoot);
    // The relative path is empty when none exists between the two paths. The root itself gives "."
    // and then fails the regular-file test.
    if (r.empty() || *r.begin() == "..") return std::nullopt;
    if (!std::filesystem::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

int RunServer(const ServerOptions& options) {
    httplib::Server server;
    // The counter file is fixed at root/url/down.xml, whatever the request path.
    CounterStore counter(options.root / "url" / "down.xml");
    // The pattern ".*" catches every GET, and the path is resolved before any file is opened.
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        auto file = ResolveBelow(options.root, req.path);
        if (!file) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        ServeFile(req, res, *file, options.bytesPerSecond);
    });
    // Any exception from Store becomes a 400 response with the exception text as its body.
    server.Post("/url/savexml.asp", [&](const httplib::Request& req, httplib::Response& res) {
        std::string count = req.get_param_value("count");
        try {
            counter.Store(count);
            res.set_content("OK", "text/plain");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(e.what(), "text/plain");
        }
    });
    // A port that is zero or below means binding failed. Otherwise the returned port is the one
    // printed.
    int port = serving::BindLoopback(server, options.port);
    if (port <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    // gServer is set before the handlers are installed, so OnSignal finds the server once signals
    // are routed to it.
    gServer = &server;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::thread timer;
    std::atomic<bool> done{false};
    if (options.maxSeconds > 0) {
        // The timer polls every 200 ms so it also ends soon after done is set when the server
        // stopped for another reason. It calls stop in either case.
        timer = std::thread([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.maxSeconds);
            while (!done && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            server.stop();
        });
    }
    server.listen_after_bind();
    // done must be set before the join, or the timer would keep sleeping until maxSeconds ran out.
    done = true;
    if (timer.joinable()) timer.join();
    // gServer is cleared before server goes out of scope, so a later signal cannot stop a
    // destroyed server.
    gServer = nullptr;
    return 0;
}

}  // namespace vorlek::catalogue
