#pragma once
// The window in which the user sets up one encoding job: one tab per input/output pair,
// each with its insertion mode. OK checks every field; when all pass, the job lists are
// built and Validated is emitted, and the main window reads the lists through the getters.

#include "gui/encoder/TabValidation.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <future>
#include <string>
#include <vector>

class QToolButton;

namespace Ui {
class EncoderWindow;
}

namespace tonvane {

class InputOutputWidget;
class MainWindow;

enum EncoderType { FileEncoder = 0, RealTimeEncoder = 1 };

class EncoderWindow : public QWidget {
    Q_OBJECT

public:
    // parent: the main window, whose menus give the payload, code base, key and scheme.
    explicit EncoderWindow(QWidget* parent);
    ~EncoderWindow() override;

    int GetPayloadSize() const;
    int GetCodeBase() const;
    unsigned int GetKey() const;
    const std::vector<int>& GetScheduleKinds() const { return mScheduleKinds; }
    const std::vector<std::wstring>& GetInputFiles() const { return mInputFiles; }
    const std::vector<std::wstring>& GetOutputFiles() const { return mOutputFiles; }
    const std::wstring& GetInputDevice() const { return mInputDeviceName; }
    const std::wstring& GetOutputDevice() const { return mOutputDeviceName; }
    const std::vector<std::vector<std::string>>& GetCodeLists() const { return mCodeLists; }

    // Tabs (the last tab of the window is the add tab, which is no encoding tab).
    void AddTab(bool closable);
    void InitTab(InputOutputWidget* tab);
    InsertionMode GetInsertionMode(InputOutputWidget* tab, int pageIndex) const;
    InsertionMode GetCurrentInsertionMode(int tabIndex) const;
    // The index of the first tab that fails, after its box was closed, or -1.
    int ValidateAllTabs();

signals:
    void Validated(bool is_file);

public slots:
    void CleanAllInputs(tonvane::EncoderType type);
    void Validate();

private:
    InputOutputWidget* TabAt(int index) const;
    int MinIntervalNow() const;
    CodeRules CurrentCodeRules() const;
    TabFields ReadTabFields(int tabIndex) const;
    QString DerivedOutputName(const QString& input) const;
    // The sound devices, listed afresh on a worker for the real-time tab; the tab offers
    // no device and OK starts nothing until the listing has arrived.
    struct DeviceLists {
        std::vector<QString> inputs;
        std::vector<QString> outputs;
    };
    void ListDevices(InputOutputWidget* tab);
    void StartListing();
    void OnDevicesListed(int generation, const DeviceLists& lists);
    // Asks once whether the outputs that exist may be replaced; true to go on.
    bool ReplacingAccepted();

    // Handlers; plain members, not slots.
    void OnClearAll();
    void OnWavFilesDropped(const std::vector<QString>& paths);
    void OnTabBarClicked(int index);
    void OnSelectInputFile(InputOutputWidget* tab);
    void OnSelectOutputFile(InputOutputWidget* tab);
    void OnInputFileDropped(InputOutputWidget* tab, const QString& path);
    void OnOutputFileDropped(InputOutputWidget* tab, const QString& path);
    void OnOutputDeviceChanged(InputOutputWidget* tab, int index);
    void OnCloseTab(QToolButton* button);

    std::vector<int> mScheduleKinds;
    Ui::EncoderWindow* mUi = nullptr;
    MainWindow* mMainWindow = nullptr;
    std::vector<std::wstring> mInputFiles;
    std::vector<std::wstring> mOutputFiles;
    std::wstring mInputDeviceName;
    std::wstring mOutputDeviceName;
    std::vector<std::vector<std::string>> mCodeLists;

    // The tab waiting for the device lists (null when none waits), the number of the
    // listing it waits for, and the listing that runs, if any.
    QPointer<InputOutputWidget> mListingTab;
    int mListingWanted = 0;
    bool mListingRuns = false;
    std::future<void> mListing;
};

}  // namespace tonvane
