// Before a download without validators continues, a few ranges already on disk are fetched
// again and compared: the only way to notice that the file changed on the server.
#pragma once

#include <cstdint>
#include <vector>

#include "answer_check.h"
#include "state_file.h"

namespace vorlek::engine {

/// Up to three ranges of at most `sampleBytes` inside the parts' done regions: at the start,
/// the middle and the end of what is done. None when nothing is done yet.
std::vector<RangeAsk> SampleRanges(const std::vector<PartState>& parts, int64_t sampleBytes);

}  // namespace vorlek::engine
