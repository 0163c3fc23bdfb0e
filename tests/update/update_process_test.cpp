#include <gtest/gtest.h>

#include <thread>

#include "child_process.h"
#include "ini_file.h"
#include "temp_dir.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

std::string WaitForFile(const std::filesystem::path& p, size_t lines,
                        std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(p)) {
            std::string s = ReadFile(p);
            if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(p) ? ReadFile(p) : "";
}

}  // namespace

TEST(UpdateProgram, UpdatesAgainstTheCatalogueServerAndStartsTheMainProgram) {
    TempDir root, program;
    std::filesystem::create_directories(root / "url");
    std::filesystem::create_directories(root / "files");
    WriteFile(root / "files" / "data.txt", "new data\n");
    WriteFile(root / "files" / "help.txt", "帮助\n");
    ChildProcess server({BuiltProgram("CATALOGUE_SERVER", VORLEK_CATALOGUE_SERVER_BIN), "--root",
                         root.path().string(), "--port", "0", "--max-seconds", "120"});
    std::string line = server.ReadLine();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    std::string base = "http://127.0.0.1:" + line.substr(line.rfind(':') + 1);
    WriteFile(root / "url" / "update.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<files version=\"3.0\">\n"
              "  <file name=\"" +
                  base +
                  "/files/data.txt\" destpath=\"tmp\" updatepath=\"\\data\"/>\n"
                  "  <file name=\"" +
                  base + "/files/help.txt\" destpath=\"tmp\" updatepath=\"\"/>\n</files>\n");

    std::filesystem::copy_file(BuiltProgram("UPDATE", VORLEK_UPDATE_BIN), program / "update");
    // A main program that starts well says so when asked (start_proof.h).
    WriteFile(program / "vorlek",
              "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/ran.txt\"\n"
              "[ -z \"$VORLEK_START_PROOF\" ] || echo started > \"$VORLEK_START_PROOF\"\n");
    std::filesystem::permissions(program / "vorlek", std::filesystem::perms::owner_all);
    std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(program / "tmp");
    IniFile(program / "set.ini").WriteString("update", "version", "2.0");
    // The log goes to a state folder of the test's, not the user's.
    std::map<std::string, std::string> env{{"VORLEK_SERVER", base},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_STATE_HOME", (root / "state").string()}};

    ChildProcess first({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitForFile(program / "ran.txt", 1), "ran\n");
    EXPECT_EQ(ReadFile(program / "data" / "data.txt"), "new data\n");
    EXPECT_EQ(ReadFile(program / "help.txt"), "帮助\n");
    EXPECT_EQ(IniFile(program / "set.ini").ReadString("update", "version"), "3.0");
    EXPECT_NE(
        ReadFile(root / "state" / "vorlek" / "update.log").find("installed version is now \"3.0\""),
        std::string::npos);

    // Up to date now: the second run only starts the main program.
    std::filesystem::remove(program / "help.txt");
    ChildProcess second({(program / "update").string()}, env, root.path().string());
    ASSERT_EQ(second.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitForFile(program / "ran.txt", 2), "ran\nran\n");
    EXPECT_FALSE(std::filesystem::exists(program / "help.txt"));
}
