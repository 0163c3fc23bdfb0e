/*
 * Turns a transfer's end into the one number the owner receives, and builds the ends that need
 * more than the header's constructors: a disk error with a fallback errno, and a request's end
 * chosen from libcurl's results. OnTransferEnd hands every end to OnRequestDone through Code().
 */
#include "transfer_end.h"

#include <cerrno>

#include "download_events.h"

namespace vorlek::engine {

TransferEnd TransferEnd::DiskError(int error, std::string reason) {
    // An error of 0 becomes EIO, so a disk failure's Code() is never 0.
    return {Kind::DiskError, error ? error : EIO, std::move(reason)};
}

int TransferEnd::Code() const {
    switch (kind_) {
        case Kind::Done:
            return kDoneCode;
        case Kind::Paused:
            return kPausedCode;
        case Kind::Aborted:
            return kAbortedCode;
        case Kind::PausedBeforeAnswer:
            return ECANCELED;
        case Kind::HttpStatus:
            return detail_;
        case Kind::BadAnswer:
            return EPROTO;
        case Kind::LengthRequired:
            return kLengthRequiredCode;
        case Kind::WrongLength:
            return kWrongLengthCode;
        case Kind::FileChanged:
            return kFileChangedCode;
        case Kind::ChunkMismatch:
            return EBADMSG;
        case Kind::SocketError:
            return detail_;
        case Kind::CurlError:
            // The libcurl code is offset so it cannot clash with a status or errno; a code of 7
            // gives 10007.
            return kCurlCodeBase + detail_;
        case Kind::DiskError:
            return detail_;
        case Kind::TimedOut:
            return ETIMEDOUT;
        case Kind::TooManyFiles:
            return EMFILE;
    }
    // Reached only for a value outside the listed kinds, since every case returns.
    return EIO;
}

void DownloadListener::OnTransferEnd(const TransferEnd& end) {
    OnRequestDone(end.Code(), end.Reason());
}

TransferEnd RequestEnd(CURL* easy, CURLcode rc, std::string reason) {
    long os = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os);
    // A positive system errno recorded by libcurl wins over libcurl's own code; when none was
    // recorded, os stays 0 and the libcurl code is used.
    if (os > 0) return TransferEnd::SocketError(static_cast<int>(os), std::move(reason));
    return TransferEnd::CurlError(rc, std::move(reason));
}

}  // namespace vorlek::engine
