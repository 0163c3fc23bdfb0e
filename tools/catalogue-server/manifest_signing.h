// Publisher commands for signed update manifests.
#pragma once

#include <string>

#include "digest.h"

namespace vorlek::catalogue {

using vorlek::GenerateKeyPair;
using vorlek::KeyPair;

/// Writes FILE + ".sig": the Base64 Ed25519 signature of the file's exact bytes.
void SignFile(const std::string& file, const std::string& privateKeyBase64);

}  // namespace vorlek::catalogue
