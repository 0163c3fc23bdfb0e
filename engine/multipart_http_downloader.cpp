#include "multipart_http_downloader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "control_chars.h"
#include "digest.h"
#include "output_identity.h"
#include "paths.h"
#include "state_file.h"
#include "transfer_loop.h"
#include "web_address.h"

namespace vorlek::engine {

// The bridge of the events: the loop calls the TransferSink methods (on the I/O thread, or on
// the owner's thread while Resume builds the loop) and each posts a task through the executor
// that reaches the listener on the owner's thread. Holds the figures as of the last statistics
// event. Shared with queued tasks so that a task running after the downloader is gone does
// nothing.
struct MultipartHttpDownloader::Channel : TransferSink {
    Executor executor;
    DownloadListener* listener = nullptr;
    DownloadFigures figures;                                     // owner's thread only
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // owner's thread only
    std::weak_ptr<Channel> self;
    // Which transfer the events belong to. An event still queued when the owner has started
    // the next transfer is dropped: a late "paused" must not make the owner free the file the
    // new transfer writes into. The old run's thread is joined before the count moves on, so
    // every event it posted carries the old count.
    std::atomic<int> run{0};

    void Post(std::function<void(Channel&)> f) {
        executor([weak = self, f = std::move(f), posted = run.load()] {
            if (auto ch = weak.lock()) {
                if (*ch->alive && ch->run.load() == posted) f(*ch);
            }
        });
    }
    void Display(const std::string& msg) override {
        Post([msg](Channel& c) { c.listener->OnDisplay(msg); });
    }
    void Stats(const DownloadFigures& f) override {
        Post([f](Channel& c) {
            c.figures = f;
            c.listener->OnShowStats();
        });
    }
    void AddSegment(int64_t start, int64_t span, int64_t pos) override {
        Post([=](Channel& c) { c.listener->OnProgressAddSegment(start, span, pos); });
    }
    void SetSpan(int index, int64_t span) override {
        Post([=](Channel& c) { c.listener->OnProgressSetSpan(index, span); });
    }
    void Chunks(const ChunkFigures& f) override {
        Post([f](Channel& c) { c.listener->OnChunks(f); });
    }
    void SetPosition(int index, int64_t position) override {
        Post([=](Channel& c) { c.listener->OnProgressSetPosition(index, position); });
    }
    // The final event is remembered until it is delivered: an owner that destroys the
    // downloader while it is still queued gets it from the destructor instead of a false
    // "aborted". Set on the I/O thread before the post, read by the owner after the join.
    std::optional<TransferEnd> final;
    bool finalDelivered = false;  // owner's thread only

    void Done(const TransferEnd& end) override {
        final = end;
        Post([end](Channel& c) {
            c.finalDelivered = true;
            c.listener->OnTransferEnd(end);
        });
    }
    void NewRun() {
        figures = DownloadFigures();
        final.reset();
        finalDelivered = false;
        ++run;  // before the loop exists: it announces its parts as it is made
    }
};

MultipartHttpDownloader::MultipartHttpDownloader(Executor executor, DownloadListener* listener)
    : executor_(std::move(executor)),
      channel_(std::make_shared<Channel>()),
      running_(std::make_shared<std::atomic<bool>>(false)) {
    channel_->executor = executor_;
    channel_->listener = listener;
    channel_->self = channel_;
}

MultipartHttpDownloader::~MultipartHttpDownloader() {
    if (loop_) loop_->RequestStop(TransferLoop::Stop::Abort);
    const bool hadRun = loop_ != nullptr;
    JoinFinished();
    *channel_->alive = false;
    if (!channel_->listener || !hadRun) return;
    // Exactly one final event per transfer: the one the transfer ended with, when it ended
    // before the abort, else "aborted".
    if (channel_->final) {
        if (!channel_->finalDelivered) channel_->listener->OnTransferEnd(*channel_->final);
    } else {
        channel_->listener->OnTransferEnd(TransferEnd::Aborted());
    }
}

void MultipartHttpDownloader::JoinFinished() {
    if (thread_.joinable()) thread_.join();
    loop_.reset();
}

void MultipartHttpDownloader::Launch(std::unique_ptr<TransferLoop> loop) {
    loop_ = std::move(loop);
    loop_->FollowRateCap(maxSpeed_);
    running_->store(true);
    TransferLoop* l = loop_.get();
    auto running = running_;
    thread_ = std::thread([l, running] {
        l->Run();
        running->store(false);
    });
}

namespace {
// The state's mirrors first (they keep the validators learnt), then the owner's new ones.
// Addresses are compared in their normal form: "HTTP://M1:80/a" is "http://m1/a", and counting
// it twice would give one server two sources' share. Only http and https addresses with a
// host: any other libcurl refuses, and such a mirror would only fail again and again and give
// its failure as the transfer's reason. What is left out is said in `said`.
std::vector<MirrorState> MergeMirrors(const std::string& url, std::vector<MirrorState> known,
                                      const std::vector<std::string>& given,
                                      std::vector<std::string>& said) {
    for (const std::string& m : given) known.push_back({m, {}, {}});
    std::vector<MirrorState> out;
    std::vector<std::string> seen{NormalWebAddress(url)};
    std::vector<std::string> pastLimit;
    for (auto& m : known) {
        if (!IsMirrorAddress(m.url)) {
            // As the log shows it: a control character would break the line.
            said.push_back("The mirror " + ControlsReplaced(m.url, '?') +
                           " is left out: it is no http or https address with a host, or holds "
                           "control characters");
            continue;
        }
        const std::string normal = NormalWebAddress(m.url);
        if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
        seen.push_back(normal);
        if (out.size() == static_cast<size_t>(kMaxMirrors)) {
            pastLimit.push_back(m.url);
            continue;
        }
        out.push_back(std::move(m));
    }
    if (!pastLimit.empty()) {
        std::string list;
        for (const std::string& m : pastLimit) list += " " + m;
        said.push_back(std::to_string(pastLimit.size()) + " mirrors are left out: at most " +
                       std::to_string(kMaxMirrors) + " are used, the first given:" + list);
    }
    return out;
}

// The chunk list's name goes into the state file, from which a resume fetches the same list
// again. A name it cannot keep (a control character, or too long) would be left out there, and
// a resume would go on unchecked.
void CheckChunkListName(const std::shared_ptr<const ChunkList>& list, const std::string& name) {
    if (!list || name.empty() || StateFileKeeps(name)) return;
    throw std::invalid_argument("the chunk list " + ControlsReplaced(name.substr(0, 200), '?') +
                                " has a name the state file cannot keep (a control character, "
                                "or more than " +
                                std::to_string(kMaxStateValueBytes) + " bytes)");
}

void CheckPartCount(int n) {
    if (n < 2) throw std::invalid_argument("PartCount must be positive");
    if (n > MultipartHttpDownloader::kMaxPartCount)
        throw std::invalid_argument("PartCount must be at most " +
                                    std::to_string(MultipartHttpDownloader::kMaxPartCount));
}
}  // namespace

void MultipartHttpDownloader::Start() {
    CheckPartCount(PartCount);
    if (!FileStream) throw std::invalid_argument("TMultipartHttpDownloader.Start: No file stream");
    if (URL.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Start: No URL specified");
    // The address goes into request lines and the state file: a line break would forge both.
    if (HasControl(URL))
        throw std::invalid_argument(
            "TMultipartHttpDownloader.Start: the URL holds control "
            "characters");
    if (!StateFileKeeps(URL))
        throw std::invalid_argument("TMultipartHttpDownloader.Start: the URL is longer than " +
                                    std::to_string(kMaxStateValueBytes) + " bytes");
    CheckChunkListName(Chunks, ChunksUrl);
    if (running_->load())
        throw std::logic_error("TMultipartHttpDownloader.Start: a transfer is running");
    JoinFinished();
    // A state file left by an earlier download must never describe this new one.
    if (!StateFileName.empty()) {
        std::error_code ec;
        std::filesystem::remove(PathFromUtf8(StateFileName), ec);
    }
    channel_->NewRun();
    std::vector<std::string> said;
    std::vector<MirrorState> mirrors = MergeMirrors(URL, {}, Mirrors, said);
    for (const std::string& line : said) channel_->Display(line);
    auto loop = std::make_unique<TransferLoop>(URL, PartCount, FileStream,
                                               PathFromUtf8(StateFileName), channel_.get(), Tuning);
    if (Chunks) loop->UseChunkList(Chunks, ChunksUrl, ChunksSha256);
    loop->UseMirrors(std::move(mirrors));
    loop->ExpectLength(ExpectedLength);
    Launch(std::move(loop));
}

void MultipartHttpDownloader::Pause() {
    if (StateFileName.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Pause: No file name specified");
    if (!loop_) return;
    channel_->figures = loop_->RequestStop(TransferLoop::Stop::Pause);
    JoinFinished();
}

// The list a download started with is what its bytes on disk were checked against: a resume
// goes on only with that list, for that size. Another list, or none, would let bytes that no
// check has seen pass as done.
void MultipartHttpDownloader::CheckChunkList(const DownloadState& state) const {
    const std::string started = "the state file " + StateFileName + " was checked with the " +
                                "chunk list " + state.chunksUrl + " (SHA-256 " +
                                state.chunksSha256 + ")";
    if (!state.chunksSha256.empty() && !Chunks)
        throw StateFileError(started + ": it cannot be resumed without it");
    if (!state.chunksSha256.empty() && !vorlek::SameDigest(ChunksSha256, state.chunksSha256))
        throw StateFileError(started + ", not the list " + ChunksUrl + " (SHA-256 " + ChunksSha256 +
                             "); download it again");
    if (Chunks && Chunks->size != state.contentLength)
        throw StateFileError("the chunk list " + ChunksUrl + " is for " +
                             std::to_string(Chunks->size) + " bytes, not the " +
                             std::to_string(state.contentLength) + " bytes of the state file " +
                             StateFileName + "; download it again");
}

void MultipartHttpDownloader::Resume() {
    if (StateFileName.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Resume: No file name specified");
    CheckPartCount(PartCount);
    if (!FileStream) throw std::invalid_argument("TMultipartHttpDownloader.Resume: No file stream");
    CheckChunkListName(Chunks, ChunksUrl);
    if (running_->load())
        throw std::logic_error("TMultipartHttpDownloader.Resume: a transfer is running");
    JoinFinished();
    DownloadState state = ReadStateFile(PathFromUtf8(StateFileName));
    if (ExpectedLength >= 0 && state.contentLength != ExpectedLength)
        throw StateFileError("the state file " + StateFileName + " describes a file of " +
                             std::to_string(state.contentLength) + " bytes, not the " +
                             std::to_string(ExpectedLength) +
                             " bytes it must have; download it again");
    int64_t needed = 0;
    for (const auto& p : state.parts)
        if (p.dataCount > 0) needed = std::max(needed, p.startOffset + p.dataCount);
    if (FileStream->Size() < needed)
        throw StateFileError("the partial file " + Utf8Of(FileStream->path()) +
                             " is shorter than the state file " + StateFileName +
                             " says; download it again");
    CheckChunkList(state);
    CheckOutput(state, *FileStream, StateFileName, !Chunks);
    URL = state.url;
    std::vector<std::string> said;
    state.mirrors = MergeMirrors(URL, std::move(state.mirrors), Mirrors, said);
    int64_t received = 0;
    for (const auto& p : state.parts) received += p.dataCount;
    channel_->NewRun();
    for (const std::string& line : said) channel_->Display(line);
    channel_->figures =
        DownloadFigures{state.contentLength, received, 0, 0,
                        state.contentLength > 0 ? received * 100.0 / state.contentLength : 0};
    auto loop = std::make_unique<TransferLoop>(std::move(state), PartCount, FileStream,
                                               PathFromUtf8(StateFileName), channel_.get(), Tuning);
    if (Chunks) loop->UseChunkList(Chunks, ChunksUrl, ChunksSha256);
    Launch(std::move(loop));
}

int64_t MultipartHttpDownloader::ContentLength() const { return channel_->figures.contentLength; }
int64_t MultipartHttpDownloader::ReceivedBytes() const { return channel_->figures.receivedBytes; }
double MultipartHttpDownloader::ElapsedMs() const { return channel_->figures.elapsedMs; }
double MultipartHttpDownloader::Speed() const { return channel_->figures.speed; }
double MultipartHttpDownloader::Percent() const { return channel_->figures.percent; }

}  // namespace vorlek::engine
