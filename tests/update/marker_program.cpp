// A stand-in for a running program: writes "ran.txt" beside itself, then runs until a file
// "stop" appears there (at most a minute).
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/drives.h"

int main() {
    const auto dir = vorlek::platform::ExecutableDir();
    std::ofstream(dir / "ran.txt") << "ran";
    for (int i = 0; i < 600 && !std::filesystem::exists(dir / "stop"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
