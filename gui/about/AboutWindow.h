#pragma once
// The About window: logo, title, version, the profile's texts and the rights line.

#include <QWidget>

namespace Ui {
class AboutWindow;
}

namespace tonvane {

class AboutWindow : public QWidget {
    Q_OBJECT

public:
    // parent is the main window, whose display profile fills the texts.
    explicit AboutWindow(QWidget* parent);
    ~AboutWindow() override;

    // Fills the texts from the main window's profile and shows the window, which blocks
    // input to the other windows until it is closed. Returns at once.
    void ShowAbout();

private:
    Ui::AboutWindow* mUi;
};

}  // namespace tonvane
