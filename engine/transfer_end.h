// How a transfer ended, as the loop knows it: a kind with its detail (a status, an errno, a
// libcurl code) and the words for a person. The owner still gets one number
// (DownloadListener::OnRequestDone); Code() is the only place that number is made.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vorlek::engine {

/// The numbers OnRequestDone carries that are no status, errno or libcurl code of a failure;
/// TransferEnd::Code() makes them, and an owner that reads the number compares with these.
inline constexpr int kDoneCode = 200;            ///< every byte on disk and checked
inline constexpr int kPausedCode = 204;          ///< paused with its state saved
inline constexpr int kAbortedCode = 503;         ///< the owner went away while parts ran
inline constexpr int kLengthRequiredCode = 411;  ///< the server does not state the length
inline constexpr int kFileChangedCode = 412;     ///< the server's file is another one now
inline constexpr int kCurlCodeBase = 10000;      ///< plus libcurl's code
/// The server's file is not as long as the owner said it must be
/// (MultipartHttpDownloader::ExpectedLength): the transfer ends before a byte is written.
inline constexpr int kWrongLengthCode = 20001;

class TransferEnd {
  public:
    enum class Kind {
        Done,                ///< every byte on disk and checked
        Paused,              ///< stopped with its state saved, to be resumed
        Aborted,             ///< the owner went away while parts ran
        PausedBeforeAnswer,  ///< paused before the length was known: nothing to resume
        HttpStatus,          ///< the server's answer refused the transfer
        BadAnswer,           ///< refused answers whose status is the owner's number for done
                             ///< or paused (an error page sent as 200, a lying length)
        LengthRequired,      ///< the server does not state the file's length
        WrongLength,         ///< the file is not as long as the owner said it must be
        FileChanged,         ///< the server's file is no longer the one on disk
        ChunkMismatch,       ///< a chunk never matched its list
        SocketError,         ///< a request failed with the system's error
        CurlError,           ///< a request failed with libcurl's error and no system one
        DiskError,           ///< reading or writing the file or its state failed
        TimedOut,            ///< a check did not finish in time, or a part kept stalling
        TooManyFiles,        ///< no file descriptor left for a connection
    };

    static TransferEnd Done() { return {Kind::Done, 0, "OK"}; }
    static TransferEnd Paused() { return {Kind::Paused, 0, "Transfert paused"}; }
    static TransferEnd Aborted() { return {Kind::Aborted, 0, "Transfert aborted"}; }
    static TransferEnd PausedBeforeAnswer() {
        return {Kind::PausedBeforeAnswer, 0,
                "Paused before the server answered: there is nothing to resume"};
    }
    /// A refused 200 or 204 that ends a transfer is a bad answer: its number must never tell
    /// the owner that the download is done, or paused.
    static TransferEnd HttpStatus(long status, std::string reason) {
        const bool ownersNumber = status == kDoneCode || status == kPausedCode;
        return {ownersNumber ? Kind::BadAnswer : Kind::HttpStatus, static_cast<int>(status),
                std::move(reason)};
    }
    static TransferEnd LengthRequired(std::string reason) {
        return {Kind::LengthRequired, 0, std::move(reason)};
    }
    static TransferEnd WrongLength(std::string reason) {
        return {Kind::WrongLength, 0, std::move(reason)};
    }
    static TransferEnd FileChanged(std::string reason) {
        return {Kind::FileChanged, 0, std::move(reason)};
    }
    static TransferEnd ChunkMismatch(std::string reason) {
        return {Kind::ChunkMismatch, 0, std::move(reason)};
    }
    static TransferEnd SocketError(int error, std::string reason) {
        return {Kind::SocketError, error, std::move(reason)};
    }
    static TransferEnd CurlError(CURLcode rc, std::string reason) {
        return {Kind::CurlError, static_cast<int>(rc), std::move(reason)};
    }
    /// `error` is the system's error number; 0 (none known) counts as EIO.
    static TransferEnd DiskError(int error, std::string reason);
    static TransferEnd TimedOut(std::string reason) {
        return {Kind::TimedOut, 0, std::move(reason)};
    }
    static TransferEnd TooManyFiles(std::string reason) {
        return {Kind::TooManyFiles, 0, std::move(reason)};
    }

    Kind What() const { return kind_; }
    /// The status, errno or libcurl code of the kinds that carry one; 0 for the others.
    int Detail() const { return detail_; }
    const std::string& Reason() const { return reason_; }
    /// The same end told in other words.
    TransferEnd Because(std::string reason) const { return {kind_, detail_, std::move(reason)}; }
    /// The number OnRequestDone carries: kDoneCode, kPausedCode and kAbortedCode for the
    /// owner's own ends, HTTP statuses (kFileChangedCode, kLengthRequiredCode), EPROTO for a
    /// bad answer, errno values, kCurlCodeBase + libcurl's code, and kWrongLengthCode.
    int Code() const;

  private:
    TransferEnd(Kind kind, int detail, std::string reason)
        : kind_(kind), detail_(detail), reason_(std::move(reason)) {}
    Kind kind_;
    int detail_;
    std::string reason_;
};

/// The end a finished request of `easy` would give the transfer, from libcurl's result `rc`:
/// the system's errno when there is one, else libcurl's code.
TransferEnd RequestEnd(CURL* easy, CURLcode rc, std::string reason);

}  // namespace vorlek::engine
