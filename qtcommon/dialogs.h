// Modal message boxes behind an interface, so that tests can answer them by script.
#pragma once

#include <QWidget>
#include <string>

namespace vorlek {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    /// Information icon, OK.
    virtual void Information(QWidget* parent, const std::string& caption,
                             const std::string& text) = 0;
    /// Question icon, Yes and No; true for Yes.
    virtual bool Question(QWidget* parent, const std::string& caption, const std::string& text) = 0;
    /// Error icon, OK.
    virtual void Error(QWidget* parent, const std::string& caption, const std::string& text) = 0;
    /// Error icon, the buttons "重试" and "退出"; true for 重试.
    virtual bool RetryOrQuit(QWidget* parent, const std::string& caption,
                             const std::string& text) = 0;
};

/// Real QMessageBoxes.
class MessageBoxDialogs : public Dialogs {
  public:
    void Information(QWidget* parent, const std::string& caption, const std::string& text) override;
    bool Question(QWidget* parent, const std::string& caption, const std::string& text) override;
    void Error(QWidget* parent, const std::string& caption, const std::string& text) override;
    bool RetryOrQuit(QWidget* parent, const std::string& caption, const std::string& text) override;
};

}  // namespace vorlek
