// Which partial image a state file belongs to: its size and a digest of its first done bytes.
// A resume onto another file (replaced, or longer and different) would splice the rest of the
// download into it and report success.
#pragma once

#include <string>

#include "output_file.h"
#include "state_file.h"

namespace vorlek::engine {

/// Notes `file`'s size and a digest of up to 4 KiB of its first done bytes in `state`; call it
/// after the file is flushed and before the state is written.
void StampOutput(DownloadState& state, const OutputFile& file);
/// Throws StateFileError naming the local file when `file` is not the one `state` was saved
/// for. A state file written before the identity was kept has nothing to compare.
/// `sample` false compares the size only: the done bytes are checked another way (a chunk list).
void CheckOutput(const DownloadState& state, const OutputFile& file, const std::string& stateName,
                 bool sample = true);

}  // namespace vorlek::engine
