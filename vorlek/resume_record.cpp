/*
 * Reads and writes the keys of one ini section through an IniFile and turns every exception into a
 * call of the failure handler. A failed read yields an empty string or 0, and a failed write is
 * dropped. Failed notes whether the failure was a read before it calls the handler. ReadTransfer
 * and the small getters each read single keys, while WriteTransfer, ClearTransfer and the setters
 * pass their key/value pairs to one Write call.
 */
#include "resume_record.h"

namespace vorlek::app {
namespace {

const char* kSection = "download";

}  // namespace

ResumeRecord::ResumeRecord(std::filesystem::path file, FailureHandler onFailure)
    : ini_(std::move(file)), onFailure_(std::move(onFailure)) {}

void ResumeRecord::Failed(bool reading, const std::exception& e) const {
    // Set before the handler runs, so a handler that asks LastFailureWasRead learns about this
    // failure and not the one before it. It is mutable because the reads that fail are const.
    lastFailureWasRead_ = reading;
    if (onFailure_) onFailure_(e.what());
}

std::string ResumeRecord::Read(const char* key) const {
    try {
        return ini_.ReadString(kSection, key);
    } catch (const std::exception& e) {
        Failed(true, e);
        return {};
    }
}

int64_t ResumeRecord::ReadNumber(const char* key) const {
    try {
        // The default given here makes a missing key read as 0, the same value a failed read
        // returns.
        return ini_.ReadInteger(kSection, key, 0);
    } catch (const std::exception& e) {
        Failed(true, e);
        return 0;
    }
}

void ResumeRecord::Write(const std::vector<std::pair<std::string, std::string>>& values) {
    try {
        ini_.WriteValues(kSection, values);
    } catch (const std::exception& e) {
        Failed(false, e);
    }
}

ResumeRecord::Transfer ResumeRecord::ReadTransfer() const {
    // The writers spell the key "status", the resume reads "Status": names match without
    // regard to case, so both reach the same entry.
    return {Read("url"),    Read("filepath"),    Read("filename"),
            Read("Status"), ReadNumber("begin"), ReadNumber("end")};
}

std::string ResumeRecord::Url() const { return Read("url"); }

int ResumeRecord::Percent() const { return static_cast<int>(ReadNumber("procent")); }

std::string ResumeRecord::Finish() const { return Read("finish"); }

// Only the exact text "1" counts: an empty value, a failed read or any other text reads as false.
bool ResumeRecord::Complete() const { return Read("complete") == "1"; }

bool ResumeRecord::Counted() const { return Read("counted") == "1"; }

// The keys in one atomic write; "begin" and "end" hold full 64-bit counts.
void ResumeRecord::WriteTransfer(const std::string& url, const std::string& folder,
                                 int64_t received, int64_t length, std::optional<int> percent) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"url", url},
        {"filepath", folder},
        {"filename", kPartialName},
        {"status", kStateName},
        {"begin", std::to_string(received)},
        {"end", std::to_string(length)},
    };
    // Without a percent the pair is not written, so "procent" keeps the value it held before.
    if (percent) values.emplace_back("procent", std::to_string(*percent));
    Write(values);
}

void ResumeRecord::ClearTransfer() {
    // "begin" and "end" are written as "0" rather than left empty, so they still read back as
    // numbers.
    Write({{"url", ""},
           {"filepath", ""},
           {"filename", ""},
           {"status", ""},
           {"begin", "0"},
           {"end", "0"},
           {"complete", ""},
           {"counted", ""}});
}

void ResumeRecord::SetComplete(bool complete) {
    // Setting the flag leaves "counted" as it was. Taking it back empties both keys in one write.
    if (complete) return Write({{"complete", "1"}});
    Write({{"complete", ""}, {"counted", ""}});
}

void ResumeRecord::SetCounted() { Write({{"counted", "1"}}); }

void ResumeRecord::SetFinish(const std::string& image) { Write({{"finish", image}}); }

}  // namespace vorlek::app
