// With a catalogue key the window uses only a catalogue the publisher signed, fresh and no
// older than one used before, and only images the list vouches for by digest and length.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>

#include "digest.h"
#include "ini_file.h"
#include "picture.h"
#include "seen_serials.h"
#include "signed_document.h"
#include "text_codec.h"
#include "window_harness.h"
#include "window_texts.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

struct Image {
    std::string name;
    std::string body;      // what the server serves
    std::string listedAs;  // what the catalogue's digest and length describe; `body` when empty
    bool digest = true, size = true;
    std::string mirrors;  // the entry's further addresses; none when empty
};

struct SignedWindow {
    WindowHarness h;
    KeyPair key = GenerateKeyPair();

    SignedWindow() {
        h.customize = [this](app::TfrmMain::Environment& env) {
            env.cataloguePublicKey = key.publicKey;
        };
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        RenderPicture(40, 10, "ad").save(&out, "JPG");
        h.server.Serve("/ad.jpg", jpeg.toStdString());
    }
    // Serves the images and a catalogue of them with an advertisement, and returns its bytes.
    std::string Publish(const std::vector<Image>& images) {
        std::string xml = "<downs>";
        for (const Image& i : images) {
            const std::string& listed = i.listedAs.empty() ? i.body : i.listedAs;
            h.server.Serve("/img/" + i.name, i.body);
            xml += "<d name=\"" + i.name + "\" url=\"" + h.server.Url("/img/" + i.name) + "\"" +
                   (i.digest ? " sha256=\"" + Sha256Hex(listed) + "\"" : "") +
                   (i.size ? " size=\"" + std::to_string(listed.size()) + "\"" : "") +
                   (i.mirrors.empty() ? "" : " mirrors=\"" + i.mirrors + "\"") + "/>";
        }
        xml += "<d name=\"imgset\"/><d name=\"memo5\" url=\"" + h.server.Url("/ad.jpg") +
               "\"/><d name=\"memo6\" totalcount=\"41\"/></downs>";
        h.Catalogue(xml);
        return text::Utf8ToGbk(xml);
    }
    void Sign(const std::string& bytes, uint64_t serial = 100, int64_t expiresIn = 3600) {
        h.server.Serve(
            "/url/down.xml.sig",
            MakeSignatureFile("down.xml", bytes, serial, UtcNow() + expiresIn, key.privateKey));
    }
    bool OnlyDocumentsAsked() const {
        for (const auto& r : h.server.Requests())
            if (r.target.rfind("/url/", 0) != 0) return false;
        return true;
    }
};

}  // namespace

// A refused catalogue leaves no system to pick and contacts no address it names.
TEST(SignedCatalogue, ARefusedCatalogueIsNotUsed) {
    struct Case {
        const char* name;
        std::function<void(SignedWindow&, const std::string& bytes)> publish;
        const char* reasonPart;
    } cases[] = {
        {"tampered after signing",
         [](SignedWindow& s, const std::string& bytes) {
             s.Sign(bytes);
             s.h.Catalogue("<downs><d name=\"B\" url=\"" + s.h.server.Url("/img/A") +
                           "\"/></downs>");
         },
         "可能已被篡改"},
        {"no signature", [](SignedWindow&, const std::string&) {}, "没有签名文件"},
        {"expired", [](SignedWindow& s, const std::string& bytes) { s.Sign(bytes, 100, -60); },
         "过期"},
        {"older than one used before",
         [](SignedWindow& s, const std::string& bytes) {
             s.Sign(bytes, 99);
             SignatureFields newer{"down.xml", 100, 0, Sha256Hex("newer"), ""};
             RememberSerial(s.h.program.path(), newer);
         },
         "重放"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedWindow s;
        c.publish(s, s.Publish({{"A", RandomBytes(1000, 71)}}));
        auto& w = s.h.Open();
        ASSERT_EQ(s.h.dialogs.shown.size(), 1u);
        const std::string& text = s.h.dialogs.shown[0].text;
        EXPECT_EQ(text.rfind("无法验证系统列表：", 0), 0u) << text;
        EXPECT_NE(text.find(c.reasonPart), std::string::npos) << text;
        EXPECT_EQ(w.cmb_selSys->count(), 0);
        EXPECT_FALSE(w.btn_down->isEnabled());
        EXPECT_FALSE(w.btnContinue->isEnabled());
        EXPECT_TRUE(s.OnlyDocumentsAsked()) << "an address of a refused catalogue was contacted";
        EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("Refused"));
    }
}

// Only entries with a digest and a length are offered; one of them downloads, is checked and
// reaches the prompt, and the catalogue's serial is kept.
TEST(SignedCatalogue, OnlyEntriesWithDigestAndSizeAreOfferedAndDownload) {
    SignedWindow s;
    const std::string body = RandomBytes(300000, 72);
    s.Sign(
        s.Publish(
            {{"A", body}, {"no size", "x", "", true, false}, {"no digest", "y", "", false, true}}),
        4242);
    auto& w = s.h.Open();
    ASSERT_EQ(w.cmb_selSys->count(), 1);
    EXPECT_EQ(w.cmb_selSys->itemText(0).toStdString(), "A");
    EXPECT_TRUE(w.DisplayMemo->toPlainText().contains("Not offered"));
    std::string problem;
    EXPECT_EQ(ReadSeenSerial(s.h.program.path(), "down.xml", problem).serial, 4242u);

    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    ASSERT_TRUE(s.h.WaitFor([&] { return !s.h.dialogs.shown.empty(); }));
    EXPECT_EQ(s.h.dialogs.shown.back().text, "下载完成，是否重装系统？");
    EXPECT_EQ(ReadFile(s.h.FinalDir() / "windows.gho"), body);
}

// A swapped image of another length is refused before a byte is written and before the earlier
// finished image goes; one of the same length fails its check and never reaches the prompt.
TEST(SignedCatalogue, ASwappedImageNeverReachesThePrompt) {
    const std::string listed = RandomBytes(300000, 73);
    struct Case {
        const char* name;
        std::string served;
        std::string expectedBox;
    } cases[] = {
        {"another length", RandomBytes(300001, 74), app::WrongLengthText()},
        {"the same length", RandomBytes(300000, 75), "镜像校验失败，文件已损坏，请重新下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedWindow s;
        s.Sign(s.Publish({{"A", c.served, listed}}));
        auto& w = s.h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(s.h.WaitFor([&] { return !s.h.dialogs.shown.empty(); }));
        QCoreApplication::processEvents();
        // A damaged image is offered a fresh download (declined here), nothing more.
        const bool offered = c.served.size() == listed.size();
        ASSERT_EQ(s.h.dialogs.shown.size(), offered ? 2u : 1u);
        EXPECT_EQ(s.h.dialogs.shown[0].text, c.expectedBox);
        if (offered) EXPECT_EQ(s.h.dialogs.shown[1].text, "是否重新下载?");
        EXPECT_FALSE(std::filesystem::exists(s.h.FinalDir() / "windows.gho"));
        EXPECT_FALSE(std::filesystem::exists(s.h.WorkDir() / "windows.gho"));
        EXPECT_FALSE(std::filesystem::exists(s.h.WorkDir() / "windows.gho.tmp"));
        EXPECT_FALSE(w.btn_setup->isEnabled());
    }
}

// A start, a continue after a pause and a resume at the next start give the downloader the
// same: the signed length (a continue that lost it would take a swapped file of another length)
// and the further addresses.
TEST(SignedCatalogue, EveryWayATransferBeginsGivesTheSamePlan) {
    SignedWindow s;
    const std::string body = RandomBytes(2 << 20, 76);
    s.h.server.Serve("/mirror/A", body);
    const std::string mirror = s.h.server.Url("/mirror/A");
    s.Sign(s.Publish({{.name = "A", .body = body, .mirrors = mirror}}));
    // Slow enough that the transfer is still running at every step.
    s.h.server.AddFault("/img/A", {.bytesPerSecond = 32 * 1024, .onlyRanged = true});
    s.h.server.AddFault("/mirror/A", {.bytesPerSecond = 32 * 1024, .onlyRanged = true});
    const auto expectGiven = [&](app::TfrmMain& w) {
        EXPECT_EQ(w.MPHttp->ExpectedLength, static_cast<int64_t>(body.size()));
        EXPECT_EQ(w.MPHttp->Mirrors, std::vector<std::string>{mirror});
    };
    app::TransferPlan started;
    {
        auto& w = s.h.Open();
        QTest::mouseClick(w.btn_down, Qt::LeftButton);
        ASSERT_TRUE(s.h.WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; }));
        started = w.FPlan;
        ASSERT_NE(started.Entry(), nullptr);
        EXPECT_EQ(started.ExpectedLength(), static_cast<int64_t>(body.size()));
        expectGiven(w);

        QTest::mouseClick(w.btnStop, Qt::LeftButton);
        ASSERT_TRUE(w.btnStart->isEnabled());
        // What the pause left behind is no proof: the continue must set it again.
        w.MPHttp->ExpectedLength = -1;
        w.MPHttp->Mirrors.clear();
        QTest::mouseClick(w.btnStart, Qt::LeftButton);
        ASSERT_TRUE(w.MPHttp->Running());
        EXPECT_EQ(w.FPlan, started);
        expectGiven(w);
        s.h.Close();  // the program ends mid-transfer
    }
    auto& w = s.h.Open();
    ASSERT_TRUE(w.btnContinue->isEnabled());
    QTest::mouseClick(w.btnContinue, Qt::LeftButton);
    ASSERT_TRUE(w.MPHttp->Running()) << w.DisplayMemo->toPlainText().toStdString();
    EXPECT_EQ(w.FPlan, started);
    expectGiven(w);
}

// Without a key nothing of the above happens: no signature file is asked for, no serial is
// kept, and entries without digest or length are offered as before.
TEST(SignedCatalogue, WithoutAKeyTheCatalogueIsTakenAsBefore) {
    WindowHarness h;
    h.Images({{"A", RandomBytes(1000, 76)}, {"B", RandomBytes(1000, 77)}});
    h.server.Serve("/url/down.xml.sig", "not a signature");
    auto& w = h.Open();
    EXPECT_EQ(w.cmb_selSys->count(), 2);
    EXPECT_TRUE(h.server.Requests("/url/down.xml.sig").empty());
    EXPECT_FALSE(std::filesystem::exists(SeenSerialFile(h.program.path(), "down.xml")));
    EXPECT_TRUE(h.dialogs.shown.empty());
}

// A complete image on record whose address the signed list no longer names cannot be checked:
// it is not completed, and the user is told to download again.
TEST(SignedCatalogue, ACompleteImageTheListDoesNotNameIsNotCompleted) {
    SignedWindow s;
    s.h.RecordInterrupted();  // an image at /img/A, 1000 bytes
    IniFile(s.h.program / "down.ini").WriteString("download", "complete", "1");
    s.Sign(s.Publish({{"B", RandomBytes(1000, 78)}}));
    auto& w = s.h.Open();
    ASSERT_TRUE(s.h.WaitFor([&] { return !s.h.dialogs.shown.empty(); }));
    EXPECT_EQ(s.h.dialogs.shown.back().text, app::UnlistedImageText());
    EXPECT_FALSE(std::filesystem::exists(s.h.WorkDir() / "windows.gho.tmp"));
    EXPECT_FALSE(std::filesystem::exists(s.h.FinalDir() / "windows.gho"));
    EXPECT_EQ(s.h.Record("url"), "");
    EXPECT_FALSE(w.btn_setup->isEnabled());
    EXPECT_TRUE(s.h.shell.started.empty());
}

// A completion cut short after the rename (a run without a key renames unchecked) is checked
// again at the next start: an image the signed list does not vouch for reaches neither the
// final folder nor the prompt, wherever the rename left it.
TEST(SignedCatalogue, ARenamedImageIsCheckedBeforeItIsCompleted) {
    const std::string listed = RandomBytes(1000, 79);
    struct Case {
        const char* name;
        bool listed;          // the list names /img/A
        std::string content;  // the renamed image
        bool moved;           // the image already lies in the final folder
        std::string expectedBox;
    } cases[] = {
        {"unlisted, in the download folder", false, listed, false, app::UnlistedImageText()},
        {"other bytes, in the download folder", true, "vouched for by nobody", false,
         "镜像校验失败，文件已损坏，请重新下载"},
        {"other bytes, in the final folder", true, "vouched for by nobody", true,
         "镜像校验失败，文件已损坏，请重新下载"},
        {"the listed bytes", true, listed, false, "下载完成，是否重装系统？"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedWindow s;
        s.h.RecordInterrupted("[GLOBAL]\n", false);
        IniFile(s.h.program / "down.ini").WriteString("download", "complete", "1");
        const std::filesystem::path image =
            (c.moved ? s.h.FinalDir() : s.h.WorkDir()) / "windows.gho";
        std::filesystem::create_directories(image.parent_path());
        WriteFile(image, c.content);
        s.Sign(s.Publish({{c.listed ? "A" : "B", listed}}));
        auto& w = s.h.Open();
        ASSERT_TRUE(s.h.WaitFor([&] { return !s.h.dialogs.shown.empty(); }));
        QCoreApplication::processEvents();
        const bool completed = c.listed && c.content == listed;
        const bool damaged = c.listed && !completed;
        // A damaged image is then offered a fresh download (answered no).
        ASSERT_EQ(s.h.dialogs.shown.size(), damaged ? 2u : 1u);
        EXPECT_EQ(s.h.dialogs.shown[0].text, c.expectedBox);
        if (damaged) EXPECT_EQ(s.h.dialogs.shown[1].text, "是否重新下载?");
        EXPECT_EQ(std::filesystem::exists(s.h.FinalDir() / "windows.gho"), completed);
        EXPECT_FALSE(std::filesystem::exists(s.h.WorkDir() / "windows.gho"));
        EXPECT_EQ(s.h.Record("url"), "");
        if (!completed) EXPECT_FALSE(w.btn_setup->isEnabled());
        EXPECT_TRUE(s.h.shell.started.empty());
    }
}
