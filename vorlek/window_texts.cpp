/*
 * Builds the Chinese messages the main window shows from error codes, paths and the engine's
 * transfer ends. ReasonText turns an error code into a short phrase that the folder and disk texts
 * embed. TransferFailureText reads the end's kind and detail, picks a message, and closes with
 * advice to continue or to download again. Engine wording passes through ShownReason before it is
 * shown, and paths go through Utf8Of.
 */
#include "window_texts.h"

#include <cerrno>

#include "control_chars.h"
#include "download_events.h"
#include "paths.h"
#include "transfer_end.h"

namespace vorlek::app {

// Checks run in order and the first match wins; a code matching none shows its raw number after
// "系统错误".
std::string ReasonText(std::error_code ec) {
    if (ec == std::errc::read_only_file_system) return "磁盘是只读的";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "没有写入权限";
    if (ec == std::errc::no_space_on_device) return "磁盘空间不足";
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists ||
        ec == std::errc::is_a_directory)
        return "路径上已有同名的文件或文件夹";
    if (ec == std::errc::filename_too_long) return "路径太长";
    if (ec == std::errc::no_such_file_or_directory) return "文件夹已不存在";
    if (ec == std::errc::io_error) return "磁盘读写出错";
    return "系统错误 " + std::to_string(ec.value());
}

std::string NoDriveText(const std::vector<std::string>& tried) {
    std::string list;
    // The separator goes only between entries, so {"D:\a", "E:\a"} gives "D:\a、E:\a".
    for (const auto& folder : tried) list += (list.empty() ? "" : "、") + folder;
    // An empty `tried` still yields a readable list inside the brackets.
    if (list.empty()) list = "没有设置任何下载位置";
    return "找不到可以存放系统镜像的磁盘（已查找：" + list +
           "）。请确认其中的文件夹存在并有足够的空间，然后再点“下载”。";
}

std::string UnwritableFolderText(const std::filesystem::path& folder, std::error_code ec) {
    return "无法在文件夹 " + Utf8Of(folder) + " 中保存系统镜像（" + ReasonText(ec) +
           "）。请确认该文件夹可以写入并有足够的空间，然后再点“下载”。";
}

std::string RecordFailureText(const std::filesystem::path& record) {
    return "无法写入续传记录 " + Utf8Of(record) +
           "。下载会继续，但关闭程序后可能无法续传。请把程序放到可以写入的文件夹中。";
}

std::string RecordReadFailureText(const std::filesystem::path& record) {
    return "无法读取续传记录 " + Utf8Of(record) +
           "，上次下载的进度无法恢复。请确认该文件可以读取，或重新点“下载”。";
}

std::string NothingToContinueText() {
    return "暂停时还没有开始接收数据，没有可以继续的进度。请重新点“下载”。";
}

std::string PauseNotSavedText(const std::filesystem::path& stateFile) {
    return "暂停时无法保存下载进度（" + Utf8Of(stateFile) +
           "），这次下载无法继续。请确认磁盘可以写入，然后重新点“下载”。";
}

namespace {

// The engine's words may carry a server's reason phrase: in a box they are one short line, with
// no control character and no character cut in two.
std::string ShownReason(const std::string& reason) {
    constexpr size_t kMostBytes = 300;
    // Control characters are replaced before the length check, so the limit applies to the text as
    // shown.
    const std::string shown = ControlsReplaced(reason, ' ');
    if (shown.size() <= kMostBytes) return shown;
    size_t cut = kMostBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    return shown.substr(0, cut) + "…";
}

}  // namespace

std::string TransferFailureText(const engine::TransferEnd& end, const std::filesystem::path& folder,
                                bool canContinue) {
    using Kind = engine::TransferEnd::Kind;
    const std::string reason = ShownReason(end.Reason());
    // Every message except WrongLength and FileChanged ends with this advice, so 继续 is offered
    // only when a state file is left.
    const std::string again = canContinue ? "然后点“继续”。" : "然后点“下载”重新下载。";
    const std::string where = Utf8Of(folder);
    const int detail = end.Detail();
    // This text is built before the switch because TooManyFiles and a DiskError with a descriptor
    // shortage both return it.
    const std::string tooManyFiles = "同时打开的文件太多，下载无法继续。请关闭一些程序，" + again;
    switch (end.What()) {
        case Kind::WrongLength:
            return WrongLengthText();
        case Kind::FileChanged:
            return "服务器上的系统镜像已经更换，已下载的部分不能再用。请点“下载”重新下载。";
        case Kind::TooManyFiles:
            return tooManyFiles;
        case Kind::DiskError:
            // The state file or the image could not be opened for want of a descriptor.
            if (detail == EMFILE || detail == ENFILE) return tooManyFiles;
            if (detail == ENOSPC)
                return "下载文件夹 " + where +
                       " 所在的磁盘空间不足，系统镜像无法写入。请腾出空间，" + again;
            if (detail == EFBIG)
                return "系统镜像太大，下载文件夹 " + where +
                       " 所在的磁盘存不下这么大的文件（例如 FAT32 格式的磁盘）。请换一个磁盘，" +
                       again;
            // Any other errno is wrapped in the generic category so that ReasonText can name it.
            return "无法写入下载文件夹 " + where + "（" +
                   ReasonText(std::error_code(detail, std::generic_category())) +
                   "）。请确认该文件夹还在、可以写入并有足够的空间，" + again;
        case Kind::HttpStatus:
            // The server's own word: a refusal it gave, not a network that failed.
            if (detail >= 400)
                return "服务器拒绝了下载（HTTP " + std::to_string(detail) + "），已经停止（" +
                       reason + "）。请稍后再试，" + again;
            [[fallthrough]];
        case Kind::BadAnswer:
        case Kind::LengthRequired:
        case Kind::ChunkMismatch:
            return "服务器的回应有误，下载已经停止（" + reason + "）。请稍后再试，" + again;
        // These kinds, including the ends that are not failures, leave the switch for the closing
        // network text.
        case Kind::SocketError:
        case Kind::CurlError:
        case Kind::TimedOut:
        case Kind::Done:
        case Kind::Paused:
        case Kind::Aborted:
        case Kind::PausedBeforeAnswer:
            break;
    }
    return "下载多次失败，已经停止（" + reason + "）。请检查网络连接，" + again;
}

std::string InstallerMissingText(const std::filesystem::path& installer) {
    return "找不到安装程序 " + Utf8Of(installer) +
           "。请把“一键安装系统.EXE”放回程序所在的文件夹，然后再点“安装”。";
}

std::string ResumeNotBegunText(const std::string& reason) {
    return "上次下载的进度无法继续（" + reason + "）。请点“重新下载”。";
}

std::string CatalogueRefusedText(const std::string& reason) {
    return "无法验证系统列表：" + reason +
           "。为了安全，这份系统列表没有使用，不能下载。请稍后再试，或与软件发布者联系。";
}

std::string WrongLengthText() {
    return "服务器上的系统镜像大小与经过验证的系统列表不符，镜像可能已被替换。下载已停止，没有写入"
           "任何数据。请稍后再试，或与软件发布者联系。";
}

std::string UnlistedImageText() {
    return "下载好的镜像不在经过验证的系统列表中，无法确认它是否完好，已经删除。请重新选择系统并点"
           "“下载”。";
}

std::string ImageMissingText(const std::filesystem::path& image) {
    return "找不到下载好的系统镜像 " + Utf8Of(image) + "。请点“下载”重新下载。";
}

}  // namespace vorlek::app
