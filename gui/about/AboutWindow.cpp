#include "gui/about/AboutWindow.h"

#include "gui/UserInterface.h"
#include "gui/main/MainWindow.h"
#include "ui_AboutWindow.h"

#include <QDate>
#include <QString>

namespace tonvane {

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 2;
constexpr int kVersionPatch = 16;

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window), mUi(new Ui::AboutWindow) {
    mUi->setupUi(this);
    // The year is taken once: a program running into the new year keeps its start year.
    mUi->mFooter->setText(mUi->mFooter->text().arg(QDate::currentDate().year()));
    mUi->mVersion->setText(
        mUi->mVersion->text().arg(kVersionMajor).arg(kVersionMinor).arg(kVersionPatch));
    setWindowModality(Qt::ApplicationModal);
}

AboutWindow::~AboutWindow() { delete mUi; }

void AboutWindow::ShowAbout() {
    // The form's texts, kept on the first call, so that every call fills the same
    // placeholders and shows the same texts from the same profile.
    static const QString titleTemplate = windowTitle();
    static const QString headerTemplate = mUi->mHeader->text();
    static const QString aboutTemplate = mUi->mAbout->text();
    static const QString about1Template = mUi->mAbout1->text();
    static const QString about2Template = mUi->mAbout2->text();
    static const QString footerTemplate = mUi->mFooter->text();

    const auto* mainWindow = qobject_cast<const MainWindow*>(parentWidget());
    const UserInterface profile = mainWindow ? mainWindow->GetUserInterface() : UserInterface();

    // One arg() per text: a placeholder inside the profile's text is shown as typed.
    setWindowTitle(titleTemplate.arg(QString::fromStdString(profile.appTitle)));
    mUi->mHeader->setText(headerTemplate.arg(QString::fromStdString(profile.appTitle)));
    mUi->mAbout->setText(aboutTemplate.arg(QString::fromStdString(profile.about)));
    mUi->mAbout1->setText(about1Template.arg(QString::fromStdString(profile.about1)));
    mUi->mAbout2->setText(about2Template.arg(QString::fromStdString(profile.about2)));
    mUi->mFooter->setText(footerTemplate.arg(QString::fromStdString(profile.rights)));
    show();
}

}  // namespace tonvane
