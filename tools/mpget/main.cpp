// mpget: the multi-part downloader on the command line.
//   mpget [--parts N] [--state FILE] [--pause-after SECONDS] [--chunks FILE_OR_URL]
//         [--sha256 HEX] [--limit-rate RATE] [--limit-rate-after SECONDS RATE]
//         [--mirror URL]... URL OUTPUT
//   mpget --resume STATE [--chunks FILE_OR_URL] [--sha256 HEX] [--limit-rate RATE] OUTPUT
// With a chunk list (given, or named by the state file on --resume) every chunk is checked as
// it lands; with either check the last line says what the checks found:
//   chunks: C checked, B bad, R fetched again; verdict T ms after the last byte
// RATE: bytes per second over all parts, with K (1024) or M (1048576) after it; 0 is no cap.
// Exit codes: 0 done, 1 failed, 2 usage, 3 paused by --pause-after, 130 paused (or, before
// the transfer began, ended) by a signal.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "chunk_list_source.h"
#include "digest.h"
#include "event_queue.h"
#include "multipart_http_downloader.h"
#include "transfer_end.h"

using namespace vorlek::engine;

namespace {

std::atomic<bool> gSignalled{false};
void OnSignal(int) { gSignalled = true; }

int Usage() {
    std::cerr
        << "usage: mpget [--parts N (2-64)] [--state FILE] [--pause-after SECONDS]\n"
           "             [--chunks FILE_OR_URL] [--sha256 HEX] [--limit-rate RATE]\n"
           "             [--limit-rate-after SECONDS RATE] [--mirror URL]... URL OUTPUT\n"
           "       mpget --resume STATE [--chunks FILE_OR_URL] [--sha256 HEX]\n"
           "             [--limit-rate RATE] OUTPUT\n"
           "RATE: bytes per second over all parts; K = 1024, M = 1048576 (--limit-rate 2M);\n"
           "0 is no cap. --limit-rate-after changes the cap that many seconds after the start.\n"
           "--mirror: a further address of the same file (repeatable); a resume also uses the\n"
           "mirrors its state file names.\n";
    return 2;
}

// "2097152", "512K", "2M": whole bytes per second. Anything else (a fraction, another suffix,
// a sign, a value past 64 bits) is no rate.
int64_t ParseRate(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    const std::string suffix = text.substr(digits);
    int64_t unit = 1;
    if (suffix == "K" || suffix == "k")
        unit = 1024;
    else if (suffix == "M" || suffix == "m")
        unit = 1048576;
    else if (!suffix.empty())
        throw std::invalid_argument(text);
    if (digits == 0 || digits > 18) throw std::invalid_argument(text);
    const int64_t n = std::stoll(text.substr(0, digits));
    if (n > std::numeric_limits<int64_t>::max() / unit) throw std::invalid_argument(text);
    return n * unit;
}

// A time in seconds from now: a finite number, not below zero. "nan" and "inf" read as numbers
// but would never come, and the option would be ignored without a word.
double ParseSeconds(const std::string& text) {
    size_t used = 0;
    const double s = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(s) || s < 0) throw std::invalid_argument(text);
    return s;
}

class Progress : public DownloadListener {
  public:
    explicit Progress(MultipartHttpDownloader*& d) : d_(d) {}
    void OnShowStats() override {
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(900)) return;
        last_ = now;
        Print();
    }
    void OnDisplay(const std::string& msg) override { std::cerr << msg << "\n"; }
    void OnTransferEnd(const TransferEnd& end) override {
        done = end;
        doneAt = std::chrono::steady_clock::now();
    }
    void OnChunks(const ChunkFigures& f) override { chunks = f; }
    void Print() {
        std::fprintf(stderr, "%6.1f%%  %.2f/%.2f MB  %.2f MB/s\n", d_->Percent(),
                     d_->ReceivedBytes() / 1048576.0, d_->ContentLength() / 1048576.0,
                     d_->Speed() / 8.0 / 1000.0);
    }
    std::optional<TransferEnd> done;
    std::chrono::steady_clock::time_point doneAt;
    std::optional<ChunkFigures> chunks;

  private:
    MultipartHttpDownloader*& d_;
    std::chrono::steady_clock::time_point last_{};
};

// The chunk list given on the command line, else the one the state file names.
void LoadChunks(MultipartHttpDownloader& d, const std::string& given, const std::string& state) {
    std::string source = given, digest;
    if (source.empty() && !state.empty()) {
        const DownloadState s = ReadStateFile(state);
        source = s.chunksUrl;
        digest = s.chunksSha256;
    }
    if (source.empty()) return;
    try {
        vorlek::FetchedChunkList fetched = vorlek::FetchChunkList(source, digest, &gSignalled);
        d.Chunks = std::make_shared<const vorlek::ChunkList>(std::move(fetched.list));
        d.ChunksUrl = source;
        d.ChunksSha256 = fetched.sha256;
    } catch (const vorlek::ChunkListError& e) {
        if (!given.empty()) throw;
        // The bytes on disk were checked against this list: without it a resume would pass
        // whatever the server now sends as checked.
        throw vorlek::ChunkListError(std::string(e.what()) +
                                     "; the download started with it and is not resumed "
                                     "without it (its state is kept)");
    }
}

void PrintVerdict(const ChunkFigures& f) {
    std::cout << "chunks: " << f.checked << " checked, " << f.bad << " bad, " << f.fetchedAgain
              << " fetched again; verdict " << std::max<int64_t>(f.verdictMs, 0)
              << " ms after the last byte\n";
}

// The whole-file check; false (said) when the file is not the one asked for.
bool WholeFileMatches(const std::string& output, const std::string& sha256, ChunkFigures& f,
                      std::chrono::steady_clock::time_point lastByte) {
    const std::string got = vorlek::Sha256OfFile(output);
    if (f.verdictMs < 0)
        f.verdictMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - lastByte)
                          .count();
    if (vorlek::SameDigest(got, sha256)) return true;
    std::cerr << "mpget: failed: the SHA-256 of " << output << " is " << got << ", not " << sha256
              << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreFileSizeSignal();  // a file-size limit is a write failure, reported, not a death
    int parts = 20;
    std::string state, url, output, resume, chunks, sha256;
    double pauseAfter = -1;
    int64_t rate = 0, laterRate = -1;
    double rateAfter = -1;
    std::vector<std::string> pos, mirrors;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&] {
                if (i + 1 >= argc) throw std::invalid_argument(a);
                return std::string(argv[++i]);
            };
            if (a == "--parts")
                parts = std::stoi(next());
            else if (a == "--state")
                state = next();
            else if (a == "--pause-after")
                pauseAfter = ParseSeconds(next());
            else if (a == "--limit-rate")
                rate = ParseRate(next());
            else if (a == "--limit-rate-after") {
                rateAfter = ParseSeconds(next());
                laterRate = ParseRate(next());
            } else if (a == "--resume")
                resume = next();
            else if (a == "--chunks")
                chunks = next();
            else if (a == "--mirror")
                mirrors.push_back(next());
            else if (a == "--sha256")
                sha256 = next();
            else if (a.rfind("--", 0) == 0)
                return Usage();
            else
                pos.push_back(a);
        }
    } catch (const std::exception&) {
        return Usage();
    }
    if (resume.empty() ? pos.size() != 2 : pos.size() != 1) return Usage();
    if (parts < 2 || parts > MultipartHttpDownloader::kMaxPartCount) return Usage();
    output = pos.back();
    if (resume.empty()) {
        url = pos[0];
        if (state.empty()) state = output + ".Status";
    } else {
        state = resume;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    EventQueue queue;
    MultipartHttpDownloader* dp = nullptr;
    Progress progress(dp);
    try {
        OutputFile file(output,
                        resume.empty() ? OutputFile::Mode::Create : OutputFile::Mode::OpenExisting);
        MultipartHttpDownloader d(queue.executor(), &progress);
        dp = &d;
        d.StateFileName = state;
        d.PartCount = parts;
        d.FileStream = &file;
        LoadChunks(d, chunks, resume.empty() ? std::string() : state);
        d.SetMaxSpeed(rate);
        d.Mirrors = mirrors;
        if (resume.empty()) {
            d.URL = url;
            d.Start();
        } else {
            d.Resume();
        }
        auto started = std::chrono::steady_clock::now();
        int pausedExit = 0;
        while (!progress.done) {
            queue.RunUntil([&] { return progress.done.has_value(); },
                           std::chrono::milliseconds(100));
            if (progress.done) break;
            const auto running = std::chrono::steady_clock::now() - started;
            if (laterRate >= 0 && running >= std::chrono::duration<double>(rateAfter)) {
                d.SetMaxSpeed(laterRate);
                laterRate = -1;
            }
            bool timeUp = pauseAfter >= 0 && std::chrono::steady_clock::now() - started >=
                                                 std::chrono::duration<double>(pauseAfter);
            if (gSignalled || timeUp) {
                pausedExit = gSignalled ? 130 : 3;
                d.Pause();
                queue.RunUntil([&] { return progress.done.has_value(); }, std::chrono::seconds(30));
                break;
            }
        }
        progress.Print();
        if (!progress.done) {
            std::cerr << "mpget: the transfer did not end\n";
            return 1;
        }
        const TransferEnd& end = *progress.done;
        const bool checks = d.Chunks || !sha256.empty();
        ChunkFigures figures = progress.chunks.value_or(ChunkFigures{});
        switch (end.What()) {
            case TransferEnd::Kind::Paused:
                std::cerr << "paused; resume with: mpget --resume " << state << " " << output
                          << "\n";
                return pausedExit ? pausedExit : 3;
            case TransferEnd::Kind::Done: {
                const bool whole =
                    sha256.empty() || WholeFileMatches(output, sha256, figures, progress.doneAt);
                if (checks) PrintVerdict(figures);
                return whole ? 0 : 1;
            }
            default:
                if (checks) PrintVerdict(figures);
                // The number is the one OnRequestDone carries, for scripts that read it.
                std::cerr << "mpget: failed: " << end.Code() << " " << end.Reason() << "\n";
                return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "mpget: " << e.what() << "\n";
        return gSignalled ? 130 : 1;
    }
}
