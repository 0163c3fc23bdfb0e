// The checks of a chunk list: which chunks are whole on disk, handing them to the checker, and
// what a bad one costs (its range marked not done and fetched again, the transfer failed when
// the same chunk keeps coming back wrong). On the I/O thread, outside callbacks, except
// RestartChunks.
#include <algorithm>
#include <cerrno>

#include "transfer_loop_impl.h"

namespace vorlek::engine {

// Takes the list once the file's length is known. The first answer is held to the list's size
// (RequiredLength) and a resume to the state's, so a list for another size is a fault here:
// it says the file is another one, and nothing of it may pass unchecked.
void TransferLoop::Impl::AdoptChunks() {
    if (!chunks || !marks.empty()) return;
    if (chunks->size != state.contentLength) {
        fatal = TransferEnd::WrongLength(
            "the chunk list " + state.chunksUrl + " is for " + std::to_string(chunks->size) +
            " bytes, not the " + std::to_string(state.contentLength) + " bytes of the file");
        return;
    }
    marks.assign(static_cast<size_t>(chunks->Count()), ChunkMark{});
    chunkFigures.count = chunks->Count();
    checker = std::make_unique<ChunkChecker>(file, [m = multi] { curl_multi_wakeup(m); });
    ReportChunks();
}

bool TransferLoop::Impl::ChunksGood() const {
    if (!chunks) return true;
    if (marks.empty()) return false;
    return std::all_of(marks.begin(), marks.end(),
                       [](const ChunkMark& m) { return m.state == ChunkMark::State::Good; });
}

// Hands every waiting chunk whose bytes are all on disk to the checker. The ranges not yet
// written and the chunks are both walked in file order.
void TransferLoop::Impl::ScanChunks() {
    std::vector<std::pair<int64_t, int64_t>> missing;
    for (const auto& p : sched.parts)
        if (p->Pos() <= p->end) missing.emplace_back(p->Pos(), p->end);
    std::sort(missing.begin(), missing.end());
    size_t m = 0;
    for (int64_t i = 0; i < chunks->Count(); ++i) {
        ChunkMark& mark = marks[static_cast<size_t>(i)];
        const int64_t first = chunks->First(i), last = chunks->Last(i);
        while (m < missing.size() && missing[m].second < first) ++m;
        if (mark.state != ChunkMark::State::Waiting) continue;
        if (m < missing.size() && missing[m].first <= last) continue;
        mark.state = ChunkMark::State::Checking;
        checker->Submit({i, mark.generation, first, last, chunks->digests[static_cast<size_t>(i)]});
    }
}

void TransferLoop::Impl::WatchChunks() {
    if (!chunks || !lengthKnown) return;
    AdoptChunks();
    if (!chunks) return;
    const bool partsDone = sched.PartsComplete();
    if (partsDone && !lastByteAt) lastByteAt = Clock::now();
    if (!partsDone) lastByteAt.reset();
    const auto now = Clock::now();
    if (partsDone || now - lastChunkScan >= std::chrono::milliseconds(20)) {
        lastChunkScan = now;
        ScanChunks();
    }
    // Runs on every turn of the loop: the figures are counted again only when a check ended.
    const auto results = checker->Take();
    for (const auto& r : results) {
        ChunkChecked(r);
        if (fatal) return;
    }
    if (!badChunks.empty()) RepairBadChunks();
    if (!results.empty()) ReportChunks();
}

// A bad chunk is fetched again once no request runs over its part: a request still writing
// past it would have to stop, and a server sends on for a while after it is told to (its
// socket buffers), which would cost more than the wait. A whole-file stream never stops.
void TransferLoop::Impl::RepairBadChunks() {
    const std::vector<int64_t> pending = std::move(badChunks);
    badChunks.clear();
    for (int64_t index : pending) {
        const int64_t first = chunks->First(index), last = chunks->Last(index);
        const bool busy =
            !stream && std::any_of(sched.parts.begin(), sched.parts.end(), [&](const auto& p) {
                return p->Running() && p->start <= last && p->end >= first;
            });
        if (busy) {
            badChunks.push_back(index);
            continue;
        }
        ChunkMark& mark = marks[static_cast<size_t>(index)];
        mark.state = ChunkMark::State::Waiting;
        ++chunkFigures.fetchedAgain;
        if (stream) {  // every chunk is written again from byte 0
            Carve(first, last);
            return;
        }
        Carve(first, last)->pinned = mark.pin;
    }
}

void TransferLoop::Impl::ChunkChecked(const ChunkChecker::Result& r) {
    ChunkMark& mark = marks[static_cast<size_t>(r.index)];
    if (r.generation != mark.generation) return;  // its bytes are being written again
    const std::string name = "chunk " + std::to_string(r.index);
    if (!r.error.empty()) {
        fatal =
            TransferEnd::DiskError(EIO, "Cannot read " + name + " back to check it: " + r.error);
        return;
    }
    ++chunkFigures.checked;
    if (r.match) {
        mark.state = ChunkMark::State::Good;
        return;
    }
    ++chunkFigures.bad;
    const uint32_t from = mark.from;
    mark.from = 0;
    mark.pin = -1;
    if (Parallel() && from != 0) {
        // Only bytes from one source prove that source wrong; a chunk written by several is
        // fetched again from one of them, and what that shows decides. A source proven wrong
        // goes, and the chunk's failure is not counted against the file.
        const bool single = (from & (from - 1)) == 0;
        int lowest = 0;
        while (!(from & (1u << lowest))) ++lowest;
        if (single && sched.CanDrop(lowest)) {
            DropSource(lowest, "its bytes of " + name + " do not match the chunk list");
        } else if (!single) {
            for (int i = 0; i < static_cast<int>(sched.sources.size()) && mark.pin < 0; ++i)
                if ((from & (1u << i)) && !sched.sources[static_cast<size_t>(i)].dropped)
                    mark.pin = i;
        }
        if (!single || sched.sources[static_cast<size_t>(lowest)].dropped) {
            sink->Display("The bytes " + std::to_string(chunks->First(r.index)) + "-" +
                          std::to_string(chunks->Last(r.index)) + " of " + name +
                          " do not match its list; fetching them again" +
                          (mark.pin >= 0
                               ? " from " + sched.sources[static_cast<size_t>(mark.pin)].url
                               : std::string()));
            ++mark.generation;
            mark.state = ChunkMark::State::Bad;
            badChunks.push_back(r.index);
            return;
        }
    }
    if (++mark.failures >= kChunkTries) {
        fatal = TransferEnd::ChunkMismatch(name + " does not match its list after " +
                                           std::to_string(mark.failures) +
                                           " tries: the server is serving another file");
        return;
    }
    sink->Display("The bytes " + std::to_string(chunks->First(r.index)) + "-" +
                  std::to_string(chunks->Last(r.index)) + " of " + name +
                  " do not match its list; fetching them again");
    ++mark.generation;
    mark.state = ChunkMark::State::Bad;
    badChunks.push_back(r.index);
}

// Makes bytes first..last one part with nothing done. The parts around it keep what they have
// on either side; a request that was writing past the range stops, and the rest of its part
// goes on from where it stood in a part of its own. The segments still cover the file once.
Part* TransferLoop::Impl::Carve(int64_t first, int64_t last) {
    if (stream) {  // one connection carries the whole file from byte 0: it starts over
        CloseRequest(multi, *stream);
        stream->received = stream->reached = 0;
        RestartChunks();
        reschedule = true;
        return stream;
    }
    std::vector<Part*> over;
    for (auto& p : sched.parts)
        if (p->end >= p->start && p->start <= last && p->end >= first) over.push_back(p.get());
    std::string url = sched.sources[0].target;
    int source = 0;
    for (Part* p : over) {
        url = p->url;
        source = p->source;
        const int64_t oldEnd = p->end, oldPos = p->Pos();
        CloseRequest(multi, *p);
        if (oldEnd > last)
            sched.AddPart(last + 1, oldEnd,
                          std::clamp<int64_t>(oldPos - (last + 1), 0, oldEnd - last), p->url,
                          p->source);
        if (p->start < first) {
            p->received = std::min(p->received, first - p->start);
            sched.SetEnd(p, first - 1);
        } else {
            p->received = 0;
            sched.SetEnd(p, p->start - 1);
        }
        p->reached = p->Pos();
    }
    Part* carved = sched.AddPart(first, last, 0, url, source);
    reschedule = true;
    return carved;
}

// Notes which source wrote into which chunks, so that a bad chunk can be laid at the door of
// the source its bytes came from. Bytes written into a chunk already checked (or being
// checked) replace what the check saw: a whole-file stream that starts over from byte 0 sends
// them again, and nothing says they are the same, so the chunk is checked again.
void TransferLoop::Impl::MarkWritten(int64_t at, int64_t len, int source) {
    if (marks.empty() || len <= 0) return;
    for (int64_t i = at / chunks->chunkSize; i <= (at + len - 1) / chunks->chunkSize; ++i) {
        ChunkMark& mark = marks[static_cast<size_t>(i)];
        if (Parallel()) mark.from |= 1u << source;
        if (mark.state == ChunkMark::State::Good || mark.state == ChunkMark::State::Checking) {
            ++mark.generation;
            mark.state = ChunkMark::State::Waiting;
        }
    }
}

// Every chunk is to be written again (the whole-file stream starts over from byte 0).
void TransferLoop::Impl::RestartChunks() {
    badChunks.clear();
    for (auto& m : marks) {
        ++m.generation;
        m.state = ChunkMark::State::Waiting;
        m.from = 0;
    }
}

void TransferLoop::Impl::ReportChunks() {
    int64_t repairing = 0;
    for (const auto& m : marks) repairing += m.failures > 0 && m.state != ChunkMark::State::Good;
    chunkFigures.repairing = repairing;
    if (chunkFigures == shownChunkFigures) return;
    shownChunkFigures = chunkFigures;
    sink->Chunks(chunkFigures);
}

}  // namespace vorlek::engine
