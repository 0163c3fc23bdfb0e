// The image's chunk list: fetched and checked against the catalogue before a transfer starts
// or resumes, handed to the downloader, and the repair of bad chunks shown on the gauge.
#include "app_setup.h"
#include "chunk_list_source.h"
#include "http_client.h"
#include "u_main.h"

namespace vorlek::app {

// A list that cannot be had or does not fit its digest is no reason to refuse the download:
// it is logged, and the image is checked whole at the end as without a list.
void TfrmMain::LoadChunkList(const std::string& url) {
    MPHttp->Chunks.reset();
    MPHttp->ChunksUrl.clear();
    MPHttp->ChunksSha256.clear();
    chunksVerified_ = false;
    const TItemEx* item = ItemFor(url);
    if (!item || item->chunks.empty()) return;
    // The address comes from the server: a local path would open whatever it names here.
    if (!IsWebAddress(item->chunks)) {
        AddLogLine("The chunk list " + item->chunks +
                   " cannot be used: it is no web address; the image is checked whole instead");
        return;
    }
    try {
        FetchedChunkList fetched = FetchChunkList(item->chunks, item->chunksSha256);
        MPHttp->Chunks = std::make_shared<const ChunkList>(std::move(fetched.list));
        MPHttp->ChunksUrl = item->chunks;
        MPHttp->ChunksSha256 = fetched.sha256;
    } catch (const ChunkListError& e) {
        AddLogLine(std::string(e.what()) + "; the image is checked whole instead");
    }
}

// The repair is told on the gauge by the transfer's watch; the window keeps the verdict.
void TfrmMain::OnChunks(const engine::ChunkFigures& f) { chunksVerified_ = f.verdictMs >= 0; }

}  // namespace vorlek::app
