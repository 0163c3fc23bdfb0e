// The number every end of a transfer gives the owner (OnRequestDone), which the window and the
// command line read: fixed by what they were before the ends had kinds.
#include "transfer_end.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "curl_handle.h"
#include "download_events.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;
using engine::TransferEnd;
using Kind = engine::TransferEnd::Kind;

namespace {

#ifdef _WIN32
constexpr int kConnectionRefused = 10061;  // WSAECONNREFUSED
#else
constexpr int kConnectionRefused = ECONNREFUSED;
#endif

TEST(TransferEnd, EachKindGivesTheOwnerItsNumber) {
    struct Case {
        TransferEnd end;
        Kind kind;
        int code;
    };
    const Case cases[] = {
        {TransferEnd::Done(), Kind::Done, 200},
        {TransferEnd::Paused(), Kind::Paused, 204},
        {TransferEnd::Aborted(), Kind::Aborted, 503},
        {TransferEnd::PausedBeforeAnswer(), Kind::PausedBeforeAnswer, ECANCELED},
        {TransferEnd::HttpStatus(404, "Not Found"), Kind::HttpStatus, 404},
        {TransferEnd::HttpStatus(206, "refused"), Kind::HttpStatus, 206},
        // An error page sent as 200, failing the transfer, must not read as done (or paused).
        {TransferEnd::HttpStatus(200, "200 of 24 bytes"), Kind::BadAnswer, EPROTO},
        {TransferEnd::HttpStatus(204, "204 to a range"), Kind::BadAnswer, EPROTO},
        {TransferEnd::LengthRequired("no length"), Kind::LengthRequired, 411},
        {TransferEnd::WrongLength("too long"), Kind::WrongLength, 20001},
        {TransferEnd::FileChanged("changed"), Kind::FileChanged, 412},
        {TransferEnd::ChunkMismatch("chunk 3"), Kind::ChunkMismatch, EBADMSG},
        {TransferEnd::SocketError(ECONNRESET, "reset"), Kind::SocketError, ECONNRESET},
        {TransferEnd::CurlError(CURLE_OPERATION_TIMEDOUT, "slow"), Kind::CurlError, 10028},
        {TransferEnd::CurlError(CURLE_TOO_MANY_REDIRECTS, "loop"), Kind::CurlError, 10047},
        {TransferEnd::DiskError(ENOSPC, "full"), Kind::DiskError, ENOSPC},
        {TransferEnd::DiskError(0, "unknown"), Kind::DiskError, EIO},
        {TransferEnd::TimedOut("stalled"), Kind::TimedOut, ETIMEDOUT},
        {TransferEnd::TooManyFiles("descriptors"), Kind::TooManyFiles, EMFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end.Reason());
        EXPECT_EQ(c.end.What(), c.kind);
        EXPECT_EQ(c.end.Code(), c.code);
        // Told in other words, an end keeps its kind and number (a part's last failure).
        const TransferEnd retold = c.end.Because("Part 3 failed 13 times");
        EXPECT_EQ(retold.What(), c.kind);
        EXPECT_EQ(retold.Code(), c.code);
        EXPECT_EQ(retold.Reason(), "Part 3 failed 13 times");
    }
    EXPECT_EQ(TransferEnd::WrongLength("").Code(), engine::kWrongLengthCode);
}

// The owner's own ends carry the words it has always shown.
TEST(TransferEnd, TheOwnersEndsKeepTheirWords) {
    EXPECT_EQ(TransferEnd::Done().Reason(), "OK");
    EXPECT_EQ(TransferEnd::Paused().Reason(), "Transfert paused");
    EXPECT_EQ(TransferEnd::Aborted().Reason(), "Transfert aborted");
    EXPECT_EQ(TransferEnd::PausedBeforeAnswer().Reason(),
              "Paused before the server answered: there is nothing to resume");
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// A finished request's end, from real requests: the system's error when the socket failed,
// else 10000 + libcurl's code.
TEST(TransferEnd, ARequestEndsWithTheSystemsErrorElseLibcurls) {
    TestServer server;
    server.Serve("/img.gho", RandomBytes(200000));
    server.Serve("/cut.gho", RandomBytes(200000));
    server.AddFault("/cut.gho", {.closeAfterBytes = 1000});
    const std::string dead = [] {
        TestServer gone;
        return gone.Url("/img.gho");
    }();
    struct Case {
        std::string url;
        CURLcode rc;
        Kind kind;
        int code;
    };
    const Case cases[] = {
        {dead, CURLE_COULDNT_CONNECT, Kind::SocketError, kConnectionRefused},
        {"ftp://127.0.0.1/img.gho", CURLE_UNSUPPORTED_PROTOCOL, Kind::CurlError, 10001},
        {server.Url("/cut.gho"), CURLE_PARTIAL_FILE, Kind::CurlError, 10018},
        // A request that succeeded but did not do what was asked (a short sample) has no error
        // of its own.
        {server.Url("/img.gho"), CURLE_OK, Kind::CurlError, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CurlEasy easy = NewCurlEasy();
        ASSERT_TRUE(easy);
        SetUpCurlRequest(easy.get(), c.url, {});
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Discard);
        const CURLcode rc = curl_easy_perform(easy.get());
        ASSERT_EQ(rc, c.rc) << curl_easy_strerror(rc);
        const TransferEnd end = engine::RequestEnd(easy.get(), rc, "why");
        EXPECT_EQ(end.What(), c.kind);
        EXPECT_EQ(end.Code(), c.code);
        EXPECT_EQ(end.Reason(), "why");
    }
}

}  // namespace
