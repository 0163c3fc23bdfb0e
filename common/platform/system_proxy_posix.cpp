#include "platform/system_proxy.h"

namespace vorlek::platform {

// Here the user's proxy is the variables, which libcurl reads by itself.
std::optional<Proxy> SystemProxy(const std::string&) { return std::nullopt; }

}  // namespace vorlek::platform
