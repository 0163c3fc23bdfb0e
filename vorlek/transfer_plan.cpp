/*
 * ForEntry copies the address, the mirrors and the chunk list address and digest from a catalogue
 * entry. It takes the length only when the catalogue is signed and Authenticated accepts the
 * entry. ForRecord looks up the entry by address and otherwise falls back to a plan holding only
 * the address. Give then sets the length, the chunk list and the mirrors on the downloader,
 * clearing each part first, so a plan without a value leaves the downloader without it.
 */
#include "transfer_plan.h"

#include "chunk_list_source.h"
#include "control_chars.h"
#include "http_client.h"

namespace vorlek::app {

TransferPlan TransferPlan::ForEntry(const TItemEx& entry, bool signedCatalogue) {
    TransferPlan plan;
    plan.entry_ = entry;
    plan.url_ = entry.url;
    plan.mirrors_ = entry.mirrors;
    // This stays -1 (any length) under an unsigned catalogue or when Authenticated refuses the
    // entry.
    int64_t length = -1;
    if (signedCatalogue && Authenticated(entry, length)) plan.expectedLength_ = length;
    plan.chunksUrl_ = entry.chunks;
    plan.chunksSha256_ = entry.chunksSha256;
    return plan;
}

TransferPlan TransferPlan::ForRecord(const std::vector<TItemEx>& entries, const std::string& url,
                                     bool signedCatalogue) {
    // When several entries share the address, the first one in the list wins.
    for (const TItemEx& entry : entries)
        if (entry.url == url) return ForEntry(entry, signedCatalogue);
    TransferPlan plan;
    plan.url_ = url;
    return plan;
}

void TransferPlan::Give(engine::MultipartHttpDownloader& downloader, const Log& log) const {
    downloader.ExpectedLength = expectedLength_;
    GiveChunkList(downloader, log);
    GiveMirrors(downloader, log);
}

void TransferPlan::GiveChunkList(engine::MultipartHttpDownloader& downloader,
                                 const Log& log) const {
    // Cleared before any early return, so a list left by an earlier run never carries over.
    downloader.Chunks.reset();
    downloader.ChunksUrl.clear();
    downloader.ChunksSha256.clear();
    if (chunksUrl_.empty()) return;
    // The address comes from the server: a local path would open whatever it names here.
    if (!IsWebAddress(chunksUrl_)) {
        log("The chunk list " + chunksUrl_ +
            " cannot be used: it is no web address; the image is checked whole instead");
        return;
    }
    try {
        // The digest passed to the downloader is the one returned with the fetched list, not
        // chunksSha256_ itself.
        FetchedChunkList fetched = FetchChunkList(chunksUrl_, chunksSha256_);
        downloader.Chunks = std::make_shared<const ChunkList>(std::move(fetched.list));
        downloader.ChunksUrl = chunksUrl_;
        downloader.ChunksSha256 = fetched.sha256;
    } catch (const ChunkListError& e) {
        log(std::string(e.what()) + "; the image is checked whole instead");
    }
}

void TransferPlan::GiveMirrors(engine::MultipartHttpDownloader& downloader, const Log& log) const {
    downloader.Mirrors.clear();
    // The mirrors have already been cleared at this point, so a plan without an entry gives none.
    if (!entry_) return;  // a resume still has the ones its state file keeps
    // Addresses left out are logged only when the plan has an entry, and only mirrors_ ever reach
    // the downloader.
    for (const std::string& m : entry_->mirrorsLeftOut)
        // Such an address may hold control characters; the log shows each line as one.
        log("The further address " + ControlsReplaced(m, '?') +
            " is left out: it is no http or https address with a host, or holds control "
            "characters");
    if (mirrors_.empty()) return;
    std::string list;
    for (const std::string& m : mirrors_) list += " " + m;
    log("Further addresses of " + url_ + ":" + list);
    downloader.Mirrors = mirrors_;
}

}  // namespace vorlek::app
