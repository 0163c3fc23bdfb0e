// What a transfer takes from its catalogue entry beyond the downloader's designed properties:
// the further addresses, the length a signed catalogue vouches for, and the chunk list with its
// digest. Made in one place from the entry, so that a start, a continue after a pause and a
// resume from the record give the downloader the same, and a new catalogue value is added once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "multipart_http_downloader.h"
#include "server_documents.h"

namespace vorlek::app {

class TransferPlan {
  public:
    using Log = std::function<void(const std::string&)>;

    /// No transfer: nothing beyond the designed properties.
    TransferPlan() = default;
    /// The plan of a download of `entry`; under a signed catalogue (`signedCatalogue`) the
    /// entry's length is the one the file must have.
    static TransferPlan ForEntry(const TItemEx& entry, bool signedCatalogue);
    /// The plan of the recorded transfer of `url`, from the first of `entries` with that
    /// address: the record keeps nothing else to find its entry by. Without one (the catalogue
    /// no longer lists it) the plan has no entry and gives nothing beyond the address.
    static TransferPlan ForRecord(const std::vector<TItemEx>& entries, const std::string& url,
                                  bool signedCatalogue);

    /// The chosen entry, kept for the whole transfer; null when there is none.
    const TItemEx* Entry() const { return entry_ ? &*entry_ : nullptr; }
    const std::string& Url() const { return url_; }
    const std::vector<std::string>& Mirrors() const { return mirrors_; }
    /// The length the file must have; -1 for any.
    int64_t ExpectedLength() const { return expectedLength_; }
    /// The chunk list's address and its digest as the catalogue gives them; empty when none.
    const std::string& ChunksUrl() const { return chunksUrl_; }
    const std::string& ChunksSha256() const { return chunksSha256_; }

    /// Sets what the plan holds on `downloader`, replacing what an earlier run left there. The
    /// chunk list is fetched and checked now; a list that cannot be had or does not fit its
    /// digest is no reason to refuse the download: `log` tells it, and the image is checked
    /// whole at the end as without a list. `log` also names the further addresses given and
    /// those left out.
    void Give(engine::MultipartHttpDownloader& downloader, const Log& log) const;

    bool operator==(const TransferPlan&) const = default;

  private:
    void GiveChunkList(engine::MultipartHttpDownloader& downloader, const Log& log) const;
    void GiveMirrors(engine::MultipartHttpDownloader& downloader, const Log& log) const;

    std::optional<TItemEx> entry_;
    std::string url_;
    std::vector<std::string> mirrors_;
    int64_t expectedLength_ = -1;
    std::string chunksUrl_;
    std::string chunksSha256_;
};

}  // namespace vorlek::app
