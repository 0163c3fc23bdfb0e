// The loop's side of a chunk list's repairs (chunk_tracker.h holds the checks): a bad chunk's
// bytes become a part of their own, fetched again. On the I/O thread, outside callbacks.
#include <algorithm>

#include "transfer_loop_impl.h"

namespace vorlek::engine {

bool TransferLoop::Impl::FetchAgain(int64_t first, int64_t last, int pin) {
    if (stream) {  // every chunk is written again from byte 0
        Carve(first, last);
        return false;
    }
    Carve(first, last)->pinned = pin;
    return true;
}

// Makes bytes first..last one part with nothing done. The parts around it keep what they have
// on either side; a request that was writing past the range stops, and the rest of its part
// goes on from where it stood in a part of its own. The segments still cover the file once.
Part* TransferLoop::Impl::Carve(int64_t first, int64_t last) {
    if (stream) {  // one connection carries the whole file from byte 0: it starts over
        CloseRequest(multi, *stream);
        stream->received = stream->reached = 0;
        chunks->RestartAll();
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

}  // namespace vorlek::engine
