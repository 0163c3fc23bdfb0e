// The updater's work lists, built from the manifest, and the checks that keep an update from
// writing outside the program folder or installing files nobody vouched for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server_documents.h"

namespace vorlek::update {

using StringList = std::vector<std::string>;

/// Index-aligned: position i of every list belongs to entry i.
struct UpdateLists {
    StringList urls, downDirs, copyDirs, fileNames;
    StringList sha256s, sizes;  // optional per entry; empty text for none
    void Clear();
    size_t size() const { return urls.size(); }
};

/// The program folder as the lists' base text: without a trailing separator, except for a
/// drive's or the file system's root, where dropping it would leave "E:", a folder relative
/// to E:'s current one.
std::string BaseDirText(const std::filesystem::path& programDir);

/// Appends one entry per child of "files" in document order: download address, download
/// folder baseDir + "\" + destpath, copy folder (baseDir when updatepath is blank, else
/// baseDir + updatepath as written), file name after the last "/". Throws XmlError on a child
/// that is not an element (the lists are then left as they were).
void BuildLists(Document& manifest, const std::string& baseDir, UpdateLists& lists);

/// Empty when every entry's download and copy paths stay inside baseDir (and, when
/// `requireDigests`, every entry carries a SHA-256); else a message naming the first bad entry.
std::string CheckLists(const std::string& baseDir, const UpdateLists& lists, bool requireDigests);

/// Removes the entries whose copy destination already holds a file of the entry's published
/// SHA-256: they are neither downloaded nor copied. Entries without a digest stay (nothing
/// tells their bytes before they are fetched). Returns how many went.
size_t DropInstalledEntries(UpdateLists& lists);

}  // namespace vorlek::update
