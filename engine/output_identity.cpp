/*
 * Ties a state file to its partial image: StampOutput records the size and a sample of the first
 * done bytes, and CheckOutput compares both at resume, throwing StateFileError with the reason.
 */
#include "output_identity.h"

#include <algorithm>

#include "digest.h"
#include "paths.h"

namespace vorlek::engine {
namespace {

constexpr int64_t kSampleBytes = 4096;

// "first-last:sha256" of the first done bytes; empty when nothing is done.
std::string Sample(const DownloadState& s, const OutputFile& file) {
    // The sample comes from the lowest-starting part with done bytes; parts with dataCount 0 are
    // skipped.
    const PartState* first = nullptr;
    for (const auto& p : s.parts)
        if (p.dataCount > 0 && (!first || p.startOffset < first->startOffset)) first = &p;
    if (!first) return {};
    std::string bytes(static_cast<size_t>(std::min(first->dataCount, kSampleBytes)), '\0');
    // Resizing to the count read keeps the hash to bytes the file has; start 8192 with 4096 read
    // gives "8192-12287:…".
    bytes.resize(file.ReadAt(first->startOffset, bytes.data(), bytes.size()));
    const int64_t last = first->startOffset + static_cast<int64_t>(bytes.size()) - 1;
    return std::to_string(first->startOffset) + "-" + std::to_string(last) + ":" + Sha256Hex(bytes);
}

}  // namespace

void StampOutput(DownloadState& s, const OutputFile& file) {
    s.outputSize = file.Size();
    s.outputSample = Sample(s, file);
}

void CheckOutput(const DownloadState& s, const OutputFile& file, const std::string& stateName,
                 bool sample) {
    std::string why;
    // A negative saved size means none was kept, so the size check is skipped.
    if (s.outputSize >= 0 && file.Size() != s.outputSize)
        why = "it is " + std::to_string(file.Size()) + " bytes long, not " +
              std::to_string(s.outputSize);
    else if (sample && !s.outputSample.empty() && Sample(s, file) != s.outputSample)
        why = "its first downloaded bytes differ";
    if (why.empty()) return;
    throw StateFileError("the partial file " + Utf8Of(file.path()) +
                         " is not the one the state file " + stateName + " belongs to (" + why +
                         "); download it again");
}

}  // namespace vorlek::engine
