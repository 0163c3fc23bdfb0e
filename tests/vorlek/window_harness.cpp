/*
 * Builds a throwaway program folder with a drive D, serves the version manifest, catalogue and
 * images from the in-process test server, and opens the main window on them. Open assembles the
 * window's environment from the harness's own members, and only then lets `customize` change it.
 * LeaveAnInterruptedDownload and RecordInterrupted leave an interrupted transfer behind, one by
 * running and closing a real window, the other by writing down.ini and its files directly. WaitFor
 * and WaitDownloadDone keep the event loop turning until a condition holds or the time runs out.
 */
#include "window_harness.h"

#include <QTest>

#include "ini_file.h"
#include "picture.h"
#include "text_codec.h"

namespace vorlek::test {

// Drive D maps to drives/d through a "D=<path>" map, and the program folder gets a 475x305
// background picture and a shell-script installer; both versions start at "1.0".
WindowHarness::WindowHarness() {
    std::filesystem::create_directories(drives / "d");
    driveMap = "D=" + (drives / "d").string();
    RenderPicture(475, 305, "bg")
        .save(QString::fromStdString((program / "background.jpg").string()), "JPG");
    WriteFile(program / app::InstallerFile(), "#!/bin/sh\n");
    Versions("1.0", "1.0");
}

void WindowHarness::Versions(const char* installed, const std::string& published) {
    std::error_code ec;
    // set.ini is removed first so that a null `installed` leaves no version record at all; the
    // error_code makes an absent file harmless.
    std::filesystem::remove(program / "set.ini", ec);
    if (installed) IniFile(program / "set.ini").WriteString("update", "version", installed);
    server.Serve("/url/update.xml", text::Utf8ToGbk("<files version=\"" + published + "\"/>"),
                 "text/xml");
}

void WindowHarness::Catalogue(const std::string& utf8) {
    server.Serve("/url/down.xml", text::Utf8ToGbk(utf8), "text/xml");
}

void WindowHarness::Images(const std::vector<std::pair<std::string, std::string>>& images,
                           const std::string& extra) {
    std::string xml = "<downs>";
    for (const auto& [name, body] : images) {
        server.Serve("/img/" + name, body);
        // `extra` goes verbatim inside each <d> element, so it must begin with a space, e.g. "
        // sha256=\"00\"".
        xml += "<d name=\"" + name + "\" url=\"" + server.Url("/img/" + name) + "\"" + extra + "/>";
    }
    // Every catalogue built here ends with the imgset and memo6 entries after the listed images.
    xml += "<d name=\"imgset\"/><d name=\"memo6\" totalcount=\"41\"/></downs>";
    Catalogue(xml);
}

app::TfrmMain& WindowHarness::Open() {
    // An empty catalogueServer means the test server's own base address; each quit request the
    // window makes only bumps quitRequests.
    app::TfrmMain::Environment env{
        &dialogs,       &shell,
        &disk,          platform::Drives(driveMap),
        program.path(), catalogueServer.empty() ? server.Url("") : catalogueServer,
        mirrorPrefix,   [this] { ++quitRequests; }};
    // Applied last, so it can replace any field set above, such as the dialogs, a log or an
    // inhibitor.
    if (customize) customize(env);
    window = std::make_unique<app::TfrmMain>(env);
    window->show();
    // One pass of the event loop so that work queued by show() is done before the test reads the
    // controls.
    QCoreApplication::processEvents();
    return *window;
}

void WindowHarness::Close() {
    // close() comes before reset() so the window's close handling runs while the object still
    // exists.
    window->close();
    window.reset();
}

bool WindowHarness::LeaveAnInterruptedDownload(const std::string& body, const std::string& later) {
    Images({{"A", body}});
    server.AddFault("/img/A", {.bytesPerSecond = 128 * 1024, .onlyRanged = true});
    auto& w = Open();
    QTest::mouseClick(w.btn_down, Qt::LeftButton);
    // The 128 KiB/s throttle keeps the transfer running, so closing the window after the first
    // bytes leaves it part-done.
    const bool started = WaitFor([&] { return w.MPHttp->ReceivedBytes() > 0; });
    Close();
    server.ClearFaults();
    // A body served again gets a new validator: only a body that really changed is served anew.
    if (later != body) server.Serve("/img/A", later);
    return started;
}

void WindowHarness::RecordInterrupted(const std::string& state, bool partial) {
    std::filesystem::create_directories(WorkDir());
    // A 1000-byte partial file of 'x', matching the record's range of begin 500 to end 1000.
    if (partial) WriteFile(WorkDir() / "windows.gho.tmp", std::string(1000, 'x'));
    WriteFile(WorkDir() / "windows.gho.Status", state);
    IniFile(program / "down.ini")
        .WriteValues("download", {{"url", server.Url("/img/A")},
                                  {"filepath", WorkDir().string()},
                                  {"filename", "windows.gho.tmp"},
                                  {"status", "windows.gho.Status"},
                                  {"begin", "500"},
                                  {"end", "1000"}});
}

std::string WindowHarness::Record(const char* key) const {
    return IniFile(program / "down.ini").ReadString("download", key);
}

bool WindowHarness::WaitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

bool WindowHarness::WaitDownloadDone(int ms) {
    // Done means the window reports no download running and Stop is disabled again.
    return WaitFor([this] { return !window->FDownloading && !window->btnStop->isEnabled(); }, ms);
}

}  // namespace vorlek::test
