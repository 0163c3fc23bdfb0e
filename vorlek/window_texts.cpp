#include "window_texts.h"

#include "paths.h"

namespace vorlek::app {

std::string ReasonText(std::error_code ec) {
    if (ec == std::errc::read_only_file_system) return "磁盘是只读的";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "没有写入权限";
    if (ec == std::errc::no_space_on_device) return "磁盘空间不足";
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists ||
        ec == std::errc::is_a_directory)
        return "路径上已有同名的文件或文件夹";
    if (ec == std::errc::filename_too_long) return "路径太长";
    return "系统错误 " + std::to_string(ec.value());
}

std::string NoDriveText(const std::vector<std::string>& tried) {
    std::string list;
    for (const auto& folder : tried) list += (list.empty() ? "" : "、") + folder;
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

std::string InstallerMissingText(const std::filesystem::path& installer) {
    return "找不到安装程序 " + Utf8Of(installer) +
           "。请把“一键安装系统.EXE”放回程序所在的文件夹，然后再点“安装”。";
}

}  // namespace vorlek::app
