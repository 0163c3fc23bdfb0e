// The updater's download worker: fetches every file of an update in list order on a thread of
// its own, each held whole in memory and saved only once it has arrived (and matched its
// published digest and size, where the manifest gives them).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "suspended_worker.h"

namespace vorlek::update {

using StringList = std::vector<std::string>;

class TDownThread : public SuspendedWorker {
  public:
    /// Created suspended; the lists are the controller's own (references, not copies) and must
    /// outlive the worker. `sha256s` and `sizes` may be empty strings per entry (no check).
    TDownThread(const StringList& urls, const StringList& downDirs, const StringList& fileNames,
                const StringList& sha256s, const StringList& sizes);
    TDownThread(const StringList& urls, const StringList& downDirs, const StringList& fileNames);
    ~TDownThread() override { Join(); }

    /// Index of the entry being fetched; written by the worker at the start of each entry.
    std::atomic<int32_t> FIndex{0};
    /// True until the last entry's file has been saved.
    std::atomic<bool> FBusy{true};
    /// Seconds without a byte after which a transfer fails; set before Resume.
    long stallSeconds = 30;

  private:
    void Execute() override;
    const StringList& FUrls;
    const StringList& FDownDirs;
    const StringList& FFileNames;
    StringList noChecks_;
    const StringList& sha256s_;
    const StringList& sizes_;
};

}  // namespace vorlek::update
