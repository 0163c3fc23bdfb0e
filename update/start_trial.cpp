/*
 * Proves that newly installed programs start, trying one program at a time. Each program is
 * started watched, with the path of a proof file in its environment. A 200 ms timer then polls for
 * that file and for the program's end. A program passes if it proves its start and then either
 * exits cleanly or is still running kSettle later. It fails if it cannot be started, ends without
 * proof or uncleanly, or gives no proof before the deadline, in which case it is killed. Finish
 * reports one Outcome through done_, carrying a Chinese message for the user and an English one
 * for the log.
 */
#include "start_trial.h"

#include <system_error>

#include "paths.h"
#include "start_proof.h"

namespace vorlek::update {
namespace {

// Chooses among four messages by whether the start was proven and whether a signal ended the
// program. forLog selects the English wording.
std::string HowItEnded(const platform::ProgramEnd& end, bool proven, bool forLog) {
    const std::string code = std::to_string(end.code);
    if (proven) {
        if (end.signaled)
            return forLog ? "it was ended by signal " + code + " right after it proved its start"
                          : "显示窗口后立即异常终止（信号 " + code + "）";
        return forLog ? "it exited with code " + code + " right after it proved its start"
                      : "显示窗口后立即退出了（退出码 " + code + "）";
    }
    if (end.signaled)
        return forLog ? "it was ended by signal " + code + " before it proved its start"
                      : "启动时异常终止（信号 " + code + "）";
    return forLog ? "it exited with code " + code + " before it proved its start"
                  : "启动后未显示窗口就退出了（退出码 " + code + "）";
}

bool CleanEnd(const platform::ProgramEnd& end) { return !end.signaled && end.code == 0; }

}  // namespace

StartTrial::StartTrial(platform::Shell& shell, std::filesystem::path proofFile,
                       std::chrono::milliseconds deadline, std::function<void(const Outcome&)> done,
                       QObject* parent)
    : QObject(parent),
      shell_(shell),
      proofFile_(std::move(proofFile)),
      deadline_(deadline),
      done_(std::move(done)) {
    poll_.setInterval(200);
    connect(&poll_, &QTimer::timeout, this, &StartTrial::Poll);
}

// Calling Run again restarts the trial from the first program of the new list.
void StartTrial::Run(std::vector<std::filesystem::path> programs) {
    programs_ = std::move(programs);
    next_ = 0;
    StartNext();
}

void StartTrial::StartNext() {
    if (next_ == programs_.size()) {
        // Every program passed, so the outcome is proven and names no program and no message.
        Finish({true, {}, {}, {}});
        return;
    }
    const std::filesystem::path& program = programs_[next_];
    std::error_code ec;
    // A proof left from before would pass a program that never ran.
    std::filesystem::remove(proofFile_, ec);
    running_ = shell_.StartWatched(program, kStartProofVariable, Utf8Of(proofFile_));
    // An empty handle means the start failed outright, and the trial fails on this program without
    // polling.
    if (!running_) {
        Finish({false, program, "无法启动（文件缺失、不完整或不是可以运行的程序）",
                "it could not be started (missing, cut short or not a program this system runs)"});
        return;
    }
    startedAt_ = std::chrono::steady_clock::now();
    provenAt_.reset();
    poll_.start();
}

void StartTrial::PassCurrent() {
    poll_.stop();
    running_.reset();  // it runs on as the user's program
    provenAt_.reset();
    ++next_;
    StartNext();
}

void StartTrial::Poll() {
    std::error_code ec;
    const std::filesystem::path& program = programs_[next_];
    // The proof counts before the end: a program that proves itself may end at once (the
    // updater's own trial does).
    if (!provenAt_ && std::filesystem::exists(proofFile_, ec)) {
        // The proof file is consumed so provenAt_ keeps the first sighting.
        std::filesystem::remove(proofFile_, ec);
        provenAt_ = std::chrono::steady_clock::now();
    }
    if (const auto end = running_->Ended()) {
        // A version that shows its window and then crashes would fail every later start, with
        // the previous version's files already gone.
        if (provenAt_ && CleanEnd(*end)) {
            PassCurrent();
            return;
        }
        // A proven program that exits with code 3 is reported as having exited with code 3 right
        // after it proved its start.
        Finish({false, program, HowItEnded(*end, provenAt_.has_value(), false),
                HowItEnded(*end, provenAt_.has_value(), true)});
        return;
    }
    // Once the start is proven, the deadline no longer applies; the program only has to keep
    // running for kSettle.
    if (provenAt_) {
        if (std::chrono::steady_clock::now() - *provenAt_ >= kSettle) PassCurrent();
        return;
    }
    if (std::chrono::steady_clock::now() - startedAt_ >= deadline_) {
        running_->Kill();
        // duration_cast truncates, so a 1500 ms deadline is reported as "1".
        const auto seconds =
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline_).count());
        Finish({false, program, seconds + " 秒内没有显示窗口，已被结束",
                "it did not prove its start within " + seconds + " s and was ended"});
    }
}

void StartTrial::Finish(Outcome outcome) {
    poll_.stop();
    std::error_code ec;
    std::filesystem::remove(proofFile_, ec);
    // On success running_ was already released by PassCurrent, so it keeps running as the user's
    // program.
    if (!outcome.proven) running_.reset();
    // The callback is invoked through a copy, so it stays valid even if it destroys this
    // StartTrial or replaces done_.
    auto done = done_;
    done(outcome);
}

}  // namespace vorlek::update
