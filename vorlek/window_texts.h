// The Chinese texts the main window shows when it refuses a download or loses its record:
// each names what failed and says what the user can do.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vorlek::engine {
class TransferEnd;
}

namespace vorlek::app {

/// Why a folder cannot take a file, in words a user reads ("磁盘是只读的", ...).
std::string ReasonText(std::error_code ec);

/// No drive from D to Z exists; `tried` are the folders the letters name.
std::string NoDriveText(const std::vector<std::string>& tried);
/// The download folder cannot be made or written.
std::string UnwritableFolderText(const std::filesystem::path& folder, std::error_code ec);
/// The resume record cannot be written.
std::string RecordFailureText(const std::filesystem::path& record);
/// The resume record cannot be read.
std::string RecordReadFailureText(const std::filesystem::path& record);
/// A pause came before the first answer: there is nothing to continue.
std::string NothingToContinueText();
/// A pause could not save the state a continue needs.
std::string PauseNotSavedText(const std::filesystem::path& stateFile);
/// Why a transfer ended after its first answer, and what to do: free space, the folder, a new
/// download, the network (its own failures and time-outs), or later (the server refused or
/// answered wrongly, in its own words). `canContinue`: a state file is left for 继续.
std::string TransferFailureText(const engine::TransferEnd& end, const std::filesystem::path& folder,
                                bool canContinue);
/// The installer is neither beside the image nor in the program folder.
std::string InstallerMissingText(const std::filesystem::path& installer);
/// A resume from the record could not begin (its state file or partial image unusable).
std::string ResumeNotBegunText(const std::string& reason);
/// The catalogue's signature was refused for `reason`: nothing of it is used.
std::string CatalogueRefusedText(const std::string& reason);
/// The server's image is not as long as the signed catalogue says.
std::string WrongLengthText();
/// A finished image that the signed catalogue does not list was deleted unused.
std::string UnlistedImageText();
/// The finished image 安装 would install is gone.
std::string ImageMissingText(const std::filesystem::path& image);

}  // namespace vorlek::app
