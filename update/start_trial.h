// The trial of a newly installed version: each of its programs is started in turn and must
// prove its start (start_proof.h) in time; one that ends first, cannot be started, stays
// silent past the deadline, or crashes in the first seconds after its proof fails the version.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vorlek::update {

/// Runs on the window's thread; its timer polls every 200 ms.
class StartTrial : public QObject {
    Q_OBJECT
  public:
    struct Outcome {
        bool proven = false;
        std::filesystem::path program;  ///< the program that failed; empty when proven
        std::string how;                ///< why, for the user (Chinese)
        std::string howForLog;          ///< why, for the log (English)
    };
    /// `proofFile` is where the programs are asked to write their proof; `deadline` is how long
    /// each may take. `done` is called once, on the window's thread.
    StartTrial(platform::Shell& shell, std::filesystem::path proofFile,
               std::chrono::milliseconds deadline, std::function<void(const Outcome&)> done,
               QObject* parent = nullptr);

    /// How long a proven program is still watched: one that ends abnormally in that time (a
    /// signal, an exit code other than 0) fails the version; a clean end passes it at once.
    static constexpr std::chrono::milliseconds kSettle{3000};

    /// Starts the programs one after the other; the last one is left running once proven.
    void Run(std::vector<std::filesystem::path> programs);

  private:
    void StartNext();
    void Poll();
    void PassCurrent();
    void Finish(Outcome outcome);

    platform::Shell& shell_;
    std::filesystem::path proofFile_;
    std::chrono::milliseconds deadline_;
    std::function<void(const Outcome&)> done_;
    std::vector<std::filesystem::path> programs_;
    size_t next_ = 0;
    std::unique_ptr<platform::WatchedProgram> running_;
    std::chrono::steady_clock::time_point startedAt_;
    std::optional<std::chrono::steady_clock::time_point> provenAt_;
    QTimer poll_;
};

}  // namespace vorlek::update
