/*
 * Parses the chunks command's arguments, builds the image's chunk list, writes it beside the image
 * as IMAGE.chunks and prints the SHA-256 of that text. Argument errors end in exit code 2 before
 * any file is touched; failures while building or writing end in 1.
 */
#include "chunks_command.h"

#include <iostream>
#include <string>

#include "atomic_file.h"
#include "chunk_list.h"
#include "digest.h"

namespace vorlek::catalogue {

int RunChunksCommand(int argc, char** argv) {
    std::string image;
    int64_t chunkSize = ChunkList::kDefaultChunkSize;
    try {
        // A second positional argument, an unknown option, or --chunk-size with no value after it
        // all reach the last branch, which clears image so usage follows; "a.img b.img" gives exit
        // 2.
        for (int i = 0; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--chunk-size" && i + 1 < argc) {
                size_t used = 0;
                const std::string v = argv[++i];
                // stoll accepts a numeric prefix, so for "4096k" used is 4; the size check turns
                // that into a usage error.
                chunkSize = std::stoll(v, &used);
                if (used != v.size()) throw std::invalid_argument(v);
            } else if (image.empty() && a.rfind("--", 0) != 0) {
                image = a;
            } else {
                image.clear();
                break;
            }
        }
    } catch (const std::exception&) {
        image.clear();
    }
    if (image.empty()) {
        std::cerr << "usage: catalogue-server chunks IMAGE [--chunk-size BYTES]\n";
        return 2;
    }
    try {
        const std::string text = FormatChunkList(MakeChunkList(image, chunkSize));
        WriteFileAtomically(image + ".chunks", text);
        // The digest is taken from the same text handed to the writer.
        std::cout << Sha256Hex(text) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vorlek::catalogue
