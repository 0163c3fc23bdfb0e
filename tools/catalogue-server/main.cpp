// catalogue-server: serves a folder as the catalogue server for the demo and end-to-end tests.
//   catalogue-server --root DIR [--port N] [--rate BYTES] [--max-seconds S]
//   catalogue-server scramble TEXT
//   catalogue-server keygen KEYFILE        (writes the private key, prints the public key)
//   catalogue-server sign FILE KEYFILE [--serial N] [--expires-days D]   (writes FILE.sig)
//   catalogue-server verify FILE PUBKEY
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "chunks_command.h"
#include "counter_store.h"
#include "file_server.h"
#include "signed_document.h"
#include "signing_commands.h"
#include "u_xml.h"

namespace {

int Usage() {
    std::cerr << "usage: catalogue-server --root DIR [--port N] [--rate BYTES] [--max-seconds S]\n"
                 "       catalogue-server scramble TEXT\n"
                 "       catalogue-server keygen KEYFILE\n"
                 "       catalogue-server sign FILE KEYFILE [--serial N] [--expires-days D]\n"
                 "       catalogue-server verify FILE PUBKEY\n";
    return 2;
}

// sign FILE KEYFILE [--serial N] [--expires-days D]
int Sign(int argc, char** argv) {
    std::optional<uint64_t> serial;
    int64_t days = 30;
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        uint64_t n = 0;
        if (i + 1 >= argc || !vorlek::ParseSerial(value, n)) return Usage();
        if (option == "--serial")
            serial = n;
        else if (option == "--expires-days" && n >= 1 && n <= 1000000)
            days = static_cast<int64_t>(n);
        else
            return Usage();
    }
    vorlek::catalogue::SignFile(argv[2], argv[3], serial, days);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlek::catalogue;
    // chunks IMAGE [--chunk-size BYTES]: writes IMAGE.chunks (chunks_command.h)
    if (argc >= 2 && std::string(argv[1]) == "chunks") return RunChunksCommand(argc - 2, argv + 2);
    if (argc == 3 && std::string(argv[1]) == "scramble") {
        std::cout << vorlek::xml::ScrambleText(argv[2], vorlek::xml::BuildScrambleKey()) << "\n";
        return 0;
    }
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "keygen") {
            if (argc != 3) return Usage();
            std::cout << WriteNewKey(argv[2]) << "\n" << std::flush;
            if (!std::cout) {
                // Nobody could trust a key whose public half is lost, and the file left would
                // stop the next keygen.
                std::filesystem::remove(argv[2]);
                std::cerr << "catalogue-server: cannot write the public key to standard output; "
                             "no key was kept\n";
                return 1;
            }
            std::cerr << "The private key is in " << argv[2]
                      << ": keep it secret. The line above is the public key for "
                         "VORLEK_CATALOGUE_PUBKEY and VORLEK_UPDATE_PUBKEY.\n";
            return 0;
        }
        if (command == "sign") return argc >= 4 && argc % 2 == 0 ? Sign(argc, argv) : Usage();
        if (command == "verify") {
            if (argc != 4) return Usage();
            return VerifyFile(argv[2], argv[3], std::cout) ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    ServerOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--root")
                o.root = next();
            else if (a == "--port")
                o.port = std::stoi(next());
            else if (a == "--rate")
                o.bytesPerSecond = std::stoull(next());
            else if (a == "--max-seconds")
                o.maxSeconds = std::stoi(next());
            else
                return Usage();
        } catch (const std::exception& e) {
            std::cerr << "catalogue-server: " << e.what() << "\n";
            return Usage();
        }
    }
    if (o.root.empty()) return Usage();
    signal(SIGPIPE, SIG_IGN);
    try {
        return RunServer(o);
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
}
