// make-picture OUT.jpg WIDTH HEIGHT CAPTION: writes a stand-in JPEG (background, advertisement).
#include <QGuiApplication>
#include <cstdio>

#include "picture.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-picture OUT.jpg WIDTH HEIGHT CAPTION\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", HEADLESS_QPA);
    QGuiApplication app(argc, argv);
    QImage image =
        vorlek::RenderPicture(std::atoi(argv[2]), std::atoi(argv[3]), QString::fromUtf8(argv[4]));
    if (!image.save(QString::fromUtf8(argv[1]), "JPG", 90)) {
        std::fprintf(stderr, "make-picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
