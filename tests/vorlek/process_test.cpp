/*
 * Runs the built program and its driver as separate processes against a local TestServer and
 * temporary folders. It checks behaviour that only shows across a process boundary: handing over
 * to the updater when the served version differs from set.ini, resuming a download after the
 * process is killed, and writing a start proof file. Each test serves update.xml and down.xml,
 * renders a background picture and writes set.ini. It passes the server and state folders through
 * the environment and then reads the files the processes leave. WaitUntil polls a condition every
 * 20 ms until kPatience runs out.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "child_process.h"
#include "digest.h"
#include "ini_file.h"
#include "picture.h"
#include "state_file.h"
#include "temp_dir.h"
#include "test_server.h"
#include "text_codec.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

// A busy machine makes every step slow: the waits below end on their condition, and the cap
// is only there so that a hang fails within the test's own time-out.
constexpr std::chrono::minutes kPatience{4};

// Returns false only once the deadline has passed with the condition still false. The condition is
// tested before each sleep, so a true result can come at the very first check.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST(VorlekProcess, DifferentVersionsStartTheUpdaterAndEnd) {
    TestServer server;
    TempDir program;
    // The served version 2.0 against set.ini's 1.0 is what makes the program start the updater and
    // exit with 0.
    server.Serve("/url/update.xml", "<files version=\"2.0\"/>");
    server.Serve("/url/down.xml", "<downs><d name=\"A\" url=\"u\"/><d name=\"imgset\"/></downs>");
    std::filesystem::copy_file(BuiltProgram("VORLEK", VORLEK_VORLEK_BIN), program / "vorlek");
    RenderPicture(475, 305, "bg")
        .save(QString::fromStdString((program / "background.jpg").string()), "JPG");
    WriteFile(program / "set.ini", "[update]\nversion=1.0\n");
    // The script appends to ran.txt beside itself, so the file's exact content shows which script
    // ran and how many times.
    WriteFile(program / "update", "#!/bin/sh\necho updater >> \"$(dirname \"$0\")/ran.txt\"\n");
    std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
    // A planted "update" in the current folder must not be the one that runs.
    TempDir cwd;
    WriteFile(cwd / "update",
              "#!/bin/sh\necho planted >> \"" + (program / "ran.txt").string() + "\"\n");
    std::filesystem::permissions(cwd / "update", std::filesystem::perms::owner_all);
    // The log goes to a state folder of the test's, not the user's.
    ChildProcess p({(program / "vorlek").string()},
                   {{"VORLEK_SERVER", server.Url("")},
                    {"QT_QPA_PLATFORM", "offscreen"},
                    {"XDG_STATE_HOME", (cwd / "state").string()}},
                   cwd.path().string());
    ASSERT_EQ(p.Wait(std::chrono::seconds(30)), 0);
    // The updater may still be running after the program exits, so ran.txt is polled up to 100
    // times at 50 ms, five seconds in all.
    for (int i = 0; i < 100 && !std::filesystem::exists(program / "ran.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(program / "ran.txt"), "updater\n");
    // XDG_STATE_HOME points into the test's folder, so the log is expected under state/vorlek
    // there.
    EXPECT_NE(ReadFile(cwd / "state" / "vorlek" / "vorlek.log").find("vorlek started"),
              std::string::npos);
}

TEST(VorlekProcess, KilledDuringADownloadResumesAfterARestart) {
    TestServer server;
    TempDir program, drive;
    // 12 << 20 is 12 MiB of random bytes, large enough that the throttled first run cannot finish.
    const std::string body = RandomBytes(12 << 20, 41);
    server.Serve("/url/update.xml", "<files version=\"1.0\"/>");
    server.Serve("/img/a.gho", body);
    // The catalogue is served GBK-encoded, with a non-ASCII image name that the program must
    // decode.
    server.Serve(
        "/url/down.xml",
        text::Utf8ToGbk("<downs><d name=\"系统\" url=\"" + server.Url("/img/a.gho") +
                        "\"/><d name=\"imgset\"/><d name=\"memo6\" totalcount=\"1\"/></downs>"));
    // A throttle of 100 KiB/s keeps the first run far from done when it is killed.
    server.AddFault("/img/a.gho", {.bytesPerSecond = 100 * 1024, .onlyRanged = true});
    RenderPicture(475, 305, "bg")
        .save(QString::fromStdString((program / "background.jpg").string()), "JPG");
    WriteFile(program / "set.ini", "[update]\nversion=1.0\n");
    // VORLEK_DRIVES maps drive D to the temporary folder, so the work and final folders land under
    // drive/kembra.
    std::map<std::string, std::string> env{{"VORLEK_SERVER", server.Url("")},
                                           {"VORLEK_DRIVES", "D=" + drive.path().string()},
                                           {"XDG_STATE_HOME", (drive / "state").string()}};
    const auto state = drive / "kembra" / "tempsoft" / "windows.gho.Status";
    {
        ChildProcess first(
            {BuiltProgram("VORLEK_DRIVER", VORLEK_DRIVER_BIN), program.path().string(), "download"},
            env);
        ASSERT_EQ(first.ReadLine(kPatience), "started");
        // Sums dataCount over the state file's parts. Any exception from reading a missing or
        // half-written file counts as nothing saved.
        auto saved = [&] {
            try {
                int64_t n = 0;
                for (const auto& part : engine::ReadStateFile(state).parts) n += part.dataCount;
                return n;
            } catch (const std::exception&) {
                return int64_t(0);
            }
        };
        ASSERT_TRUE(WaitUntil([&] { return saved() > 0; }));
        // SIGKILL gives the process no chance to tidy up, so the resume can rely only on what was
        // saved before it.
        first.Signal(SIGKILL);
        first.Wait(kPatience);
    }
    IniFile record(program / "down.ini");
    // down.ini must already hold the url before the kill, since the second run reads it to
    // continue.
    EXPECT_EQ(record.ReadString("download", "url"), server.Url("/img/a.gho"));
    // Dropping the throttle lets the resumed run finish within the patience.
    server.ClearFaults();
    ChildProcess second(
        {BuiltProgram("VORLEK_DRIVER", VORLEK_DRIVER_BIN), program.path().string(), "continue"},
        env);
    ASSERT_EQ(second.ReadLine(kPatience), "started");
    // The driver prints started and then done. The hash then proves that the resumed file equals
    // the served body byte for byte.
    ASSERT_EQ(second.ReadLine(kPatience), "done");
    EXPECT_EQ(Sha256OfFile(drive / "kembra" / "oversoft" / "windows.gho"), Sha256Hex(body));
}

// Started by the updater to prove its start, vorlek writes the file it was given once its event
// loop runs, also when it hands over to the updater at once; the request is not passed on to
// the programs it starts.
TEST(VorlekProcess, ProvesItsStartWhenAskedAndPassesTheRequestOnToNoOne) {
    // Both paths run. With set.ini at 2.0 the version matches the served one and the window shows;
    // with 1.0 the program hands over to the updater.
    for (const bool handsOver : {false, true}) {
        SCOPED_TRACE(handsOver ? "hands over to the updater" : "shows its window");
        TestServer server;
        TempDir program, state;
        server.Serve("/url/update.xml", "<files version=\"2.0\"/>");
        server.Serve("/url/down.xml",
                     "<downs><d name=\"A\" url=\"u\"/><d name=\"imgset\"/></downs>");
        std::filesystem::copy_file(BuiltProgram("VORLEK", VORLEK_VORLEK_BIN), program / "vorlek");
        RenderPicture(475, 305, "bg")
            .save(QString::fromStdString((program / "background.jpg").string()), "JPG");
        WriteFile(program / "set.ini",
                  handsOver ? "[update]\nversion=1.0\n" : "[update]\nversion=2.0\n");
        WriteFile(
            program / "update",
            "#!/bin/sh\necho \"updater [$VORLEK_START_PROOF]\" >> \"$(dirname \"$0\")/ran.txt\"\n");
        std::filesystem::permissions(program / "update", std::filesystem::perms::owner_all);
        const auto proof = state / "proof";
        ChildProcess p({(program / "vorlek").string()},
                       {{"VORLEK_SERVER", server.Url("")},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"XDG_STATE_HOME", (state / "state").string()},
                        {"VORLEK_START_PROOF", proof.string()}});
        // The proof file must appear in both cases, including the hand-over, where the program
        // exits at once.
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(proof); }));
        if (handsOver) {
            EXPECT_EQ(p.Wait(std::chrono::seconds(30)), 0);
            EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(program / "ran.txt"); }));
            // The empty brackets show that VORLEK_START_PROOF was absent from the updater's
            // environment.
            EXPECT_EQ(ReadFile(program / "ran.txt"), "updater []\n");
        }
    }
}
