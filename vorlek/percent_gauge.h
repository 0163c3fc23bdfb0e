// The percent gauge: a horizontal bar, blue on white with a single border, its text written
// over it so that it reads on both parts: dark over the empty part, white over the blue.
#pragma once

#include <QProgressBar>

namespace vorlek::app {

class PercentGauge : public QProgressBar {
  public:
    explicit PercentGauge(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace vorlek::app
