// Stores a reported download count as the totalcount of the catalogue's first "memo6" entry.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace vorlek::catalogue {

class CounterStore {
  public:
    explicit CounterStore(std::filesystem::path catalogue) : path_(std::move(catalogue)) {}
    /// Rewrites the catalogue atomically; throws when count is not a whole number or the
    /// catalogue has no memo6 entry or cannot be read or written.
    void Store(const std::string& count);

  private:
    std::filesystem::path path_;
    std::mutex mu_;
};

}  // namespace vorlek::catalogue
