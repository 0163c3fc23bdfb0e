/*
 * Tests HttpClient against the local TestServer, whose per-path faults give error statuses,
 * redirects, delays, trickled bodies and cut connections. It covers the headers sent for
 * documents, error messages that name the address and the cause, redirects followed only when
 * enabled, the body size cap, the stall and total-time limits, cancelling from another thread, and
 * removing a partly written file.
 */
#include "http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "temp_dir.h"
#include "test_server.h"

using namespace vorlek;
using vorlek::test::Fault;
using vorlek::test::TestServer;

TEST(HttpClient, GetHeadAndDocumentHeaders) {
    TestServer server;
    server.Serve("/doc", "hello", "text/xml");
    HttpClient client({.documentClientHeaders = true});
    EXPECT_EQ(client.Get(server.Url("/doc")), "hello");
    // Head returns the body length, 5 bytes for "hello".
    EXPECT_EQ(client.Head(server.Url("/doc")), 5);
    auto r = server.Requests("/doc").front();
    EXPECT_EQ(r.Header("Accept"), "text/html, */*");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    // An empty Range header means the document request asked for no range.
    EXPECT_EQ(r.Header("Range"), "");
}

TEST(HttpClient, ErrorsNameAddressAndCause) {
    TestServer server;
    server.AddFault("/gone", {.status = 404});
    server.AddFault("/boom", {.status = 503});
    HttpClient client;
    struct Case {
        std::string url;
        std::string inMessage;
        // 0 stands for a failure with no HTTP status: a refused connection on port 1, or a scheme
        // other than http and https.
        long status;
    } cases[] = {
        {server.Url("/gone"), "404 Not Found", 404},
        {server.Url("/boom"), "503 Service Unavailable", 503},
        {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x", 0},
        {"file:///etc/passwd", "only http and https", 0},
        {"ftp://127.0.0.1/x", "only http and https", 0},
    };
    for (const auto& c : cases) {
        try {
            client.Get(c.url);
            ADD_FAILURE() << c.url << " did not fail";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.url), std::string::npos) << e.what();
            EXPECT_EQ(e.status(), c.status);
        }
    }
}

TEST(HttpClient, RedirectsFollowedOnlyWhenAsked) {
    TestServer server;
    server.Serve("/target", "moved here");
    server.AddFault("/hop", {.redirectTo = server.Url("/target")});
    server.AddFault("/loop", {.redirectTo = server.Url("/loop")});
    server.AddFault("/tofile", {.redirectTo = "file:///etc/passwd"});

    // Without followRedirects, a 302 is reported as an error that carries its status.
    HttpClient strict;
    try {
        strict.Get(server.Url("/hop"));
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 302);
    }
    HttpClient following({.followRedirects = true});
    EXPECT_EQ(following.Get(server.Url("/hop")), "moved here");
    EXPECT_THROW(following.Get(server.Url("/loop")), HttpError);
    // The redirect loop must stop within 16 requests.
    EXPECT_LE(server.Requests("/loop").size(), 16u);
    // Even when following redirects, a hop to a file: address fails.
    EXPECT_THROW(following.Get(server.Url("/tofile")), HttpError);
}

TEST(HttpClient, SizeCapAndStall) {
    TestServer server;
    server.Serve("/big", std::string(5000, 'x'));
    // Chunked (no length): the cap must still hold.
    server.AddFault("/big", {.ignoreRange = true, .onlyRanged = true});
    HttpClient capped({.maxBodyBytes = 4096});
    // The 5000-byte body exceeds the 4096-byte cap.
    EXPECT_THROW(capped.Get(server.Url("/big")), HttpError);

    server.Serve("/slow", std::string(100, 'x'));
    server.AddFault("/slow", {.delayMs = 3000});
    HttpClient impatient({.stallTimeoutMs = 1000});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(impatient.Get(server.Url("/slow")), HttpError);
    // The server waits 3 s before sending; failing in under 3 s shows the 1 s stall limit ended
    // the request first.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// A document that trickles keeps the stall rule quiet: its size cap bounds
// how long it may take in all. A cancel set from another thread (or a signal handler) ends a
// request at once.
TEST(HttpClient, ATrickleOrACancelEndsADocumentFetch) {
    TestServer server;
    // A KiB a second, three seconds in all (the server's own end waits for it).
    server.Serve("/doc", std::string(3072, 'x'));
    // 3072 bytes at 1024 bytes a second take 3 s, so both cases must end before the body is fully
    // sent.
    server.AddFault("/doc", {.bytesPerSecond = 1024});
    std::atomic<bool> cancel{false};
    struct Case {
        const char* name;
        HttpOptions options;
        bool cancels;
        const char* says;
    } cases[] = {
        {"a trickle under a 4 KiB cap",
         {.connectTimeoutMs = 1000, .stallTimeoutMs = 1000, .maxBodyBytes = 4096},
         false,
         "took longer than 1 s in all"},
        {"a cancel", {.cancel = &cancel}, true, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread canceller;
        if (c.cancels)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancel = true;
            });
        const auto t0 = std::chrono::steady_clock::now();
        try {
            HttpClient(c.options).Get(server.Url("/doc"));
            ADD_FAILURE() << "the fetch did not fail";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Under 3 s, so each failure came from the limit or the cancel, not from the body ending.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        // Joined in each round, since destroying a joinable std::thread ends the program.
        if (canceller.joinable()) canceller.join();
    }
}

TEST(HttpClient, GetToFileRemovesPartialFile) {
    TestServer server;
    vorlek::test::TempDir dir;
    server.Serve("/f", std::string(200000, 'y'));
    HttpClient client;
    client.GetToFile(server.Url("/f"), dir / "ok");
    EXPECT_EQ(std::filesystem::file_size(dir / "ok"), 200000u);
    // The connection closes after 1000 of the 200000 bytes, so GetToFile fails and must delete the
    // partly written "cut".
    server.AddFault("/f", {.closeAfterBytes = 1000});
    EXPECT_THROW(client.GetToFile(server.Url("/f"), dir / "cut"), HttpError);
    EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
}
