#include "multipart_http_downloader.h"

#include <algorithm>
#include <filesystem>

#include "state_file.h"
#include "transfer_loop.h"

namespace vorlek::engine {

// Owner-thread side of the events: the listener and the figures as of the last statistics
// event. Shared with queued tasks so that a task running after the downloader is gone does
// nothing.
struct MultipartHttpDownloader::Channel : TransferSink {
    Executor executor;
    DownloadListener* listener = nullptr;
    DownloadFigures figures;  // owner's thread only
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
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
    void SetPosition(int index, int64_t position) override {
        Post([=](Channel& c) { c.listener->OnProgressSetPosition(index, position); });
    }
    void Done(int code, const std::string& reason) override {
        Post([code, reason](Channel& c) { c.listener->OnRequestDone(code, reason); });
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
    bool wasRunning = running_->load();
    if (loop_) loop_->RequestStop(TransferLoop::Stop::Abort);
    JoinFinished();
    *channel_->alive = false;
    if (wasRunning && channel_->listener)
        channel_->listener->OnRequestDone(503, "Transfert aborted");
}

void MultipartHttpDownloader::JoinFinished() {
    if (thread_.joinable()) thread_.join();
    loop_.reset();
}

void MultipartHttpDownloader::Launch(std::unique_ptr<TransferLoop> loop) {
    loop_ = std::move(loop);
    running_->store(true);
    TransferLoop* l = loop_.get();
    auto running = running_;
    thread_ = std::thread([l, running] {
        l->Run();
        running->store(false);
    });
}

void MultipartHttpDownloader::Start() {
    if (PartCount < 2) throw std::invalid_argument("PartCount must be positive");
    if (!FileStream) throw std::invalid_argument("TMultipartHttpDownloader.Start: No file stream");
    if (URL.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Start: No URL specified");
    if (running_->load())
        throw std::logic_error("TMultipartHttpDownloader.Start: a transfer is running");
    JoinFinished();
    // A state file left by an earlier download must never describe this new one.
    if (!StateFileName.empty()) {
        std::error_code ec;
        std::filesystem::remove(StateFileName, ec);
    }
    channel_->figures = DownloadFigures();
    ++channel_->run;  // before the loop exists: it announces its parts as it is made
    Launch(
        std::make_unique<TransferLoop>(URL, PartCount, FileStream, StateFileName, channel_.get()));
}

void MultipartHttpDownloader::Pause() {
    if (StateFileName.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Pause: No file name specified");
    if (!loop_) return;
    channel_->figures = loop_->RequestStop(TransferLoop::Stop::Pause);
    JoinFinished();
}

void MultipartHttpDownloader::Resume() {
    if (StateFileName.empty())
        throw std::invalid_argument("TMultipartHttpDownloader.Resume: No file name specified");
    if (PartCount < 2) throw std::invalid_argument("PartCount must be positive");
    if (!FileStream) throw std::invalid_argument("TMultipartHttpDownloader.Resume: No file stream");
    if (running_->load())
        throw std::logic_error("TMultipartHttpDownloader.Resume: a transfer is running");
    JoinFinished();
    DownloadState state = ReadStateFile(StateFileName);
    int64_t needed = 0;
    for (const auto& p : state.parts)
        if (p.dataCount > 0) needed = std::max(needed, p.startOffset + p.dataCount);
    if (FileStream->Size() < needed)
        throw StateFileError("the partial file " + FileStream->path().string() +
                             " is shorter than the state file " + StateFileName +
                             " says; download it again");
    URL = state.url;
    int64_t received = 0;
    for (const auto& p : state.parts) received += p.dataCount;
    channel_->figures =
        DownloadFigures{state.contentLength, received, 0, 0,
                        state.contentLength > 0 ? received * 100.0 / state.contentLength : 0};
    ++channel_->run;  // before the loop exists: it announces its parts as it is made
    Launch(std::make_unique<TransferLoop>(std::move(state), PartCount, FileStream, StateFileName,
                                          channel_.get()));
}

int64_t MultipartHttpDownloader::ContentLength() const { return channel_->figures.contentLength; }
int64_t MultipartHttpDownloader::ReceivedBytes() const { return channel_->figures.receivedBytes; }
double MultipartHttpDownloader::ElapsedMs() const { return channel_->figures.elapsedMs; }
double MultipartHttpDownloader::Speed() const { return channel_->figures.speed; }
double MultipartHttpDownloader::Percent() const { return channel_->figures.percent; }

}  // namespace vorlek::engine
