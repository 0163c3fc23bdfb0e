#include "update_gate.h"

#include <QByteArray>
#include <QtGlobal>

#include "signed_document.h"
#include "update_records.h"

namespace vorlek::app {
namespace {

// Taken out of the environment at once, so that no program started from here inherits it.
bool TakePutOffVariable() {
    const bool set = !qgetenv(kPutOffVariable).isEmpty();
    qunsetenv(kPutOffVariable);
    return set;
}

}  // namespace

UpdateGate::UpdateGate(std::filesystem::path appDir, std::string manifestUrl)
    : appDir_(std::move(appDir)),
      manifestUrl_(std::move(manifestUrl)),
      // Both are taken, whichever holds: each holds for this start only.
      putOff_(TakePutOffUpdate(appDir_) | TakePutOffVariable()) {}

std::string UpdateGate::HoldBack(const std::string& published, HttpClient& client) const {
    if (putOff_) return "the update was put off for this start";
    const auto failed = ReadFailedVersion(appDir_);
    if (!failed || failed->version != published) return {};
    std::string serial;
    if (!failed->serial.empty()) {
        // Only the serial is read here; the updater checks the signature before it installs.
        // A signature file that cannot be read leaves the failed version alone.
        try {
            SignatureFields fields;
            std::string error;
            if (!ParseSignatureFile(client.Get(manifestUrl_ + ".sig"), fields, error))
                return "version \"" + published +
                       "\" failed its start, and its signature file "
                       "cannot be read (" +
                       error + ")";
            serial = std::to_string(fields.serial);
        } catch (const std::exception& e) {
            return "version \"" + published +
                   "\" failed its start, and its signature file "
                   "cannot be fetched (" +
                   e.what() + ")";
        }
    }
    if (!failed->Same(published, serial)) return {};
    return "version \"" + published + "\" failed its start and its manifest has not changed";
}

}  // namespace vorlek::app
