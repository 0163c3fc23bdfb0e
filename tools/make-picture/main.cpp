// make-picture OUT.jpg WIDTH HEIGHT CAPTION: writes a stand-in JPEG (background, advertisement).
// make-picture icon OUT.ico downloader|updater: writes a program's icon file for its resources.
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "icon_file.h"
#include "picture.h"
#include "program_icon.h"

namespace {

// Builds one picture per size from ProgramIconSizes and packs them into a single icon file. An
// unknown program name is a usage error (2); a write failure gives 1.
int WriteIcon(const char* out, const char* which) {
    using vorlek::ProgramKind;
    ProgramKind kind;
    if (std::strcmp(which, "downloader") == 0)
        kind = ProgramKind::Downloader;
    else if (std::strcmp(which, "updater") == 0)
        kind = ProgramKind::Updater;
    else {
        std::fprintf(stderr, "make-picture: no icon named %s\n", which);
        return 2;
    }
    std::vector<QImage> pictures;
    for (int size : vorlek::ProgramIconSizes()) pictures.push_back(ProgramPicture(kind, size));
    const QByteArray bytes = vorlek::IconFile(pictures);
    QFile file(QString::fromUtf8(out));
    // A short write or a failed flush counts as failure; QFile closes the file when it goes out of
    // scope.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "make-picture: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The icon form takes exactly four arguments and the picture form five; anything else prints
    // usage.
    const bool icon = argc == 4 && std::strcmp(argv[1], "icon") == 0;
    if (argc != 5 && !icon) {
        std::fprintf(stderr,
                     "usage: make-picture OUT.jpg WIDTH HEIGHT CAPTION\n"
                     "       make-picture icon OUT.ico downloader|updater\n");
        return 2;
    }
    // The platform variable must be set before QGuiApplication is constructed, since Qt chooses
    // its platform plugin during construction.
    qputenv("QT_QPA_PLATFORM", HEADLESS_QPA);
    QGuiApplication app(argc, argv);
    if (icon) return WriteIcon(argv[2], argv[3]);
    QImage image =
        vorlek::RenderPicture(std::atoi(argv[2]), std::atoi(argv[3]), QString::fromUtf8(argv[4]));
    // JPEG quality 90 of 100. save returns false when the file cannot be written, for example when
    // its folder does not exist.
    if (!image.save(QString::fromUtf8(argv[1]), "JPG", 90)) {
        std::fprintf(stderr, "make-picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
