// The catalogue server proper: a folder served over HTTP on 127.0.0.1 with ranges streamed
// from disk, plus the download counter report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlek::catalogue {

struct ServerOptions {
    std::filesystem::path root;
    int port = 18080;
    uint64_t bytesPerSecond = 0;  ///< per connection; 0 for no limit
    int maxSeconds = 0;           ///< stop by itself after this long; 0 for never
};

/// Serves until stopped (SIGINT, SIGTERM or maxSeconds); prints "listening on 127.0.0.1:PORT".
int RunServer(const ServerOptions& options);

/// The file below `root` that an absolute request path names; none when the path would
/// leave `root` (through "..", a link or an encoded separator) or names no regular file.
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& root,
                                                  const std::string& path);

}  // namespace vorlek::catalogue
