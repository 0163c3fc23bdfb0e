// A server document checked against the signature file published beside it, with the serial
// of every accepted document kept in the program folder.
#pragma once

#include <filesystem>
#include <string>

#include "http_client.h"
#include "signed_document.h"

namespace vorlek {

/// Fetches `url` + ".sig" (at most kMaxSignatureFileBytes, with `options`' request settings),
/// checks `bytes`, received from `url` as `document`, against it at the system clock's time,
/// and keeps an accepted document's serial as the newest. An accepted check's `detail` is not
/// empty when the serial record could not be read or written (worth a log line, no refusal:
/// the expiry still bounds a replay).
SignatureCheck VerifyFetchedDocument(const HttpOptions& options, const std::string& url,
                                     const std::string& document, const std::string& bytes,
                                     const std::string& publicKey,
                                     const std::filesystem::path& programDir);

}  // namespace vorlek
