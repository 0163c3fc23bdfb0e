/*
 * At start-up, recovers an install journal no live updater holds: a committed update only has its
 * cleanup finished, any other is undone, and the caller learns whether the old program must start
 * instead.
 */
#include "unfinished_update.h"

#include "install_journal.h"
#include "updater_lock.h"

namespace vorlek::app {

bool RollBackUnattendedUpdate(const std::filesystem::path& appDir,
                              const std::function<void(const std::string&)>& log) {
    if (UpdaterLock::HeldElsewhere(appDir)) return false;  // it is at work still
    try {
        InstallJournal journal(SystemInstallDisk(), appDir);
        if (!journal.Load()) return false;
        const InstallStep step = journal.Record().step;
        // Step and versions are copied before Recover runs, so the log and result use the record
        // as loaded.
        const std::string to = journal.Record().to, from = journal.Record().from;
        if (journal.Recover() == InstallJournal::Recovery::Committed) {
            log("Finished removing the previous version's files of version \"" + to + "\"");
            return false;
        }
        log("The update to version \"" + to + "\" was not seen to its end; version \"" + from +
            "\" is back in place");
        // Only a rollback from the Switching or Trial step put back files of the running version.
        return step == InstallStep::Switching || step == InstallStep::Trial;
    } catch (const std::exception& e) {
        log(std::string("Cannot recover the update's journal: ") + e.what());
        return false;
    }
}

}  // namespace vorlek::app
