// The image's further addresses: the size probe takes the first address that answers, and the
// downloader gets them all, so that a dead or slow server does not stall the one download the
// user sees.
#include "u_main.h"

namespace vorlek::app {
namespace {

// An address the catalogue gives may hold control characters; the log shows each line as one.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

}  // namespace

void TfrmMain::UseMirrors(const std::string& url) {
    MPHttp->Mirrors.clear();
    const TItemEx* item = ItemFor(url);
    if (!item) return;  // a resume still has the ones its state file keeps
    for (const std::string& m : item->mirrorsLeftOut)
        AddLogLine("The further address " + Printable(m) +
                   " is left out: it is no http or https address with a host, or holds control "
                   "characters");
    if (item->mirrors.empty()) return;
    std::string list;
    for (const std::string& m : item->mirrors) list += " " + m;
    AddLogLine("Further addresses of " + url + ":" + list);
    MPHttp->Mirrors = item->mirrors;
}

double TfrmMain::GetImageSize(const TItemEx* item, std::string* answered) {
    if (!item) return -1;
    std::vector<std::string> sources{item->url};
    sources.insert(sources.end(), item->mirrors.begin(), item->mirrors.end());
    for (const std::string& source : sources) {
        const double size = GetRemoteFileSize(source);
        if (size == -1) continue;
        if (answered) *answered = source;
        return size;
    }
    return -1;
}

}  // namespace vorlek::app
