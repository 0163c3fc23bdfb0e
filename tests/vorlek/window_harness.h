// A main window on a temporary program folder, against the in-process test server, with a
// recording shell, scripted message boxes and chosen free space.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "recording_shell.h"
#include "scripted_dialogs.h"
#include "temp_dir.h"
#include "test_server.h"
#include "u_main.h"

namespace vorlek::test {

class FakeDisk : public platform::Disk {
  public:
    std::optional<uint64_t> FreeBytes(const std::filesystem::path& folder) override {
        auto it = free.find(folder.string());
        return it == free.end() ? std::optional<uint64_t>(uint64_t(1) << 40) : it->second;
    }
    std::map<std::string, uint64_t> free;
};

struct WindowHarness {
    TestServer server;
    TempDir program;
    TempDir drives;
    RecordingShell shell;
    ScriptedDialogs dialogs;
    FakeDisk disk;
    int quitRequests = 0;
    std::string driveMap;
    std::string mirrorPrefix;
    std::string catalogueServer;  ///< the catalogue server's base address; `server` when empty
    std::unique_ptr<app::TfrmMain> window;
    /// Adjusts the window's environment before each Open (a log file, an inhibitor).
    std::function<void(app::TfrmMain::Environment&)> customize;

    WindowHarness();
    /// Serves a manifest of this version (and writes set.ini with `installed`, unless null).
    void Versions(const char* installed, const std::string& published);
    /// Serves a catalogue (UTF-8 text, served as GBK).
    void Catalogue(const std::string& utf8);
    /// A catalogue listing the given images (served at /img/NAME) and the usual settings.
    void Images(const std::vector<std::pair<std::string, std::string>>& nameAndBody,
                const std::string& extra = "");
    app::TfrmMain& Open();
    void Close();
    /// Lists `body` as image A, starts its download slowly and closes the window once some
    /// bytes are in, leaving a transfer to resume; then serves `later` at the same address.
    /// False when no byte arrived.
    bool LeaveAnInterruptedDownload(const std::string& body, const std::string& later);
    /// An earlier run's record of an interrupted transfer of image A (500 of 1000 bytes), with
    /// `state` as its state file and, when `partial`, a partial image.
    void RecordInterrupted(const std::string& state = "[GLOBAL]\n", bool partial = true);
    std::string Record(const char* key) const;
    /// Processes events until `done` holds; false on time-out.
    bool WaitFor(const std::function<bool()>& done, int ms = 60000);
    bool WaitDownloadDone(int ms = 60000);
    std::filesystem::path DriveD() const { return drives / "d"; }
    std::filesystem::path WorkDir() const { return DriveD() / "kembra" / "tempsoft"; }
    std::filesystem::path FinalDir() const { return DriveD() / "kembra" / "oversoft"; }
};

}  // namespace vorlek::test
