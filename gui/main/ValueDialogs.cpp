// The numeric settings that live as menu actions: each action's data is the value, and
// choosing the entry opens a one-line dialog that shows it and takes a new one.

#include "gui/main/MainWindow.h"

#include "gui/main/RequestChecks.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

namespace tonvane {

namespace {

bool Parse(const QString& text, unsigned int& value) {
    bool ok = false;
    value = text.toUInt(&ok, 10);
    return ok;
}

bool Parse(const QString& text, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok;
}

// The handler of one value setting. The dialogs open over the main window, so they can
// never end up behind it.
template <typename Value>
struct EditSetting {
    QWidget* window;
    QAction* action;
    QMenu* refresh;
    QString title;
    QString prompt;
    std::function<bool(Value)> validator;
    std::function<QString()> message;

    // The refresh menu's first entry runs the title and details line refresh.
    void Refresh() const { emit refresh->actions().first()->triggered(false); }

    void operator()() const {
        if (action->isCheckable() && !action->isChecked()) {
            Refresh();
            return;
        }
        bool accepted = false;
        const QString text = QInputDialog::getText(window, title, prompt, QLineEdit::Normal,
                                                   action->data().toString(), &accepted);
        if (!accepted) return;
        Value value{};
        if (Parse(text, value) && validator(value)) {
            action->setData(QVariant::fromValue(value));
            Refresh();
            return;
        }
        ShowIncorrectValue(window, message());
    }
};

using EditIntegerSetting = EditSetting<unsigned int>;
using EditDoubleSetting = EditSetting<double>;

}  // namespace

void MainWindow::AddIntegerSetting(QAction* action, QMenu* refresh, unsigned int value,
                                   const QString& title, const QString& prompt,
                                   const std::function<QString()>& message,
                                   const std::function<bool(unsigned int)>& validator) {
    action->setData(QVariant::fromValue(value));
    connect(action, &QAction::triggered, action,
            EditIntegerSetting{this, action, refresh, title, prompt, validator, message});
}

void MainWindow::AddDoubleSetting(QAction* action, QMenu* refresh, double value,
                                  const QString& title, const QString& prompt,
                                  const std::function<QString()>& message,
                                  const std::function<bool(double)>& validator) {
    action->setData(QVariant::fromValue(value));
    connect(action, &QAction::triggered, action,
            EditDoubleSetting{this, action, refresh, title, prompt, validator, message});
}

}  // namespace tonvane
