// The "chunks" command of catalogue-server: publishes an image's chunk list beside it.
#pragma once

namespace vorlek::catalogue {

/// `chunks IMAGE [--chunk-size BYTES]` (args without the program and command names): writes
/// IMAGE.chunks and prints the list's own SHA-256, the value of the entry's `chunks_sha256`.
/// Returns the exit code: 0 done, 1 failed, 2 usage.
int RunChunksCommand(int argc, char** argv);

}  // namespace vorlek::catalogue
