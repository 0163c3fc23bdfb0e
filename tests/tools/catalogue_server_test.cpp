#include <gtest/gtest.h>

#include <thread>

#include "atomic_file.h"
#include "base64.h"
#include "child_process.h"
#include "chunk_list.h"
#include "digest.h"
#include "file_server.h"
#include "http_client.h"
#include "server_documents.h"
#include "signed_document.h"
#include "temp_dir.h"
#include "test_server.h"
#include "text_codec.h"

using namespace vorlek;
using vorlek::test::ChildProcess;
using vorlek::test::TempDir;

namespace {

struct RunningServer {
    explicit RunningServer(const std::filesystem::path& root, const std::string& rate = "0")
        : process({test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "--root",
                   root.string(), "--port", "0", "--rate", rate, "--max-seconds", "120"}) {
        std::string line = process.ReadLine();
        auto colon = line.rfind(':');
        if (line.rfind("listening on", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("no port: " + line);
        base = "http://127.0.0.1:" + line.substr(colon + 1);
    }
    ChildProcess process;
    std::string base;
};

}  // namespace

TEST(CatalogueServer, ResolveBelowRefusesEscapes) {
    TempDir root, outside;
    std::filesystem::create_directories(root / "url");
    test::WriteFile(root / "url" / "down.xml", "x");
    test::WriteFile(outside / "secret", "s");
    std::filesystem::create_symlink(outside / "secret", root / "link");
    std::filesystem::create_directory_symlink(outside.path(), root / "dirlink");
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"/url/down.xml", true},
        {"/url/../url/down.xml", true},
        {"/../" + outside.path().filename().string() + "/secret", false},
        {"/url/../../etc/passwd", false},
        {"/link", false},
        {"/dirlink/secret", false},
        {"/url", false},
        {"url/down.xml", false},
        {"/url\\down.xml", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue::ResolveBelow(root.path(), c.path).has_value(), c.ok) << c.path;
}

TEST(CatalogueServer, ServesRangesCountsDownloadsAndRefusesEscapes) {
    TempDir root;
    std::filesystem::create_directories(root / "url");
    std::filesystem::create_directories(root / "img");
    std::string catalogue =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<downs><d name=\"系统\" url=\"u\"/>"
        "<d name=\"imgset\"/><d name=\"memo6\" totalcount=\"41\"/><d name=\"memo6\" "
        "totalcount=\"7\"/></downs>";
    test::WriteFile(root / "url" / "down.xml", text::Utf8ToGbk(catalogue));
    std::string image = test::RandomBytes(3 << 20, 5);
    test::WriteFile(root / "img" / "a.gho", image);
    RunningServer server(root.path());

    HttpClient client({.maxBodyBytes = 0});
    EXPECT_EQ(client.Head(server.base + "/img/a.gho"), static_cast<int64_t>(image.size()));
    EXPECT_EQ(Sha256Hex(client.Get(server.base + "/img/a.gho")), Sha256Hex(image));
    EXPECT_THROW(client.Get(server.base + "/../../etc/passwd"), HttpError);
    EXPECT_THROW(client.Get(server.base + "/url/%2e%2e/%2e%2e/etc/passwd"), HttpError);

    // The counter report lands in the first memo6 entry, and the catalogue stays readable GBK.
    EXPECT_EQ(ReportCount(client, server.base, "41"), "42");
    auto doc = xml::LoadXmlText(client.Get(server.base + "/url/down.xml"));
    std::string count;
    ASSERT_TRUE(FirstCounter(*doc, count));
    EXPECT_EQ(count, "42");
    EXPECT_EQ(SystemEntries(*doc).at(0).name, "系统");
    EXPECT_EQ(LoadPageSettings(*doc).memo[6], "7");

    // Twenty-four range requests at once, each checked against the source.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    const size_t part = image.size() / 24;
    for (int i = 0; i < 24; ++i) {
        threads.emplace_back([&, i] {
            // An independent client (curl's command line) asks for each range.
            std::string cmd;
            std::string out = (std::filesystem::temp_directory_path() /
                               ("cs-part-" + std::to_string(getpid()) + "-" + std::to_string(i)))
                                  .string();
            cmd = "curl -s -f -r " + std::to_string(i * part) + "-" +
                  std::to_string((i + 1) * part - 1) + " -o " + out + " " + server.base +
                  "/img/a.gho";
            if (std::system(cmd.c_str()) == 0 &&
                test::ReadFile(out) == image.substr(i * part, part))
                ++good;
            std::filesystem::remove(out);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 24);
}

TEST(CatalogueServer, ScrambleRoundTrips) {
    ChildProcess p({test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "scramble",
                    "http://镜像/广告.jpg"});
    std::string line = p.ReadLine();
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(xml::DecryptText(line, xml::BuildScrambleKey().key), "http://镜像/广告.jpg");
}

TEST(CatalogueServer, ChunksWritesTheImagesListBesideIt) {
    TempDir dir;
    const std::string image = test::RandomBytes(3 * 8192 + 100, 5);
    test::WriteFile(dir / "win.gho", image);
    ChildProcess p({test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "chunks",
                    (dir / "win.gho").string(), "--chunk-size", "8192"});
    const std::string digest = p.ReadLine();
    ASSERT_EQ(p.Wait(), 0);
    const std::string text = ReadWholeFile(dir / "win.gho.chunks");
    EXPECT_EQ(digest, Sha256Hex(text));
    const ChunkList list = ParseChunkList(text);
    EXPECT_EQ(list.size, static_cast<int64_t>(image.size()));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.digests[3], Sha256Hex(image.substr(3 * 8192)));

    ChildProcess bad({test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "chunks",
                      (dir / "win.gho").string(), "--chunk-size", "100"});
    EXPECT_EQ(bad.Wait(), 1);
}

namespace {

// Runs catalogue-server with `args`; its first line of output and its exit code.
std::pair<std::string, int> Publisher(const std::vector<std::string>& args) {
    std::vector<std::string> all{
        test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN)};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess p(all);
    std::string line = p.ReadLine();
    return {line, p.Wait()};
}

}  // namespace

// The publisher's round: a key only its owner reads, a signature the programs accept, and every
// error exits non-zero having written nothing.
TEST(CatalogueServer, KeygenSignAndVerify) {
    TempDir dir;
    const std::string key = (dir / "key").string(), doc = (dir / "down.xml").string();
    test::WriteFile(doc, "<downs/>");
    const auto [publicKey, keygen] = Publisher({"keygen", key});
    ASSERT_EQ(keygen, 0);
    EXPECT_EQ(Base64Decode(publicKey).size(), 32u) << "standard output holds only the public key";
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(test::ReadFile(key).find(publicKey), std::string::npos);
    const std::string privateKey = test::ReadFile(key);
    EXPECT_NE(Publisher({"keygen", key}).second, 0) << "an existing key was overwritten";
    EXPECT_EQ(test::ReadFile(key), privateKey);

    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"sign", doc, (dir / "no-key").string()}, false},
        {{"sign", (dir / "no-doc").string(), key}, false},
        {{"sign", doc, key, "--serial", "-1"}, false},
        {{"sign", doc, key, "--serial", "18446744073709551616"}, false},
        {{"sign", doc, key, "--expires-days", "-1"}, false},
        {{"sign", doc, key, "--expires-days", "0"}, false},  // expired as it is made
        {{"sign", doc, key, "--expires-days", "1.5"}, false},
        {{"sign", doc, key, "--serial"}, false},
        {{"sign", doc, doc}, false},  // a file that is no key
        {{"sign", doc, key, "--serial", "7", "--expires-days", "2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::filesystem::remove(doc + ".sig");
        EXPECT_EQ(Publisher(c.args).second == 0, c.ok);
        EXPECT_EQ(std::filesystem::exists(doc + ".sig"), c.ok);
    }
    SignatureFields f;
    std::string error;
    ASSERT_TRUE(ParseSignatureFile(test::ReadFile(doc + ".sig"), f, error)) << error;
    EXPECT_EQ(f.document, "down.xml");
    EXPECT_EQ(f.serial, 7u);
    EXPECT_NEAR(static_cast<double>(f.expires - UtcNow()), 2 * 86400.0, 60.0);
    EXPECT_EQ(Publisher({"verify", doc, publicKey}), std::make_pair(std::string("serial 7"), 0));
    EXPECT_NE(Publisher({"verify", doc, GenerateKeyPair().publicKey}).second, 0);

    // The defaults: the current time as the serial, thirty days to expiry.
    ASSERT_EQ(Publisher({"sign", doc, key}).second, 0);
    ASSERT_TRUE(ParseSignatureFile(test::ReadFile(doc + ".sig"), f, error)) << error;
    EXPECT_NEAR(static_cast<double>(f.serial), static_cast<double>(UtcNow()), 60.0);
    EXPECT_NEAR(static_cast<double>(f.expires - UtcNow()), 30 * 86400.0, 60.0);
    EXPECT_EQ(Publisher({"verify", doc, publicKey}).second, 0);
}

// A public key that cannot be handed over leaves no private key behind: the publisher could not
// name the key the programs must trust, and a new keygen would refuse the file that is left.
TEST(CatalogueServer, KeygenWhosePublicKeyCannotBePrintedKeepsNoKey) {
    TempDir dir;
    const std::string key = (dir / "key").string();
    const std::string command =
        "'" + test::BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN) + "' keygen '" +
        key + "' >/dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(key));
}
