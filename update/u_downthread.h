// The updater's download worker: fetches every file of an update in list order on a thread of
// its own, each held whole in memory and saved only once it has arrived (and matched its
// published digest and size, where the manifest gives them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "suspended_worker.h"
#include "worker_progress.h"

namespace vorlek::update {

using StringList = std::vector<std::string>;

class TDownThread : public SuspendedWorker {
  public:
    /// Created suspended; the lists are the controller's own (references, not copies) and must
    /// outlive the worker. `sha256s` and `sizes` hold an empty string for an entry without that
    /// check, or are empty lists for none at all.
    TDownThread(const StringList& urls, const StringList& downDirs, const StringList& fileNames,
                const StringList& sha256s, const StringList& sizes);
    ~TDownThread() override { Join(); }

    struct Progress {
        /// Index of the entry being fetched.
        int32_t FIndex;
        /// True until the last entry's file has been saved.
        bool FBusy;
    };
    /// FIndex and FBusy as the worker published them together; any thread may ask.
    Progress Snapshot() const {
        auto [index, busy] = progress_.Load();
        return {index, busy != 0};
    }
    /// Seconds without a byte after which a transfer fails; set before Resume.
    long stallSeconds = 30;

  private:
    void Execute() override;
    const StringList& FUrls;
    const StringList& FDownDirs;
    const StringList& FFileNames;
    const StringList& sha256s_;
    const StringList& sizes_;
    IndexAndFigure progress_{0, 1};
};

}  // namespace vorlek::update
