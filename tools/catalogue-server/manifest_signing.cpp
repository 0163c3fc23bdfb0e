/*
 * Writes FILE.sig, holding the Base64 Ed25519 signature of the file's bytes plus a newline,
 * replacing any earlier one atomically.
 */
#include "manifest_signing.h"

#include "atomic_file.h"

namespace vorlek::catalogue {

void SignFile(const std::string& file, const std::string& privateKeyBase64) {
    WriteFileAtomically(file + ".sig", SignEd25519(ReadWholeFile(file), privateKeyBase64) + "\n");
}

}  // namespace vorlek::catalogue
