#include "start_proof.h"

#include <QTimer>
#include <cstdlib>

#include "atomic_file.h"
#include "paths.h"

namespace vorlek {

std::filesystem::path TakeStartProofRequest() {
    const QByteArray value = qgetenv(kStartProofVariable);
    qunsetenv(kStartProofVariable);
    return value.isEmpty() ? std::filesystem::path() : PathFromUtf8(value.toStdString());
}

void ProveStartOnceRunning(const std::filesystem::path& proofFile) {
    if (proofFile.empty()) return;
    // A zero timer fires only once the loop runs, after the pending show and paint events.
    QTimer::singleShot(0, [proofFile] {
        try {
            WriteFileAtomically(proofFile, "started\n");
        } catch (const std::exception&) {
            // Unproven, the start counts as failed and the previous version comes back: the
            // safe side of a folder that cannot be written.
        }
    });
}

}  // namespace vorlek
