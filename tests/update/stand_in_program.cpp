// A stand-in for a program of some version (the main program or the updater). What it does is
// read from "<its own file name>.mode" beside it, one line "<behaviour> <version>":
//   ok       proves its start when asked (VORLEK_START_PROOF) and ends
//   crash    proves its start when asked, then aborts at once
//   exit     ends with code 3 before its window
//   abort    aborts before its window
//   hang     hangs before its window (ends by itself after a minute)
//   needs    ends with code 1 unless "<own name>.needed" lies beside it (a library it loads)
// Every start appends "<own name> <version> <behaviour> <milliseconds since 1970>" to runs.txt.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "paths.h"
#include "platform/drives.h"

namespace {

std::filesystem::path OwnPath(const char* argv0) {
    const auto dir = vorlek::platform::ExecutableDir();
    return dir / std::filesystem::path(argv0).filename();
}

}  // namespace

int main(int, char** argv) {
    const std::filesystem::path self = OwnPath(argv[0]);
    const std::string name = vorlek::Utf8Of(self.filename());
    std::string behaviour = "ok", version = "?";
    std::ifstream(vorlek::PathFromUtf8(vorlek::Utf8Of(self) + ".mode")) >> behaviour >> version;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::ofstream(self.parent_path() / "runs.txt", std::ios::app)
        << name << ' ' << version << ' ' << behaviour << ' ' << now << '\n';
    if (behaviour == "exit") return 3;
    if (behaviour == "abort") std::abort();
    if (behaviour == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (behaviour == "needs" &&
        !std::filesystem::exists(vorlek::PathFromUtf8(vorlek::Utf8Of(self) + ".needed")))
        return 1;
    if (const char* proof = std::getenv("VORLEK_START_PROOF"))
        std::ofstream(vorlek::PathFromUtf8(proof)) << "started\n";
    if (behaviour == "crash") std::abort();
    return 0;
}
