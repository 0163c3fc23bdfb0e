// catalogue-server: serves a folder as the catalogue server for the demo and end-to-end tests.
//   catalogue-server --root DIR [--port N] [--rate BYTES] [--max-seconds S]
//   catalogue-server scramble TEXT
//   catalogue-server keygen                (prints a private and a public key, Base64)
//   catalogue-server sign FILE PRIVATEKEY  (writes FILE.sig)
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "chunks_command.h"
#include "counter_store.h"
#include "file_server.h"
#include "manifest_signing.h"
#include "u_xml.h"

namespace {

int Usage() {
    std::cerr << "usage: catalogue-server --root DIR [--port N] [--rate BYTES] [--max-seconds S]\n"
                 "       catalogue-server scramble TEXT\n"
                 "       catalogue-server keygen\n"
                 "       catalogue-server sign FILE PRIVATEKEY\n";
    return 2;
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
        if (argc == 2 && std::string(argv[1]) == "keygen") {
            KeyPair k = GenerateKeyPair();
            std::cout << "private " << k.privateKey << "\npublic " << k.publicKey << "\n";
            return 0;
        }
        if (argc == 4 && std::string(argv[1]) == "sign") {
            SignFile(argv[2], argv[3]);
            return 0;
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
