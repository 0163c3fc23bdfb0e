// What both programs set up on their QApplication: the Chinese translation of Qt's own
// buttons and the designed font "宋体" with an installed CJK fallback.
#pragma once

#include <QFont>
#include <QString>

namespace vorlek {

/// Loads qtbase_zh_CN so standard buttons read 是/否 and 确定.
void InstallChineseTranslation();
/// "宋体" (SimSun) at the given pixel size, falling back to an installed CJK font.
QFont DesignFont(int pixelSize = 12);
/// UTF-8 std::string to QString.
QString Q(const std::string& s);

}  // namespace vorlek
