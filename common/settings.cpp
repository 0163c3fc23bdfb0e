#include "settings.h"

#include <cstdlib>

#include "build_settings.h"

namespace vorlek::settings {
namespace {

std::string Value(const char* name, const char* builtIn) {
    const char* env = std::getenv(name);
    return env ? std::string(env) : std::string(builtIn);
}

}  // namespace

std::string Server() {
    std::string s = Value("VORLEK_SERVER", VORLEK_DEFAULT_SERVER);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string ServerUrl(const std::string& path) { return Server() + path; }
std::string MirrorPrefix() { return Value("VORLEK_MIRROR_PREFIX", VORLEK_DEFAULT_MIRROR_PREFIX); }
std::string Drives() { return Value("VORLEK_DRIVES", VORLEK_DEFAULT_DRIVES); }
std::string UpdatePublicKey() {
    return Value("VORLEK_UPDATE_PUBKEY", VORLEK_DEFAULT_UPDATE_PUBKEY);
}
std::string CataloguePublicKey() {
    return Value("VORLEK_CATALOGUE_PUBKEY", VORLEK_DEFAULT_CATALOGUE_PUBKEY);
}

}  // namespace vorlek::settings
