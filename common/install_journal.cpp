/*
 * Keeps an on-disk journal through which an interrupted update is finished or undone. Begin lists
 * the target files and saves the copying step. Switch expects each new file under its staged name,
 * moves old files aside, moves the staged files into place and saves trial. Commit removes the
 * kept and staged copies and then the journal, while RollBack restores the old files. Recover
 * reads the journal at start and acts by its step.
 */
#include "install_journal.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "control_chars.h"
#include "file_error.h"
#include "hex_text.h"
#include "paths.h"

namespace vorlek {
namespace {

constexpr const char* kHeader = "vorlek-update-journal 1";
constexpr const char* kPreviousSuffix = ".vorlek-old";

const char* StepName(InstallStep step) {
    switch (step) {
        case InstallStep::Copying:
            return "copying";
        case InstallStep::Switching:
            return "switching";
        case InstallStep::Trial:
            return "trial";
        case InstallStep::Committed:
            return "committed";
    }
    return "";
}

std::filesystem::path WithSuffix(const std::filesystem::path& target, const char* suffix) {
    std::filesystem::path p = target;
    p += suffix;
    return p;
}

}  // namespace

InstallJournal::InstallJournal(InstallDisk& disk, std::filesystem::path programDir)
    : disk_(disk), programDir_(std::move(programDir)) {}

std::filesystem::path InstallJournal::StagedName(const std::filesystem::path& target) {
    return WithSuffix(target, kStagedSuffix);
}

std::filesystem::path InstallJournal::PreviousName(const std::filesystem::path& target) {
    return WithSuffix(target, kPreviousSuffix);
}

// True for any name ending in the staged or kept suffix, and for exactly the journal's name or
// that name plus ".tmp".
bool InstallJournal::IsOwnName(const std::string& fileName) {
    // Without case: Windows takes "Update-Journal.TXT" for the journal.
    std::string name = fileName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto endsWith = [&](const std::string& suffix) {
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const std::string journal = kFileName;
    return endsWith(kStagedSuffix) || endsWith(kPreviousSuffix) || name == journal ||
           name == journal + ".tmp";
}

// Returns false only when there is no journal; a journal it cannot fully parse throws
// JournalError, and record_ changes only after every line has parsed.
bool InstallJournal::Load() {
    const std::optional<std::string> text = disk_.Read(JournalPath(), kMaxBytes);
    if (!text) return false;
    InstallRecord r;
    std::vector<std::string> lines;
    for (size_t from = 0; from < text->size();) {
        size_t end = text->find('\n', from);
        if (end == std::string::npos) throw JournalError("the journal's last line is cut short");
        lines.push_back(text->substr(from, end - from));
        from = end + 1;
    }
    // Five fixed lines come first: header, step, from, to and serial; file lines follow from index
    // 5, and there may be none.
    if (lines.size() < 5 || lines[0] != kHeader)
        throw JournalError("the journal does not begin as ours");
    auto value = [&](size_t i, const std::string& key) {
        if (lines[i].rfind(key + "=", 0) != 0)
            throw JournalError("line " + std::to_string(i + 1) + " of the journal is not " + key);
        return lines[i].substr(key.size() + 1);
    };
    const std::string step = value(1, "step");
    bool known = false;
    for (InstallStep s :
         {InstallStep::Copying, InstallStep::Switching, InstallStep::Trial, InstallStep::Committed})
        if (step == StepName(s)) {
            r.step = s;
            known = true;
        }
    if (!known) throw JournalError("the journal names no step it knows");
    if (!FromHex(value(2, "from"), r.from) || !FromHex(value(3, "to"), r.to))
        throw JournalError("a version in the journal is not hex");
    r.serial = value(4, "serial");
    if (!std::all_of(r.serial.begin(), r.serial.end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; }) ||
        r.serial.size() > 20)
        throw JournalError("the journal's serial is not a number");
    std::set<std::filesystem::path> seen;
    for (size_t i = 5; i < lines.size(); ++i) {
        const std::string entry = value(i, "file");
        // An entry is "0 " or "1 " followed by a relative path; "1 bin/app" gives hadOld true and
        // the target programDir/bin/app.
        if (entry.size() < 3 || (entry[0] != '0' && entry[0] != '1') || entry[1] != ' ' ||
            HasControl(entry))
            throw JournalError("line " + std::to_string(i + 1) + " of the journal is no file");
        InstallFile f;
        f.hadOld = entry[0] == '1';
        f.target = (programDir_ / PathFromUtf8(entry.substr(2))).lexically_normal();
        // Whoever wrote this file, the journal never moves anything outside the program folder.
        if (!StaysInside(programDir_, f.target, false) || !seen.insert(f.target).second)
            throw JournalError("the journal names a file outside the program folder or twice");
        r.files.push_back(std::move(f));
    }
    record_ = std::move(r);
    return true;
}

// The journal is replaced, never edited in place: the text goes to a temporary, which is synced,
// renamed over the journal, and then the folder is synced. A cut at any point leaves either the
// old journal or the new one whole.
void InstallJournal::Save(InstallStep step) {
    record_.step = step;
    std::string text = std::string(kHeader) + "\nstep=" + StepName(step) +
                       "\nfrom=" + HexOf(record_.from) + "\nto=" + HexOf(record_.to) +
                       "\nserial=" + record_.serial + "\n";
    for (const InstallFile& f : record_.files) {
        std::string relative = Utf8Of(f.target.lexically_relative(programDir_));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        text += std::string("file=") + (f.hadOld ? "1 " : "0 ") + relative + "\n";
    }
    const std::filesystem::path temporary = WithSuffix(JournalPath(), ".tmp");
    disk_.Write(temporary, text);
    disk_.SyncFile(temporary);
    disk_.Rename(temporary, JournalPath());
    disk_.SyncFolder(programDir_);
}

void InstallJournal::SyncFolders() {
    std::set<std::filesystem::path> folders;
    for (const InstallFile& f : record_.files) folders.insert(f.target.parent_path());
    for (const auto& folder : folders) disk_.SyncFolder(folder);
}

void InstallJournal::Begin(const std::string& from, const std::string& to,
                           const std::string& serial,
                           const std::vector<std::filesystem::path>& targets) {
    InstallRecord r;
    r.from = from;
    r.to = to;
    r.serial = serial;
    std::set<std::filesystem::path> listed;
    for (const auto& target : targets) {
        const std::filesystem::path normal = target.lexically_normal();
        if (!StaysInside(programDir_, normal, false))
            throw JournalError("cannot install " + Utf8Of(target) + " outside the program folder");
        // One file a line: a line break in a name would read back as other files.
        if (HasControl(Utf8Of(normal.lexically_relative(programDir_))))
            throw JournalError("cannot keep a file name with control characters in the journal");
        if (!listed.insert(normal).second) continue;
        // What an update given up long ago left here belongs to no version.
        disk_.Remove(StagedName(normal));
        disk_.Remove(PreviousName(normal));
        // hadOld records whether the file already exists, which decides at rollback whether a kept
        // file is restored or the new file removed.
        r.files.push_back({normal, disk_.Exists(normal)});
    }
    record_ = std::move(r);
    // Saved only after every target has passed its checks, so a refused list writes no journal.
    Save(InstallStep::Copying);
}

void InstallJournal::Switch() {
    // Staged files and their folders are synced before the switching step is saved, so no rename
    // below can make a file that is not yet durable the live one.
    for (const InstallFile& f : record_.files) disk_.SyncFile(StagedName(f.target));
    SyncFolders();
    // From here a start rolls back by the kept files; until every new file is in place and
    // that is on disk, nothing claims the new version is whole.
    Save(InstallStep::Switching);
    for (const InstallFile& f : record_.files) {
        // A file with an old version is first renamed to its kept name; then the staged file takes
        // its place.
        if (f.hadOld) disk_.Rename(f.target, PreviousName(f.target));
        disk_.Rename(StagedName(f.target), f.target);
    }
    SyncFolders();
    Save(InstallStep::Trial);
}

void InstallJournal::Commit() {
    // Once one kept file is gone the old version is no longer whole: the journal says so first.
    Save(InstallStep::Committed);
    // A kept file that cannot go yet (the updater's own, still running, on Windows) stops
    // nothing: the others go, and the journal stays for a later start to finish.
    std::string failed;
    // Both the kept and the staged name are removed for each file; Remove takes a missing file as
    // no error, so a later run after a partial commit simply continues.
    for (const InstallFile& f : record_.files) {
        for (const auto& file : {PreviousName(f.target), StagedName(f.target)}) {
            try {
                disk_.Remove(file);
            } catch (const std::exception& e) {
                if (failed.empty()) failed = e.what();
            }
        }
    }
    SyncFolders();
    // The first failure is reported after the rest were removed and synced; the journal stays, so
    // a later Recover repeats Commit.
    if (!failed.empty()) throw FileError("finish the update in", programDir_, failed);
    RemoveJournal();
}

void InstallJournal::RemoveJournal() {
    disk_.Remove(JournalPath());
    disk_.Remove(WithSuffix(JournalPath(), ".tmp"));  // a save cut short
    disk_.SyncFolder(programDir_);
}

void InstallJournal::RollBack() {
    // A committed journal is finished forward, never undone, since kept files may already be gone.
    if (record_.step == InstallStep::Committed) {
        Commit();
        return;
    }
    // At the copying step nothing has moved, so only staged files are removed; from switching on,
    // Switch's renames may have been done only in part.
    const bool switched = record_.step != InstallStep::Copying;
    for (const InstallFile& f : record_.files) {
        const std::filesystem::path staged = StagedName(f.target);
        if (f.hadOld) {
            // A kept file that still exists goes back over the target; when it is gone, this file
            // was never moved aside or an earlier rollback already restored it.
            if (switched && disk_.Exists(PreviousName(f.target)))
                disk_.Rename(PreviousName(f.target), f.target);
        } else if (switched && !disk_.Exists(staged)) {
            disk_.Remove(f.target);  // the new version's own file, now in place
        }
        disk_.Remove(staged);
    }
    SyncFolders();
    RemoveJournal();
}

// Returns Nothing when there is no journal; a journal that fails to load throws and stays on disk.
// Otherwise the step decides: committed finishes, any earlier step rolls back.
InstallJournal::Recovery InstallJournal::Recover() {
    if (!Load()) return Recovery::Nothing;
    if (record_.step == InstallStep::Committed) {
        Commit();
        return Recovery::Committed;
    }
    RollBack();
    return Recovery::RolledBack;
}

}  // namespace vorlek
