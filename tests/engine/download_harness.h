// Runs one MultipartHttpDownloader in a test: its executor is a queue the test drains, and a
// listener records every event in order.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_queue.h"
#include "multipart_http_downloader.h"
#include "temp_dir.h"

namespace vorlek::test {

struct RecordingListener : engine::DownloadListener {
    std::vector<std::string> events;  // "stats", "segment", "span", "position", "display", "done"
    std::vector<std::string> displays;
    std::vector<engine::DownloadFigures> stats;
    struct Segment {
        int64_t start, span, pos;
    };
    std::vector<Segment> segments;
    std::optional<std::pair<int, std::string>> done;
    int doneCount = 0;
    engine::MultipartHttpDownloader* downloader = nullptr;
    bool badIndex = false;
    std::vector<int64_t> lastPosition;
    /// Whenever the figures or the end were reported with a known length, the segments
    /// covered the file exactly once; set when they did not.
    std::optional<std::string> coverageBroken;

    // The segments with a span, in file order, must tile [0, length).
    void CheckCoverage(const char* when) {
        const int64_t length = downloader ? downloader->ContentLength() : 0;
        if (length <= 0 || segments.empty() || coverageBroken) return;
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const auto& s : segments)
            if (s.span > 0) spans.emplace_back(s.start, s.span);
        std::sort(spans.begin(), spans.end());
        int64_t next = 0;
        for (const auto& [start, span] : spans) {
            if (start != next) break;
            next = start + span;
        }
        if (next != length)
            coverageBroken = std::string(when) + ": segments reach " + std::to_string(next) +
                             " of " + std::to_string(length);
    }

    void OnDisplay(const std::string& m) override {
        events.push_back("display");
        displays.push_back(m);
    }
    void OnShowStats() override {
        events.push_back("stats");
        stats.push_back({downloader->ContentLength(), downloader->ReceivedBytes(),
                         downloader->ElapsedMs(), downloader->Speed(), downloader->Percent()});
        CheckCoverage("statistics");
    }
    void OnProgressSetSpan(int index, int64_t span) override {
        events.push_back("span");
        if (index < 0 || index >= static_cast<int>(segments.size())) {
            badIndex = true;
            return;
        }
        segments[index].span = span;
        lastPosition[index] = std::min(lastPosition[index], segments[index].start + span);
    }
    /// True when some display line holds `what`.
    bool Said(const std::string& what) const {
        return std::any_of(displays.begin(), displays.end(),
                           [&](const std::string& d) { return d.find(what) != std::string::npos; });
    }
    /// True when every segment is filled to its end.
    bool AllSegmentsFull() const {
        for (size_t i = 0; i < segments.size(); ++i)
            if (lastPosition[i] != segments[i].start + segments[i].span) return false;
        return !segments.empty();
    }
    void OnProgressAddSegment(int64_t s, int64_t span, int64_t pos) override {
        events.push_back("segment");
        segments.push_back({s, span, pos});
        lastPosition.push_back(pos);
    }
    void OnProgressSetPosition(int index, int64_t pos) override {
        events.push_back("position");
        if (index < 0 || index >= static_cast<int>(segments.size()))
            badIndex = true;
        else
            lastPosition[index] = pos;
    }
    void OnRequestDone(int code, const std::string& reason) override {
        events.push_back("done");
        done = {code, reason};
        ++doneCount;
        CheckCoverage("the end");
    }
};

struct DownloadHarness {
    TempDir dir;
    engine::EventQueue queue;
    RecordingListener listener;
    std::unique_ptr<engine::OutputFile> file;
    std::unique_ptr<engine::MultipartHttpDownloader> d;

    std::filesystem::path Output() const { return dir / "windows.gho.tmp"; }
    std::filesystem::path State() const { return dir / "windows.gho.Status"; }

    explicit DownloadHarness(engine::TransferTuning tuning = {}) : tuning_(tuning) {
        NewDownloader();
    }
    void NewDownloader() {
        d = std::make_unique<engine::MultipartHttpDownloader>(queue.executor(), &listener);
        listener.downloader = d.get();
        d->StateFileName = State().string();
        d->PartCount = 20;
        d->Tuning = tuning_;
    }
    void Start(const std::string& url) {
        file.reset();  // Windows lets one handle at a time write the file
        file = std::make_unique<engine::OutputFile>(Output(), engine::OutputFile::Mode::Create);
        d->FileStream = file.get();
        d->URL = url;
        d->Start();
    }
    void Resume() {
        listener.done.reset();
        file.reset();
        file =
            std::make_unique<engine::OutputFile>(Output(), engine::OutputFile::Mode::OpenExisting);
        d->FileStream = file.get();
        d->Resume();
    }
    void Pause() {
        d->Pause();
        file.reset();
    }
    /// Drains events until the transfer ends; the result code, or -1 on time-out.
    int WaitDone(std::chrono::seconds timeout = std::chrono::seconds(90)) {
        queue.RunUntil([&] { return listener.done.has_value(); }, timeout);
        return listener.done ? listener.done->first : -1;
    }
    /// Drains events until at least `bytes` are reported received.
    /// (Reported once a second, with the statistics.)
    bool WaitReceived(int64_t bytes, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return queue.RunUntil(
                   [&] { return d->ReceivedBytes() >= bytes || listener.done.has_value(); },
                   timeout) &&
               !listener.done;
    }

  private:
    engine::TransferTuning tuning_;
};

}  // namespace vorlek::test
