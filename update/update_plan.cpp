#include "update_plan.h"

#include <algorithm>

#include "digest.h"
#include "install_journal.h"
#include "paths.h"

namespace vorlek::update {
namespace {

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void UpdateLists::Clear() {
    for (StringList* l : {&urls, &downDirs, &copyDirs, &fileNames, &sha256s, &sizes}) l->clear();
}

void BuildLists(Document& manifest, const std::string& baseDir, UpdateLists& lists) {
    for (ManifestEntry& e : ManifestEntries(manifest)) {
        lists.fileNames.push_back(UrlFileName(e.name));
        lists.urls.push_back(std::move(e.name));
        lists.downDirs.push_back(baseDir + "\\" + e.destpath);
        lists.copyDirs.push_back(Blank(e.updatepath) ? baseDir : baseDir + e.updatepath);
        lists.sha256s.push_back(std::move(e.sha256));
        lists.sizes.push_back(std::move(e.size));
    }
}

size_t DropInstalledEntries(UpdateLists& lists) {
    UpdateLists kept;
    for (size_t i = 0; i < lists.size(); ++i) {
        bool installed = false;
        if (!lists.sha256s[i].empty() && !lists.fileNames[i].empty()) {
            const auto target = NativePath(lists.copyDirs[i]) / PathFromUtf8(lists.fileNames[i]);
            std::error_code ec;
            try {
                installed = std::filesystem::is_regular_file(target, ec) &&
                            SameDigest(Sha256OfFile(target), lists.sha256s[i]);
            } catch (const std::exception&) {
                // A file that cannot be read is fetched and copied as any other.
            }
        }
        if (installed) continue;
        kept.urls.push_back(lists.urls[i]);
        kept.downDirs.push_back(lists.downDirs[i]);
        kept.copyDirs.push_back(lists.copyDirs[i]);
        kept.fileNames.push_back(lists.fileNames[i]);
        kept.sha256s.push_back(lists.sha256s[i]);
        kept.sizes.push_back(lists.sizes[i]);
    }
    const size_t dropped = lists.size() - kept.size();
    lists = std::move(kept);
    return dropped;
}

std::string BaseDirText(const std::filesystem::path& programDir) {
    std::string dir = Utf8Of(programDir);
    if (programDir.has_relative_path() && !dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

std::string CheckLists(const std::string& baseDir, const UpdateLists& lists, bool requireDigests) {
    const std::filesystem::path base = NativePath(baseDir);
    for (size_t i = 0; i < lists.size(); ++i) {
        // An empty file name (an address ending in "/") escapes nothing; its download fails.
        const std::string& name = lists.fileNames[i];
        bool nameOk =
            name.empty() || (name.find('\\') == std::string::npos && name != "." && name != "..");
        auto downDir = NativePath(lists.downDirs[i]);
        auto copyDir = NativePath(lists.copyDirs[i]);
        bool inside = nameOk && StaysInside(base, downDir, true) &&
                      StaysInside(base, copyDir, true) &&
                      (name.empty() || (StaysInside(base, downDir / PathFromUtf8(name), false) &&
                                        StaysInside(base, copyDir / PathFromUtf8(name), false)));
        if (!inside)
            return "第" + std::to_string(i + 1) + "项 " + lists.urls[i] + " 的路径超出了程序目录";
        // The journal keeps each file a line: what the manifest adds to the program folder's
        // path may hold no line break, nor any other control character.
        const auto added = [&](const std::string& full) {
            return full.substr(std::min(baseDir.size(), full.size()));
        };
        const std::string named = added(lists.downDirs[i]) + added(lists.copyDirs[i]) + name;
        if (std::any_of(named.begin(), named.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            return "第" + std::to_string(i + 1) + "项 " + lists.urls[i] + " 的路径含有控制字符";
        // Installed under such a name, it would take the place of the previous version's kept
        // file or of the journal, and no rollback could bring them back.
        if (InstallJournal::IsOwnName(name))
            return "第" + std::to_string(i + 1) + "项 " + lists.urls[i] +
                   " 的文件名是更新程序自用的名称";
        if (requireDigests && lists.sha256s[i].empty())
            return "第" + std::to_string(i + 1) + "项 " + lists.urls[i] + " 没有SHA-256校验值";
    }
    return {};
}

}  // namespace vorlek::update
