// The journal that makes an update replace whole versions only. Every new file is first written
// beside its target and synced, the installed one is kept beside it too, and the journal in the
// program folder says how far the switch went, so that after a kill or a power cut at any moment
// the next start finds the old version whole or the new one whole.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install_disk.h"

namespace vorlek {

/// How far an update went: its new files being written (the old version is in place), the
/// switch to them under way, the new version in place but not yet proven, or proven and its
/// old files being removed.
enum class InstallStep { Copying, Switching, Trial, Committed };

struct InstallFile {
    std::filesystem::path target;  ///< full path inside the program folder
    bool hadOld = false;           ///< a file was installed there when the update began
};

struct InstallRecord {
    InstallStep step = InstallStep::Copying;
    std::string from;    ///< installed version when the update began
    std::string to;      ///< the version being installed
    std::string serial;  ///< the manifest's serial; empty for an unsigned one
    std::vector<InstallFile> files;
};

/// A journal that is not one this program wrote; what() says what is wrong with it.
class JournalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InstallJournal {
  public:
    static constexpr const char* kFileName = "update-journal.txt";
    /// A journal larger than this is not one of ours.
    static constexpr size_t kMaxBytes = 1 << 20;
    /// StagedName's suffix.
    static constexpr const char* kStagedSuffix = ".vorlek-new";

    /// Files are reached through `disk` only; `programDir` holds the journal.
    InstallJournal(InstallDisk& disk, std::filesystem::path programDir);

    /// Where an update writes the new version of `target` before the switch.
    static std::filesystem::path StagedName(const std::filesystem::path& target);
    /// Where the installed version of `target` is kept until the new one has proven itself.
    static std::filesystem::path PreviousName(const std::filesystem::path& target);
    /// True for a file name an update keeps its own work under (a staged or kept file, the
    /// journal): a release that installed a file of that name would overwrite it.
    static bool IsOwnName(const std::string& fileName);

    /// Reads the journal in the program folder: false when there is none. Throws JournalError
    /// (or FileError) when it cannot be read as one of ours; the files are then left alone.
    bool Load();
    /// What the journal says; valid after Begin or a Load that returned true.
    const InstallRecord& Record() const { return record_; }

    /// Starts an update of `targets` (full paths inside the program folder; one listed twice
    /// counts once):
    /// removes what an earlier update left beside them and records the journal (Copying). The
    /// caller then writes each target's new version to StagedName(target).
    void Begin(const std::string& from, const std::string& to, const std::string& serial,
               const std::vector<std::filesystem::path>& targets);
    /// Syncs every staged file, then puts them in place, keeping the installed ones (Trial).
    /// Throws when a staged file is missing or a rename fails; RollBack then undoes it.
    void Switch();
    /// The new version has proven itself: the kept files go and the journal with them. Throws
    /// FileError when one cannot go yet; the journal then stays, at Committed, for a later
    /// start to finish.
    void Commit();
    /// Puts back every kept file and removes every new one, whatever step was reached; a
    /// journal that reached Committed is finished instead. The journal goes last.
    void RollBack();

    enum class Recovery { Nothing, Committed, RolledBack };
    /// At a start with nobody working on the journal: finishes a commit, else rolls back.
    Recovery Recover();

  private:
    void Save(InstallStep step);
    void SyncFolders();
    void RemoveJournal();
    std::filesystem::path JournalPath() const { return programDir_ / kFileName; }

    InstallDisk& disk_;
    std::filesystem::path programDir_;
    InstallRecord record_;
};

}  // namespace vorlek
