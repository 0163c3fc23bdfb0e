// Build settings, each overridable at run time by an environment variable of the same name.
#pragma once

#include <string>

namespace vorlek::settings {

/// Catalogue server base address without a trailing "/" (VORLEK_SERVER).
std::string Server();
/// Server() + path, for the catalogue server's fixed paths such as "/url/down.xml".
std::string ServerUrl(const std::string& path);
/// Text that makes the size probe follow redirects when an address contains it
/// (VORLEK_MIRROR_PREFIX).
std::string MirrorPrefix();
/// Drive letter map "D=/srv/a;E=/mnt/b" (VORLEK_DRIVES); empty for the platform default.
std::string Drives();
/// Base64 Ed25519 public key that must sign the update manifest; empty when unsigned manifests are
/// taken.
std::string UpdatePublicKey();
/// Base64 Ed25519 public key that must sign the catalogue (VORLEK_CATALOGUE_PUBKEY); empty when
/// an unsigned catalogue is taken.
std::string CataloguePublicKey();

}  // namespace vorlek::settings
