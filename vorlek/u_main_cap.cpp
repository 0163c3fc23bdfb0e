// The bandwidth cap in the window: a menu on the speed label and on the gauge (the designed
// layout has no room for a control of its own), its choice applied to the running transfer at
// once and to every later one, and kept in set.ini.
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>

#include "app_setup.h"
#include "speed_cap.h"
#include "u_main.h"

namespace vorlek::app {

void TfrmMain::ConnectCapMenu() {
    for (QWidget* w : {static_cast<QWidget*>(lblSD), static_cast<QWidget*>(Gauge)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
            Guarded([this, w, pos] { ShowCapMenu(w->mapToGlobal(pos)); });
        });
    }
}

void TfrmMain::ShowCapMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName("capMenu");
    QActionGroup group(&menu);
    bool preset = false;
    for (const CapChoice& c : CapChoices()) {
        QAction* a = menu.addAction(Q(c.text));
        a->setCheckable(true);
        a->setData(QVariant::fromValue<qlonglong>(c.bytesPerSecond));
        group.addAction(a);
        const bool current = c.bytesPerSecond == maxSpeed_;
        a->setChecked(current || (c.bytesPerSecond == kCustomCap && !preset));
        preset = preset || current;
    }
    QAction* chosen = menu.exec(globalPos);
    if (!chosen) return;
    int64_t cap = chosen->data().toLongLong();
    if (cap == kCustomCap) {
        bool ok = false;
        const int kb = QInputDialog::getInt(
            this, Q("自定义限速"), Q("每秒最多下载（KB）："),
            maxSpeed_ > 0 ? static_cast<int>(std::min<int64_t>(maxSpeed_ / 1024, 2097151)) : 1024,
            1, 2097151, 1, &ok);
        if (!ok) return;
        cap = static_cast<int64_t>(kb) * 1024;
    }
    ChooseMaxSpeed(cap);
}

void TfrmMain::ChooseMaxSpeed(int64_t bytesPerSecond) {
    ApplyMaxSpeed(bytesPerSecond);
    AddLogLine(bytesPerSecond > 0 ? "Bandwidth cap chosen: " + CapText(bytesPerSecond)
                                  : "Bandwidth cap lifted by the user");
    WriteMaxSpeed(FAppDir / "set.ini", bytesPerSecond);
}

// The running transfer follows within a fraction of a second; the label shows the cap before
// the next statistics do.
void TfrmMain::ApplyMaxSpeed(int64_t bytesPerSecond) {
    maxSpeed_ = bytesPerSecond;
    MPHttp->SetMaxSpeed(bytesPerSecond);
    watch_->SetMaxSpeed(bytesPerSecond);
}

}  // namespace vorlek::app
