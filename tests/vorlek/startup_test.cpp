/*
 * Tests what the window does at start, before the user acts. The update gate compares the
 * installed and published version strings and starts the updater, holding it back for a put-off
 * update or a failed version. The window's size and system list come from the catalogue. Failures
 * at the advertisement, the manifest or the background picture each show one box. The auxiliary
 * buttons open only web addresses, one document client carries cookies across requests, and an
 * unattended update is rolled back. Each test builds a WindowHarness, which serves the documents
 * and records the boxes shown, the programs started or opened, and any requests to quit.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QTest>
#include <mutex>
#include <thread>

#include "digest.h"
#include "install_journal.h"
#include "signed_document.h"
#include "text_codec.h"
#include "unfinished_update.h"
#include "update_records.h"
#include "updater_lock.h"
#include "window_harness.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {
// One listed system and an imgset entry without sizes, so start-up gets past the catalogue with
// exactly one item in the list.
const char* kSimpleCatalogue =
    R"(<downs><d name="A" url="http://h/a.gho"/><d name="imgset"/></downs>)";
}

// Only byte-identical strings skip the updater: "1.2 b" and "V1.2" both count as new. A missing
// set.ini against "1.2" starts it, but against an empty published version it does not.
TEST(Startup, UpdateGateComparesVersionsExactly) {
    struct Case {
        const char* installed;  // null: no set.ini
        const char* published;
        bool updater;
    } cases[] = {
        {"1.2", "1.2", false}, {"1.2", "1.3", true},   {"1.2", "1.2 b", true},
        {"1.2", "V1.2", true}, {nullptr, "1.2", true}, {nullptr, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed ? c.installed : "(none)") + " vs " + c.published);
        WindowHarness h;
        h.Versions(c.installed, c.published);
        h.Catalogue(kSimpleCatalogue);
        auto& w = h.Open();
        // A started updater always comes with exactly one request to quit, and the program it
        // starts is the "update" file in the program folder.
        EXPECT_EQ(h.quitRequests, c.updater ? 1 : 0);
        ASSERT_EQ(h.shell.started.size(), c.updater ? 1u : 0u);
        if (c.updater) {
            EXPECT_EQ(h.shell.started[0], (h.program / "update").string());
        }
        // The rest of start-up still runs.
        EXPECT_EQ(w.cmb_selSys->count(), 1);
        // No case shows a box: the gate decides quietly, and the list count of 1 above proves the
        // rest of start-up ran.
        EXPECT_TRUE(h.dialogs.shown.empty());
    }
}

// The gate stays shut for an update the user put off (this start only) and for a published
// version that failed its start, until its manifest changes: its serial when it is signed, its
// version when not.
TEST(Startup, UpdateGateHoldsForAPutOffUpdateAndAFailedVersion) {
    // How the updater put the update off: not at all, by its note, or (its note could not be
    // written) in the environment of the program it started.
    enum PutOff { None, Note, Environment };
    // A failed version is recorded before the window opens. When publishedSerial is set,
    // update.xml is served signed with that serial. Traced: failed at serial 7 against a published
    // 7 holds the gate, against 8 starts the updater, and against no signature still holds it.
    struct Case {
        const char* name;
        PutOff putOff;
        std::optional<FailedVersion> failed;
        std::optional<uint64_t> publishedSerial;  // the manifest is signed with it
        bool updater;
    } cases[] = {
        {"no note", None, {}, {}, true},
        {"put off", Note, {}, {}, false},
        {"put off in the environment", Environment, {}, {}, false},
        {"this version failed", None, FailedVersion{"1.3", ""}, {}, false},
        {"another version failed", None, FailedVersion{"1.1", ""}, {}, true},
        {"failed, signed, same serial", None, FailedVersion{"1.3", "7"}, 7, false},
        {"failed, signed, new serial", None, FailedVersion{"1.3", "7"}, 8, true},
        {"failed signed, no signature now", None, FailedVersion{"1.3", "7"}, {}, false},
    };
    // One key signs the manifests of all cases.
    const KeyPair key = GenerateKeyPair();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.Versions("1.2", "1.3");
        h.Catalogue(kSimpleCatalogue);
        if (c.putOff == Note) PutOffUpdateOnce(h.program.path());
        // The put-off flag goes into this process's environment; the check further down expects
        // the window to clear it, so no later case or started program sees it.
        if (c.putOff == Environment) qputenv(kPutOffVariable, "1");
        if (c.failed) RecordFailedVersion(h.program.path(), *c.failed);
        if (c.publishedSerial) {
            const std::string manifest = text::Utf8ToGbk("<files version=\"1.3\"/>");
            h.server.Serve("/url/update.xml", manifest, "text/xml");
            h.server.Serve("/url/update.xml.sig",
                           MakeSignatureFile("update.xml", manifest, *c.publishedSerial,
                                             UtcNow() + 3600, key.privateKey));
        }
        h.Open();
        EXPECT_EQ(h.shell.started.size(), c.updater ? 1u : 0u);
        EXPECT_EQ(h.quitRequests, c.updater ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(h.program / "update-put-off.txt"))
            << "a put-off update holds for one start";
        EXPECT_TRUE(qgetenv(kPutOffVariable).isEmpty()) << "nothing started from here inherits it";
        h.Close();
        // For put-off cases the same program folder is opened again, and the updater must now
        // start: that open is the only one counted, since the first started none.
        if (c.putOff != None) {
            h.Open();
            EXPECT_EQ(h.shell.started.size(), 1u) << "the next start tries the update again";
        }
    }
}

// 800 by 600 becomes 816 by 638, so 16 and 38 are added to the picture size. An empty,
// non-numeric, negative or zero width falls back to 491 by 343. A height of 2000000 falls back
// alone, keeping the width of 816. Only entries before imgset are listed; without imgset every
// entry is, memo ones included.
TEST(Startup, WindowSizeAndListFromTheCatalogue) {
    struct Case {
        std::string catalogue;
        QSize outer;
        std::vector<std::string> listed;
        std::string tutorial;
    } cases[] = {
        {R"(<downs><d name="A" url="ua"/><d name="B"><![CDATA[http://x/b.gho?a=1&b=2]]></d><d name="imgset" img_file_width="800" img_file_height="600"/><d name="C" url="uc"/><d name="memo1" url="http://t/1"/></downs>)",
         {816, 638},
         {"A", "B"},
         "http://t/1"},
        {R"(<downs><d name="A" url="ua"/><d name="imgset" img_file_width="" img_file_height="x"/></downs>)",
         {491, 343},
         {"A"},
         ""},
        {R"(<downs><d name="imgset"/><d name="A" url="ua"/></downs>)", {491, 343}, {}, ""},
        {R"(<downs><d name="A" url="ua"/><d name="imgset" img_file_width="-475" img_file_height="0"/></downs>)",
         {491, 343},
         {"A"},
         ""},
        {R"(<downs><d name="A" url="ua"/><d name="imgset" img_file_width="800" img_file_height="2000000"/></downs>)",
         {816, 343},
         {"A"},
         ""},
        // No imgset, or sizes no window can take: the designed size, not a window of 16 x 38.
        {R"(<downs><d name="A" url="ua"/><d name="memo1" url="http://t/1"/><d name="memo4" url="http://a"/><d name="memo4" url="http://b"/></downs>)",
         {491, 343},
         {"A", "memo1", "memo4", "memo4"},
         "http://t/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalogue);
        WindowHarness h;
        h.Catalogue(c.catalogue);
        auto& w = h.Open();
        EXPECT_TRUE(h.dialogs.shown.empty()) << h.dialogs.shown[0].text;
        EXPECT_EQ(w.DesignedOuterSize(), c.outer);
        EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the user cannot resize it";
        ASSERT_EQ(w.cmb_selSys->count(), static_cast<int>(c.listed.size()));
        for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(w.Items()[i].name, c.listed[i]);
        // A filled list selects its first item; an empty one selects none (-1).
        EXPECT_EQ(w.cmb_selSys->currentIndex(), c.listed.empty() ? -1 : 0);
        EXPECT_EQ(w.FTutorialUrl, c.tutorial);
    }
    // A fresh window from the first case checks the CDATA address and the designed initial state
    // of the buttons, gauge and labels.
    WindowHarness h;
    h.Catalogue(cases[0].catalogue);
    auto& w = h.Open();
    EXPECT_EQ(w.Items()[1].url, "http://x/b.gho?a=1&b=2");  // CDATA address verbatim
    // The designed initial state.
    EXPECT_TRUE(w.btn_down->isEnabled());
    EXPECT_EQ(w.btn_down->text().toStdString(), "下载");
    EXPECT_TRUE(w.DownIsRedBold());
    for (QPushButton* b : {w.btn_setup, w.btnStart, w.btnStop, w.btnContinue})
        EXPECT_FALSE(b->isEnabled());
    for (QPushButton* b :
         {w.BitBtn1, w.Button1, w.Button2, w.Button3, w.Button4, w.Button5, w.Button6})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(w.Gauge->value(), 0);
    EXPECT_TRUE(w.lblJD->text().isEmpty());
    EXPECT_FALSE(w.lblTS->isVisible());
    EXPECT_EQ(w.windowTitle().toStdString(), "QuendrelV8.0");
}

// Three ways the advertisement fails: a 404, a body that is not a JPEG, and a port nothing listens
// on. Each gives one information box and hides the picture. The harness is reused, so the boxes
// are cleared before each open.
TEST(Startup, AdvertisementFailureIsShownOnce) {
    WindowHarness h;
    h.server.AddFault("/ad.jpg", {.status = 404});
    h.server.Serve("/notjpeg.jpg", "plain text");
    for (std::string ad : {h.server.Url("/ad.jpg"), h.server.Url("/notjpeg.jpg"),
                           std::string("http://127.0.0.1:1/x.jpg")}) {
        SCOPED_TRACE(ad);
        h.dialogs.shown.clear();
        h.Catalogue(
            "<downs><d name=\"A\" url=\"ua\"/><d name=\"imgset\"/><d name=\"memo5\" url=\"" + ad +
            "\"/></downs>");
        auto& w = h.Open();
        ASSERT_EQ(h.dialogs.shown.size(), 1u);
        EXPECT_EQ(h.dialogs.shown[0].kind, "information");
        EXPECT_EQ(h.dialogs.shown[0].caption, "提示");
        EXPECT_EQ(h.dialogs.shown[0].text, "广告位对应的网址不存在!");
        EXPECT_EQ(w.Panel2->text().toStdString(), "广告位");
        EXPECT_FALSE(w.imgGG->isVisibleTo(&w));
        EXPECT_EQ(w.cmb_selSys->count(), 1);  // start-up went on
    }
    h.dialogs.shown.clear();
    // An empty memo5 address is not fetched and shows no box: the request count grows only by the
    // two documents.
    size_t before = h.server.Requests().size();
    h.Catalogue(
        "<downs><d name=\"A\" url=\"ua\"/><d name=\"imgset\"/><d name=\"memo5\" "
        "url=\"\"/></downs>");
    h.Open();
    EXPECT_TRUE(h.dialogs.shown.empty());
    EXPECT_EQ(h.server.Requests().size(), before + 2);  // manifest and catalogue only
}

// A 500 at the manifest ends start-up with one error box, titled like the window and naming the
// status. The list stays empty and the sizes stay as designed.
TEST(Startup, FailureAtTheManifestLeavesTheDesignedWindow) {
    WindowHarness h;
    h.server.AddFault("/url/update.xml", {.status = 500});
    h.Catalogue(kSimpleCatalogue);
    auto& w = h.Open();
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_EQ(h.dialogs.shown[0].kind, "error");
    EXPECT_EQ(h.dialogs.shown[0].caption, "QuendrelV8.0");
    EXPECT_NE(h.dialogs.shown[0].text.find("500"), std::string::npos) << h.dialogs.shown[0].text;
    EXPECT_EQ(w.cmb_selSys->count(), 0);
    EXPECT_EQ(w.lblJD->text().toStdString(), "11");
    EXPECT_EQ(w.Panel2->text().toStdString(), "广告位");
    EXPECT_EQ(w.DesignedOuterSize(), QSize(491, 343));
    EXPECT_EQ(w.size(), QSize(483, 309));
}

// Removing background.jpg from the program folder stops start-up at that step with a box naming
// the file.
TEST(Startup, MissingBackgroundPictureIsReported) {
    WindowHarness h;
    std::filesystem::remove(h.program / "background.jpg");
    h.Catalogue(kSimpleCatalogue);
    auto& w = h.Open();
    ASSERT_EQ(h.dialogs.shown.size(), 1u);
    EXPECT_NE(h.dialogs.shown[0].text.find("background.jpg"), std::string::npos);
    EXPECT_EQ(w.cmb_selSys->count(), 0);  // start-up ended at that step
}

// Buttons are clicked in a mixed order. Only DRVBAK.EXE is started, while help.txt and the http
// and https addresses are opened. The file: and javascript: addresses are neither started nor
// opened, only written to the log.
TEST(AuxiliaryButtons, OpenTheirTargetsAndRefuseNonWebAddresses) {
    WindowHarness h;
    h.Catalogue(
        R"(<downs><d name="A" url="ua"/><d name="imgset"/>)"
        R"(<d name="memo1" url="http://t/tutorial"/><d name="memo2" url="https://t/drivers"/>)"
        R"x(<d name="memo3" url="file:///etc/passwd"/><d name="memo4" url="javascript:alert(1)"/></downs>)x");
    auto& w = h.Open();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button5, Qt::LeftButton);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QTest::mouseClick(w.Button6, Qt::LeftButton);
    EXPECT_EQ(h.shell.started, std::vector<std::string>{(h.program / "DRVBAK.EXE").string()});
    EXPECT_EQ(h.shell.opened, (std::vector<std::string>{(h.program / "help.txt").string(),
                                                        "http://t/tutorial", "https://t/drivers"}));
    QString log = w.DisplayMemo->toPlainText();
    EXPECT_TRUE(log.contains("file:///etc/passwd"));
    EXPECT_TRUE(log.contains("javascript:alert(1)"));
    EXPECT_TRUE(h.dialogs.shown.empty());
}

// The document client lives as long as the window: a cookie the manifest's answer sets comes
// back with the catalogue and with the catalogue fetched again for the counter report.
TEST(Startup, OneDocumentClientKeepsCookiesForTheWindowsLife) {
    // A separate httplib server lets the test read the Cookie header. The mutex guards the vector
    // because handlers run on the server's threads.
    std::mutex mu;
    std::vector<std::string> catalogueCookies;
    httplib::Server catalogueServer;
    catalogueServer.Get("/url/update.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "visit=7f3a; Path=/");
        res.set_content("<files version=\"1.0\"/>", "text/xml");
    });
    catalogueServer.Get("/url/down.xml", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        catalogueCookies.push_back(req.get_header_value("Cookie"));
        res.set_content(text::Utf8ToGbk(R"(<downs><d name="A" url="ua"/><d name="imgset"/>)"
                                        R"(<d name="memo6" totalcount="41"/></downs>)"),
                        "text/xml");
    });
    catalogueServer.Post("/url/savexml.asp", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("OK", "text/plain");
    });
    // The port is chosen by the system. The loop waits until the server runs, so the window's
    // first request is not refused.
    const int port = catalogueServer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { catalogueServer.listen_after_bind(); });
    while (!catalogueServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    WindowHarness h;
    h.catalogueServer = "http://127.0.0.1:" + std::to_string(port);
    auto& w = h.Open();
    // The report fetches the catalogue a second time and posts to savexml.asp. The count of 42 is
    // the catalogue's totalcount of 41 plus one.
    w.ReportDownloadCount();
    EXPECT_TRUE(h.dialogs.shown.empty());
    EXPECT_EQ(w.FTotalCount, "42");
    h.window.reset();  // its client holds a kept-alive connection the server would wait out
    catalogueServer.stop();
    serving.join();
    // Both catalogue fetches carried the cookie set by the manifest's answer, so one client served
    // the whole sequence.
    EXPECT_EQ(catalogueCookies, (std::vector<std::string>{"visit=7f3a", "visit=7f3a"}));
}

// A start that finds an update nobody is at work on puts the old version back, and says
// whether the running program was one of the files switched (it must then start again).
TEST(Startup, AnUnattendedUpdateIsRolledBackBeforeTheWindow) {
    // switched means the journal was switched to the staged files, updaterAtWork holds the updater
    // lock, and restart is the expected return value.
    struct Case {
        const char* name;
        bool switched;
        bool updaterAtWork;
        bool restart;
    } cases[] = {
        {"killed while copying", false, false, false},
        {"its trial never seen to its end", true, false, true},
        {"its updater still at work", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "vorlek", "old program");
        // The journal records an update from 1.0 to 2.0 of the single file "vorlek", whose staged
        // copy holds the new bytes.
        InstallJournal journal(SystemInstallDisk(), dir.path());
        journal.Begin("1.0", "2.0", "", {dir / "vorlek"});
        WriteFile(InstallJournal::StagedName(dir / "vorlek"), "new program");
        if (c.switched) journal.Switch();
        std::unique_ptr<UpdaterLock> lock;
        if (c.updaterAtWork) lock = UpdaterLock::TryTake(dir.path());
        std::vector<std::string> lines;
        EXPECT_EQ(app::RollBackUnattendedUpdate(dir.path(),
                                                [&](const std::string& l) { lines.push_back(l); }),
                  c.restart);
        // Without the lock, the old bytes come back, the journal file goes and one line is logged.
        // With the lock held, nothing is touched and nothing is logged. A restart is asked for
        // only when the switched program was put back.
        EXPECT_EQ(ReadFile(dir / "vorlek"), c.updaterAtWork ? "new program" : "old program");
        EXPECT_EQ(std::filesystem::exists(dir / InstallJournal::kFileName), c.updaterAtWork);
        EXPECT_EQ(lines.size(), c.updaterAtWork ? 0u : 1u);
    }
}
