// What both programs set up on their QApplication: their title and icon, the Chinese
// translation of Qt's own buttons and the designed font "宋体" with an installed CJK fallback.
#pragma once

#include <QFont>
#include <QString>

#include "dialogs.h"
#include "program_icon.h"

namespace vorlek {

/// Names the application `title` (taskbar text, default error box) and gives it its icon and
/// the Chinese translation. No display name is set: Qt would append it to every window
/// title, so that a box captioned "提示" would read "提示 — title".
void SetUpApplication(const QString& title, ProgramKind kind);

/// On a Windows 10 older than the programs are made for, says so in an information box before
/// the program goes on (it may still work); nothing on a supported system.
void TellWhenWindowsIsOlder(Dialogs& dialogs);

/// Loads qtbase_zh_CN so standard buttons read 是/否 and 确定.
void InstallChineseTranslation();
/// "宋体" (SimSun) at the given pixel size, falling back to an installed CJK font.
QFont DesignFont(int pixelSize = 12);
/// UTF-8 std::string to QString.
QString Q(const std::string& s);

}  // namespace vorlek
