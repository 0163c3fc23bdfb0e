#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "child_process.h"
#include "chunk_list.h"
#include "digest.h"
#include "state_file.h"
#include "temp_dir.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

constexpr int64_t MiB = 1 << 20;

std::string Mpget() { return BuiltProgram("MPGET", VORLEK_MPGET_BIN); }

int64_t Saved(const std::filesystem::path& state) {
    try {
        int64_t sum = 0;
        for (const auto& p : engine::ReadStateFile(state).parts) sum += p.dataCount;
        return sum;
    } catch (const std::exception&) {
        return -1;
    }
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

TEST(Mpget, KilledMidwayResumesFromItsLastSave) {
    TestServer server;
    const int64_t len = 24 * MiB;
    const std::string body = RandomBytes(len, 21);
    server.Serve("/img.gho", body);
    server.AddFault("/img.gho", {.bytesPerSecond = 200 * 1024, .onlyRanged = true});
    TempDir dir;
    auto out = dir / "img.gho";
    auto state = dir / "img.gho.Status";
    {
        ChildProcess p({Mpget(), server.Url("/img.gho"), out.string()});
        // The running download saves its state every few seconds.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Saved(state) <= 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.Signal(SIGKILL);
        EXPECT_EQ(p.Wait(), 128 + SIGKILL);
    }
    const int64_t saved = Saved(state);
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, len);
    // Every byte the state claims is on disk.
    auto st = engine::ReadStateFile(state);
    std::string partial = ReadFile(out);
    for (const auto& part : st.parts)
        ASSERT_EQ(partial.substr(part.startOffset, part.dataCount),
                  body.substr(part.startOffset, part.dataCount));

    server.ClearFaults();
    size_t before = server.Requests().size();
    ChildProcess r({Mpget(), "--resume", state.string(), out.string()});
    ASSERT_EQ(r.Wait(), 0);
    EXPECT_EQ(Sha256OfFile(out), Sha256Hex(body));
    // The resume asked again for nothing the state already had: every range it requested
    // starts outside the saved regions, and each part continued exactly where it was saved.
    std::regex re("bytes=(\\d+)-(\\d+)");
    std::set<int64_t> starts;
    auto all = server.Requests();
    for (size_t i = before; i < all.size(); ++i) {
        std::smatch m;
        std::string range = all[i].Header("Range");
        if (std::regex_match(range, m, re)) starts.insert(std::stoll(m[1]));
    }
    for (const auto& part : st.parts) {
        if (part.dataCount <= part.endOffset - part.startOffset) {
            EXPECT_TRUE(starts.count(part.startOffset + part.dataCount));
        }
        for (int64_t a : starts)
            EXPECT_FALSE(a >= part.startOffset && a < part.startOffset + part.dataCount) << a;
    }
}

TEST(Mpget, PauseAfterAndSignalExitCodes) {
    TestServer server;
    server.Serve("/img.gho", RandomBytes(8 * MiB, 22));
    server.AddFault("/img.gho", {.bytesPerSecond = 100 * 1024, .onlyRanged = true});
    TempDir dir;
    {
        ChildProcess p(
            {Mpget(), "--pause-after", "1", server.Url("/img.gho"), (dir / "a").string()});
        EXPECT_EQ(p.Wait(), 3);
    }
    EXPECT_GT(Saved(dir / "a.Status"), 0);
    {
        ChildProcess p({Mpget(), "--parts", "4", "--state", (dir / "b.st").string(),
                        server.Url("/img.gho"), (dir / "b").string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        p.Signal(SIGINT);
        EXPECT_EQ(p.Wait(), 130);
    }
    EXPECT_EQ(engine::ReadStateFile(dir / "b.st").parts.size(), 4u);
    ChildProcess bad({Mpget(), "--nonsense"});
    EXPECT_EQ(bad.Wait(), 2);
    // Each part is a connection and a file descriptor: the count has a bound.
    ChildProcess many({Mpget(), "--parts", "65", server.Url("/img.gho"), (dir / "c").string()});
    EXPECT_EQ(many.Wait(), 2);
}

TEST(Mpget, LimitRate) {
    TestServer server;
    server.Serve("/img.gho", RandomBytes(256 * 1024, 23));
    TempDir dir;
    struct Case {
        const char* arg;
        int exit;
        const char* line;  // what the transfer reports of its cap; empty: none
    } cases[] = {
        {"2097152", 0, "Bandwidth cap: 2097152 bytes per second"},
        {"512K", 0, "Bandwidth cap: 524288 bytes per second"},
        {"2M", 0, "Bandwidth cap: 2097152 bytes per second"},
        {"0", 0, ""},
        {"1.5M", 2, ""},
        {"2G", 2, ""},
        {"-1", 2, ""},
        {"K", 2, ""},
        {"", 2, ""},
        {"512KB", 2, ""},
        {"99999999999999M", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // The display lines go to stderr.
        ChildProcess p({"/bin/sh", "-c", "\"$0\" --limit-rate \"$1\" \"$2\" \"$3\" 2>&1", Mpget(),
                        c.arg, server.Url("/img.gho"), (dir / "out").string()});
        std::string lines;
        for (std::string l = p.ReadLine(); !l.empty(); l = p.ReadLine()) lines += l + "\n";
        EXPECT_EQ(p.Wait(), c.exit) << lines;
        if (c.exit == 2) {
            EXPECT_NE(lines.find("usage: mpget"), std::string::npos) << lines;
        }
        if (*c.line)
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        else
            EXPECT_EQ(lines.find("Bandwidth cap"), std::string::npos) << lines;
    }
}

// A time that is no number of seconds from now would never come: the option would be taken and
// never applied. It is a usage error.
TEST(Mpget, TimesThatAreNoSecondsAreUsageErrors) {
    TestServer server;
    server.Serve("/img.gho", RandomBytes(256 * 1024, 24));
    TempDir dir;
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        int exit;
    } cases[] = {
        {{"--limit-rate-after", "0", "512K"}, 0}, {{"--limit-rate-after", "nan", "1K"}, 2},
        {{"--limit-rate-after", "inf", "1K"}, 2}, {{"--limit-rate-after", "-1", "1K"}, 2},
        {{"--limit-rate-after", "1s", "1K"}, 2},  {{"--pause-after", "nan"}, 2},
        {{"--pause-after", "1e999"}, 2},          {{"--pause-after", "-2"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Args args{Mpget()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(server.Url("/img.gho"));
        args.push_back((dir / "out").string());
        ChildProcess p(args);
        EXPECT_EQ(p.Wait(), c.exit);
    }
}

TEST(Mpget, WriteFailureFailsClearlyAndKeepsAResumableState) {
    TestServer server;
    const std::string body = RandomBytes(8 * MiB, 23);
    server.Serve("/img.gho", body);
    TempDir dir;
    auto out = dir / "img.gho";
    // A file size limit of 4 MiB: the space for the 8 MiB image cannot be had. The limit's
    // signal is left at its default, which would end the program without a word.
    ChildProcess p({"/bin/sh", "-c", "ulimit -f 4096; exec \"$0\" \"$1\" \"$2\" 2>&1", Mpget(),
                    server.Url("/img.gho"), out.string()});
    std::string output, line;
    while (!(line = p.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(output.find("Write failed"), std::string::npos) << output;
    EXPECT_NE(output.find("File too large"), std::string::npos) << output;
    ChildProcess r({Mpget(), "--resume", (dir / "img.gho.Status").string(), out.string()});
    ASSERT_EQ(r.Wait(), 0);
    EXPECT_EQ(Sha256OfFile(out), Sha256Hex(body));
}

TEST(Mpget, RunningOutOfFileDescriptorsFailsClearly) {
    TestServer server;
    server.Serve("/img.gho", RandomBytes(8 * MiB, 27));
    TempDir dir;
    ChildProcess p({"/bin/sh", "-c", "ulimit -n 16; exec \"$0\" \"$1\" \"$2\" 2>&1", Mpget(),
                    server.Url("/img.gho"), (dir / "img").string()});
    std::string output, line;
    while (!(line = p.ReadLine()).empty()) output += line + "\n";
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(output.find("Too many open files"), std::string::npos) << output;
}

TEST(Mpget, DownloadsFromNginx) {
    TempDir dir;
    std::filesystem::create_directories(dir / "www");
    const std::string body = RandomBytes(16 * MiB + 3, 24);
    WriteFile(dir / "www" / "img.gho", body);
    int port = FreePort();
    std::string conf = std::string(geteuid() == 0 ? "user root;\n" : "") +
                       "daemon off;\nworker_processes 1;\npid " + (dir / "nginx.pid").string() +
                       ";\nerror_log " + (dir / "error.log").string() +
                       ";\nevents { worker_connections 256; }\nhttp {\n access_log off;\n"
                       " client_body_temp_path " +
                       (dir / "tmp").string() +
                       ";\n"
                       " server { listen 127.0.0.1:" +
                       std::to_string(port) + "; root " + (dir / "www").string() + "; }\n}\n";
    WriteFile(dir / "nginx.conf", conf);
    std::string nginx = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    ChildProcess server({nginx, "-p", dir.path().string(), "-c", (dir / "nginx.conf").string()});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(port) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Accepts(port)) << ReadFile(dir / "error.log");
    auto out = dir / "out.gho";
    ChildProcess p(
        {Mpget(), "http://127.0.0.1:" + std::to_string(port) + "/img.gho", out.string()});
    ASSERT_EQ(p.Wait(), 0);
    EXPECT_EQ(Sha256OfFile(out), Sha256Hex(body));
    server.Signal(SIGQUIT);
    server.Wait(std::chrono::seconds(10));
}

namespace {

// Serves `body` and its chunk list (64 KiB chunks) beside it.
std::string ServeWithList(TestServer& server, const TempDir& dir, const std::string& body) {
    WriteFile(dir / "src.gho", body);
    const std::string list = FormatChunkList(MakeChunkList(dir / "src.gho", 64 << 10));
    server.Serve("/img.gho", body);
    server.Serve("/img.gho.chunks", list);
    WriteFile(dir / "img.gho.chunks", list);
    return list;
}

struct Verdict {
    int64_t checked = -1, bad = -1, again = -1;
};

Verdict ReadVerdict(ChildProcess& p) {
    std::regex re(
        R"(chunks: (\d+) checked, (\d+) bad, (\d+) fetched again; verdict \d+ ms after the last byte)");
    std::smatch m;
    const std::string line = p.ReadLine(std::chrono::seconds(60));
    if (!std::regex_match(line, m, re)) {
        ADD_FAILURE() << "no verdict line: " << line;
        return {};
    }
    return {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
}

}  // namespace

TEST(Mpget, ChunksRepairWhatArrivesDamagedAndSayWhatTheyFound) {
    TestServer server;
    TempDir dir;
    const std::string body = RandomBytes(4 * MiB, 25);
    ServeWithList(server, dir, body);
    server.AddFault("/img.gho", {.rangePrefix = "bytes=1048576-", .corrupt = true, .times = 1});
    auto out = dir / "img.gho";
    ChildProcess p({Mpget(), "--parts", "4", "--chunks", server.Url("/img.gho.chunks"), "--sha256",
                    Sha256Hex(body), server.Url("/img.gho"), out.string()});
    const Verdict v = ReadVerdict(p);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_GE(v.bad, 1);
    EXPECT_EQ(v.again, v.bad);
    EXPECT_EQ(v.checked, 64 + v.bad);
    EXPECT_EQ(Sha256OfFile(out), Sha256Hex(body));

    ChildProcess wrong({Mpget(), "--sha256", std::string(64, '0'), server.Url("/img.gho"),
                        (dir / "other.gho").string()});
    const Verdict none = ReadVerdict(wrong);
    EXPECT_EQ(none.checked, 0);
    EXPECT_EQ(wrong.Wait(), 1);
}

TEST(Mpget, AResumeChecksTheChunksWithTheListItsStateNames) {
    TestServer server;
    TempDir dir;
    const std::string body = RandomBytes(4 * MiB, 26);
    const std::string list = ServeWithList(server, dir, body);
    server.AddFault("/img.gho", {.bytesPerSecond = 400 * 1024, .onlyRanged = true});
    auto out = dir / "img.gho";
    {
        ChildProcess p({Mpget(), "--parts", "2", "--pause-after", "1", "--chunks",
                        (dir / "img.gho.chunks").string(), server.Url("/img.gho"), out.string()});
        EXPECT_EQ(p.Wait(), 3);
    }
    const auto st = engine::ReadStateFile(dir / "img.gho.Status");
    EXPECT_EQ(st.chunksUrl, (dir / "img.gho.chunks").string());
    EXPECT_EQ(st.chunksSha256, Sha256Hex(list));
    ASSERT_GE(st.parts[0].dataCount, 64 << 10);
    {  // damage in the first done chunk, which the resume must repair, not refuse
        std::fstream f(out, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x5a' ^ body[100]);
    }
    server.ClearFaults();
    ChildProcess r({Mpget(), "--resume", (dir / "img.gho.Status").string(), out.string()});
    const Verdict v = ReadVerdict(r);
    EXPECT_EQ(r.Wait(), 0);
    EXPECT_EQ(v.bad, 1);
    EXPECT_EQ(v.again, 1);
    EXPECT_EQ(Sha256OfFile(out), Sha256Hex(body));
}

// A resume holds to the chunk list its download started with. When that list can no longer
// be had, or is another list now, while the server's bytes changed under the same validators,
// the resume fails and keeps the state: it never goes on with bytes no list has checked.
TEST(Mpget, AResumeWithoutTheListItStartedWithFailsAndKeepsTheState) {
    struct Case {
        const char* name;
        bool gone;  // the list answers 404; else another list is served in its place
    } cases[] = {{"the list answers 404", true}, {"another list", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        TempDir dir;
        const std::string body = RandomBytes(4 * MiB, 27);
        ServeWithList(server, dir, body);
        server.AddFault("/img.gho", {.bytesPerSecond = 400 * 1024, .onlyRanged = true});
        const auto out = dir / "img.gho";
        const auto state = dir / "img.gho.Status";
        {
            ChildProcess p({Mpget(), "--parts", "2", "--pause-after", "1", "--chunks",
                            server.Url("/img.gho.chunks"), server.Url("/img.gho"), out.string()});
            ASSERT_EQ(p.Wait(), 3);
        }
        const std::string saved = ReadFile(state);
        server.ClearFaults();
        server.AddFault("/img.gho", {.corrupt = true});  // other bytes, the same ETag
        if (c.gone) {
            server.AddFault("/img.gho.chunks", {.status = 404});
        } else {
            WriteFile(dir / "other.gho", RandomBytes(4 * MiB, 28));
            server.Serve("/img.gho.chunks",
                         FormatChunkList(MakeChunkList(dir / "other.gho", 64 << 10)));
        }
        ChildProcess r({Mpget(), "--resume", state.string(), out.string()});
        EXPECT_EQ(r.Wait(), 1) << "the resume went on without its list";
        EXPECT_EQ(ReadFile(state), saved) << "the state was not kept as it was";
    }
}

// The state file keeps the chunk list's name, from which a resume fetches the same list. A name
// with a control character was once left out of it without a word: a tab in the name gave a
// resume with no list, which ended 0 with the bytes the server had changed meanwhile.
TEST(Mpget, AChunkListNameTheStateFileCannotKeepIsRefusedAtTheStart) {
    for (const char* name : {"li\tst.chunks", "list.chunks\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        TestServer server;
        TempDir dir;
        const std::string body = RandomBytes(4 * MiB, 30);
        const std::string list = ServeWithList(server, dir, body);
        WriteFile(dir / name, list);
        server.AddFault("/img.gho", {.bytesPerSecond = 400 * 1024, .onlyRanged = true});
        const auto out = dir / "img.gho";
        ChildProcess p({Mpget(), "--parts", "2", "--pause-after", "1", "--chunks",
                        (dir / name).string(), server.Url("/img.gho"), out.string()});
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "img.gho.Status"));
    }
}

// A list given as a path is read as a file. A pipe that nobody writes in its place once held
// mpget in its open past SIGINT, until SIGKILL; a folder or a device is no list either.
TEST(Mpget, AChunkListThatIsNoRegularFileIsRefusedAtOnce) {
    TestServer server;
    TempDir dir;
    ServeWithList(server, dir, RandomBytes(MiB, 32));
    ASSERT_EQ(::mkfifo((dir / "pipe.chunks").c_str(), 0600), 0);
    for (const std::string& list : {(dir / "pipe.chunks").string(), dir.path().string()}) {
        SCOPED_TRACE(list);
        ChildProcess p(
            {Mpget(), "--chunks", list, server.Url("/img.gho"), (dir / "img.gho").string()});
        EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 1);
    }
}

// The chunk list is fetched before the transfer starts: a list trickled slowly
// must not hold mpget past a SIGINT.
TEST(Mpget, ASignalEndsATricklingChunkListFetch) {
    TestServer server;
    TempDir dir;
    const std::string body = RandomBytes(4 * MiB, 29);
    ServeWithList(server, dir, body);  // a list of about 4 KiB: 8 s at this rate
    server.AddFault("/img.gho.chunks", {.bytesPerSecond = 500});
    ChildProcess p({Mpget(), "--chunks", server.Url("/img.gho.chunks"), server.Url("/img.gho"),
                    (dir / "img.gho").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(std::chrono::seconds(3)), 130) << "mpget did not end within 3 s of SIGINT";
}
