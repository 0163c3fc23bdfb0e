// The resume record "down.ini": the transfer last running, the percent last shown and the
// finished image; and the names of the files a download leaves in its folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ini_file.h"

namespace vorlek::app {

inline constexpr const char* kImageName = "windows.gho";
inline constexpr const char* kPartialName = "windows.gho.tmp";
inline constexpr const char* kStateName = "windows.gho.Status";
inline constexpr const char* kRecordName = "down.ini";

class ResumeRecord {
  public:
    /// Hears each read or write of the record that failed, with a text naming the file and
    /// the cause. The record never throws: a failed read reads as empty, a failed write is
    /// lost and the caller goes on without it.
    using FailureHandler = std::function<void(const std::string& what)>;

    ResumeRecord(std::filesystem::path file, FailureHandler onFailure);

    /// The transfer the record names; every field empty (or 0) when there is none.
    struct Transfer {
        std::string url;
        std::string folder;       ///< "filepath"
        std::string partialName;  ///< "filename"
        std::string stateName;    ///< "status"
        int64_t received = 0;     ///< "begin"
        int64_t length = 0;       ///< "end"
    };
    Transfer ReadTransfer() const;
    std::string Url() const;
    /// "procent", the whole percent last shown.
    int Percent() const;
    /// The full path of the last finished image, or empty.
    std::string Finish() const;
    /// "complete": the downloader reported the recorded transfer complete, so its partial
    /// image holds every byte and only the check and the completion are left.
    bool Complete() const;
    /// "counted": the recorded complete transfer was reported to the download counter, so a
    /// completion tried again at a later start does not report it again.
    bool Counted() const;

    /// Records the running transfer in `folder`, and the percent shown when given.
    void WriteTransfer(const std::string& url, const std::string& folder, int64_t received,
                       int64_t length, std::optional<int> percent);
    /// Empties the transfer's keys ("complete" and "counted" with them); "procent" and
    /// "finish" stay.
    void ClearTransfer();
    /// Marks the recorded transfer complete, or not ("counted" goes with a "complete" taken
    /// back: a new download is a new one to count).
    void SetComplete(bool complete);
    void SetCounted();
    void SetFinish(const std::string& image);

    const std::filesystem::path& Path() const { return ini_.Path(); }
    /// Whether the failure the handler heard last was a read (else a write), so that the user
    /// is told the right one.
    bool LastFailureWasRead() const { return lastFailureWasRead_; }

  private:
    std::string Read(const char* key) const;
    int64_t ReadNumber(const char* key) const;
    void Failed(bool reading, const std::exception& e) const;
    void Write(const std::vector<std::pair<std::string, std::string>>& values);

    IniFile ini_;
    FailureHandler onFailure_;
    mutable bool lastFailureWasRead_ = false;
};

}  // namespace vorlek::app
