// The resume check of a download without validators: a few ranges already on disk are fetched
// again and compared, the only way to notice that the file changed on the server (the ranges
// themselves: resume_check.h). This owns the samples' requests and their bytes, what those
// prove, and the limits that keep a slow or silent server from holding the resume up for ever;
// sending, stopping and counting a request's failure are the loop's, asked through Mediator.
// On the I/O thread, outside callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "part_request.h"
#include "state_file.h"
#include "transfer_end.h"
#include "transfer_sink.h"

namespace vorlek::engine {

class ResumeSamples {
  public:
    /// What the samples ask of the transfer loop that owns them.
    class Mediator {
      public:
        virtual ~Mediator() = default;
        /// Sends the sample's request for its range.
        virtual void AskSample(Part& s) = 0;
        /// Stops the sample's request, if one runs.
        virtual void CloseSample(Part& s) = 0;
        /// Counts the failure of a sample whose request was stopped, to be asked again at
        /// once, as a part's failure counts. True when it ends the transfer.
        virtual bool RetrySample(Part& s, const TransferEnd& failure) = 0;
        /// Why a running sample has stalled by the parts' stall rule; nothing when it has not.
        virtual std::optional<std::string> SampleStall(const Part& s,
                                                       Clock::time_point now) const = 0;
    };

    struct Limits {
        int64_t sampleBytes = 64 << 10;               ///< bytes fetched again per sample
        std::chrono::milliseconds stallTime{3000};    ///< flow before the speed floor applies
        double speedFloor = 4096;                     ///< bytes per second a sample must keep
        std::chrono::milliseconds checkLimit{40000};  ///< for the whole check
    };

    ResumeSamples(TransferSink* sink, Mediator& loop, Limits limits)
        : sink_(sink), loop_(loop), limits_(limits) {}

    /// Makes the samples of what `parts` have done, fetched from source `source` at `target`,
    /// each starting with `failures` failures counted; none when nothing is done.
    void Start(const std::vector<PartState>& parts, int source, const std::string& target,
               int failures = 0);
    /// Ends the check (another source takes it up): stops every request and forgets the
    /// samples. Answers the most failures any of them had.
    int Clear();
    /// Stops every request; the samples stay.
    void CloseAll();
    const std::vector<std::unique_ptr<Part>>& All() const { return samples_; }

    /// Whether samples are still to be checked; those due for another request are asked.
    bool Pending(Clock::time_point now);
    /// A sample's request failed: noted as the cause, should the check run out of time.
    void NoteTrouble(const std::string& why) { trouble_ = why; }

    enum class Outcome {
        Checked,  ///< its bytes match those on disk, or ranges are ignored (nothing to compare)
        Failed,   ///< no usable answer: to be asked again
        Differs   ///< the server's bytes are not those on disk
    };
    /// A sample's request ended, `ok` when libcurl had no error. Throws OutputFileError when
    /// the bytes on disk cannot be read.
    Outcome Judge(Part& s, bool ok, const OutputFile& file) const;
    /// Every quarter second: samples that stall or crawl are asked again. Answers the end when
    /// the check has run out of time.
    std::optional<TransferEnd> Watch(Clock::time_point now);

  private:
    std::optional<std::string> Trouble(const Part& s, Clock::time_point now) const;

    TransferSink* sink_;
    Mediator& loop_;
    Limits limits_;
    std::vector<std::unique_ptr<Part>> samples_;
    Clock::time_point startedAt_;  // when the samples were first asked
    std::string trouble_;          // why a sample was last asked again
};

}  // namespace vorlek::engine
