// What holds the main program's update gate shut although the versions differ: an update the
// user put off for this start, or a published version that failed its start and whose manifest
// has not changed since (a signed one by its serial, an unsigned one by its version).
#pragma once

#include <filesystem>
#include <string>

#include "http_client.h"

namespace vorlek::app {

class UpdateGate {
  public:
    /// Takes the note of an update put off for this start (or, where the updater could not
    /// write it, kPutOffVariable from the environment), so that it holds once only.
    UpdateGate(std::filesystem::path appDir, std::string manifestUrl);

    /// Empty when the updater should start for `published`; else why not, for the log. May
    /// fetch the manifest's signature file with `client` for its serial.
    std::string HoldBack(const std::string& published, HttpClient& client) const;

  private:
    std::filesystem::path appDir_;
    std::string manifestUrl_;
    bool putOff_;
};

}  // namespace vorlek::app
