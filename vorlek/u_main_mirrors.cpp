// The image's further addresses: the size probe takes the first address that answers, and the
// downloader gets them all, so that a dead or slow server does not stall the one download the
// user sees.
#include "control_chars.h"
#include "u_main.h"

namespace vorlek::app {

void TfrmMain::UseMirrors(const std::string& url) {
    MPHttp->Mirrors.clear();
    const TItemEx* item = ItemFor(url);
    if (!item) return;  // a resume still has the ones its state file keeps
    // Such an address may hold control characters; the log shows each line as one.
    for (const std::string& m : item->mirrorsLeftOut)
        AddLogLine("The further address " + ControlsReplaced(m, '?') +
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
