/*
 * Start-up helpers shared by the programs: the application's name and drawn icon, Qt's Chinese
 * button texts, the CJK design font and UTF-8 to QString conversion.
 */
#include "app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/system_version.h"

namespace vorlek {

void SetUpApplication(const QString& title, ProgramKind kind) {
    QApplication::setApplicationName(title);
    QApplication::setWindowIcon(ProgramIcon(kind));
    InstallChineseTranslation();
}

void TellWhenWindowsIsOlder(Dialogs& dialogs) {
    const auto running = platform::RunningWindows();
    if (!running) return;
    const std::string older = platform::OlderWindowsText(*running);
    if (!older.empty()) dialogs.Information(nullptr, "提示", older);
}

void InstallChineseTranslation() {
    // The translator's parent is the application, so an installed one lives as long as the
    // application; when loading fails it is deleted at once instead of being installed.
    auto* t = new QTranslator(QCoreApplication::instance());
    if (t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(t);
    else
        delete t;
}

QFont DesignFont(int pixelSize) {
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"),
                   QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(pixelSize);
    return f;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace vorlek
