#pragma once
// The About window: logo, title, version, the profile's texts and the rights line.

#include <QWidget>

namespace tonvane {

class AboutWindow : public QWidget {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* parent);
    ~AboutWindow() override;

    void ShowAbout();
};

}  // namespace tonvane
