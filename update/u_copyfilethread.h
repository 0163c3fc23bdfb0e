// The updater's copy worker: copies every downloaded file into its final folder in list order
// on a thread of its own, keeping a percentage for the file in hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "suspended_worker.h"
#include "worker_progress.h"

namespace vorlek::update {

using StringList = std::vector<std::string>;

class TCopyFileThread : public SuspendedWorker {
  public:
    /// Created suspended with the controller's lists (references, not copies). With a
    /// `stagedSuffix` each file is written beside its destination under its name and that
    /// suffix, for the update's journal to put in place (install_journal.h).
    TCopyFileThread(const StringList& downDirs, const StringList& copyDirs,
                    const StringList& fileNames, std::string stagedSuffix = {});
    ~TCopyFileThread() override { Join(); }

    struct Progress {
        /// Index of the entry being copied.
        int32_t FIndex;
        /// 0 to 100 for that entry's file; 100 only once it is copied and both files are closed.
        int32_t FPercent;
    };
    /// FIndex and FPercent as the worker published them together; any thread may ask.
    Progress Snapshot() const {
        auto [index, percent] = progress_.Load();
        return {index, percent};
    }

    /// Largest buffer taken for one file, whatever its size.
    static constexpr size_t kMaxBuffer = 8u << 20;

  private:
    void Execute() override;
    void CopyOne(size_t i);
    const StringList& FDownDirs;
    const StringList& FCopyDirs;
    const StringList& FFileNames;
    const std::string stagedSuffix_;
    IndexAndFigure progress_{0, 0};
};

}  // namespace vorlek::update
